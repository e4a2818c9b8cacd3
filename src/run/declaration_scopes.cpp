// The resolver's names and scopes: interning, declaring, types followed, a name looked up.
#include "run/declaration_model.h"

#include <cstring>

// Turns names into small ids, binds them to declarations in nested scopes, and finds what a name
// means at a given place. Lookup tries the open WITH types, innermost first; LookupFrom then
// climbs the parent scopes, and at the outermost one InUnits searches the units it uses. An answer
// is an index into Decls or a code: NotFound lets a search go on, Waiting means a used unit is not
// known yet, and Unresolvable ends the search with no answer. Cached answers carry an epoch stamp,
// so raising Epoch makes the old ones stale without clearing a table.
uint32_t DeclarationResolver::State::Intern(std::string_view s) {
  const uint32_t hash = HashBytes(s.data(), s.size());
  const int32_t found = NameIndex.Find(hash, [&](uint32_t i) {
    return Names[i].Length == s.size() && std::memcmp(Names[i].Text, s.data(), s.size()) == 0;
  });
  if (found >= 0) return static_cast<uint32_t>(found);
  if (NameRoom < s.size()) {
    constexpr std::size_t Chunk = 64 * 1024;  // a name is at most a line's 255 bytes
    NameChars.push_back(std::unique_ptr<char[]>(new char[Chunk]));
    NameRoom = Chunk;
  }
  // NameRoom counts the bytes left, so the chunk size less NameRoom is the first free byte: after
  // one six-byte name it is 65536 - 65530 = 6.
  char* text = NameChars.back().get() + (64 * 1024 - NameRoom);
  std::memcpy(text, s.data(), s.size());
  NameRoom -= s.size();
  const auto id = static_cast<uint32_t>(Names.size());
  Names.push_back(NameText{text, static_cast<uint32_t>(s.size()), hash});
  NameIndex.Insert(hash, id);
  // Info is indexed by the same id as Names, so the two must grow together.
  Info.emplace_back();
  return id;
}

// Binds nothing, so nameless types are made here too, with name 0.
int32_t DeclarationResolver::State::NewDecl(uint32_t name, Kind what, int32_t line) {
  Decl d;
  d.Name = name;
  d.What = what;
  d.Line = line;
  Decls.push_back(d);
  return static_cast<int32_t>(Decls.size() - 1);
}

int32_t DeclarationResolver::State::Declare(int32_t scope, uint32_t name, Kind what, bool toTable) {
  const int32_t d = NewDecl(name, what, LineNo);
  auto [slot, fresh] = Bind(scope, name, d);
  // A second declaration of a name in one scope leaves the name Unresolvable, as neither of the
  // two can be chosen.
  if (!fresh) {
    *slot = Unresolvable;
    // InUnits may have cached the index just replaced. While UnitsOutermost holds, only outermost
    // scopes can be a unit's members.
    if (Scopes[scope].Parent < 0 || !UnitsOutermost) ++Epoch;
  }
  if (toTable) Declared.emplace_back(name, LineNo);
  return d;
}

int32_t DeclarationResolver::State::TypeDecl(TypeRef& ref) {
  // Looking up a type can look up an ancestor, which is a type again; the depth limit ends such a
  // circle.
  if (ref.Decl >= 0 || ref.Name == 0 || Nesting > 32) return ref.Decl;
  TypeMiss* miss = nullptr;
  // Only an outermost call uses the table of misses: a nested one can fail through the depth limit
  // alone.
  if (Nesting == 0) {
    const uint64_t key = static_cast<uint64_t>(static_cast<uint32_t>(ref.Scope)) << 32 ^ ref.Name ^
                         uint64_t { ref.Qual } << 20;
    miss = &TypeMisses[static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 40) &
                       (TypeMissSlots - 1)];
    // Different keys can share a slot, so the whole key is compared as well as the stamp.
    if (miss->Epoch == BodyEpoch && miss->Scope == ref.Scope && miss->Name == ref.Name &&
        miss->Qual == ref.Qual)
      return ref.Decl;
  }
  ++Nesting;
  int32_t d;
  if (ref.Qual != 0) {
    const int32_t u = UnitOf(ref.Qual);
    d = u < 0 ? NotFound : Find(Decls[u].Members, ref.Name);
    if (d < 0) d = LookupFrom(ref.Scope, ref.Name, false);  // maybe a type's member type
  } else {
    d = LookupFrom(ref.Scope, ref.Name);
  }
  // A name that finds something other than a type leaves the reference unresolved.
  if (d >= 0 && Decls[d].What == Kind::Type) ref.Decl = d;
  --Nesting;
  if (miss != nullptr && ref.Decl < 0) *miss = TypeMiss{ref.Scope, ref.Name, ref.Qual, BodyEpoch};
  return ref.Decl;
}

// Follows aliases for at most 16 steps, so A = B with B = A still ends. TypeDecl stores each step
// it finds in the alias itself.
int32_t DeclarationResolver::State::ResolveKept(TypeRef& ref) {
  int32_t d = TypeDecl(ref);
  for (int i = 0; d >= 0 && i < 16 && Decls[d].Form == Shape::Alias; ++i)
    d = TypeDecl(Decls[d].Type);
  return d;
}

bool DeclarationResolver::State::Deref(bool valid, TypeRef& t) {
  if (!valid) return false;
  const int32_t d = Resolve(t);
  if (d < 0 || Decls[d].Form != Shape::Pointer) return false;
  t = Decls[d].Type;
  return true;
}

bool DeclarationResolver::State::Element(bool valid, TypeRef& t) {
  if (!valid) return false;
  const int32_t d = Resolve(t);
  if (d < 0) return false;
  if (Decls[d].Form == Shape::Array) {
    t = Decls[d].Type;
    return true;
  }
  if (Decls[d].Form == Shape::Pointer) {  // a pointer indexed as an array of its target
    t = Decls[d].Type;
    return true;
  }
  return false;
}

// A pointer is followed once, so its target's members are found too. NotFound is returned only
// when the whole chain of ancestors was searched; a type that is unknown, or a chain past 32
// steps, gives Unresolvable, which stops callers from looking further out.
int32_t DeclarationResolver::State::Member(TypeRef t, uint32_t name) {
  int32_t d = Resolve(t);
  if (d >= 0 && Decls[d].Form == Shape::Pointer) d = Resolve(Decls[d].Type);
  for (int i = 0; i < 32; ++i) {
    if (d < 0 || Decls[d].Form != Shape::Structured) return Unresolvable;
    const int32_t m = Find(Decls[d].Members, name);
    if (m != NotFound) return m;
    if (Decls[d].Type.Name != 0) {  // the ancestor
      d = ResolveKept(Decls[d].Type);
      continue;
    }
    // The implicit root class has no declaration here, so its names must stop the search instead
    // of falling through to an outer scope.
    if (Decls[d].RootAncestor && std::find(Roots.begin(), Roots.end(), name) != Roots.end())
      return Unresolvable;
    return NotFound;
  }
  return Unresolvable;
}

bool DeclarationResolver::State::NamesUnlisted(int32_t uses) {
  if (uses < 0) return false;
  if (UsesKnown.size() < UsesLists.size()) UsesKnown.resize(UsesLists.size());
  UsesState& known = UsesKnown[uses];
  const std::vector<uint32_t>& list = UsesLists[uses];
  // A uses list grows at its end and UnitCount rises when a name first gets a unit, so these two
  // numbers show whether the kept answer still holds.
  if (known.Units != UnitCount || known.Length != list.size()) {
    known.Units = UnitCount;
    known.Length = list.size();
    known.Unlisted =
        std::any_of(list.begin(), list.end(), [&](uint32_t u) { return UnitOf(u) < 0; });
  }
  return known.Unlisted;
}

int32_t DeclarationResolver::State::InUnits(int32_t uses, uint32_t name) {
  if (uses < 0) return NotFound;
  // bound in no outermost scope: in no listed unit's interface
  if (Info[name].Outer == 0 && UnitsOutermost) return NamesUnlisted(uses) ? Waiting : NotFound;
  UnitsAnswer& answer = UnitsAnswers[(HashBytes(reinterpret_cast<const char*>(&name), 4) ^
                                      static_cast<uint32_t>(uses) * 0x9E3779B9u) &
                                     (UnitsAnswerSlots - 1)];
  if (answer.Epoch == Epoch && answer.Name == name && answer.Uses == static_cast<uint32_t>(uses))
    return answer.Value;
  int32_t value = NotFound;
  const std::vector<uint32_t>& list = UsesLists[uses];
  // The last unit listed hides those before it. With A, B, C where B is unknown, a hit in C is
  // final; otherwise the answer is Waiting even if A has the name, since B may hide it.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const int32_t u = UnitOf(*it);
    if (u < 0) {
      value = Waiting;
      break;
    }
    const int32_t d = Find(Decls[u].Members, name);
    if (d != NotFound) {
      value = d;
      break;
    }
  }
  answer = UnitsAnswer{static_cast<uint32_t>(uses), name, Epoch, value};
  return value;
}

int32_t DeclarationResolver::State::LookupFrom(int32_t scope, uint32_t name, bool units) {
  if (Info[name].Bound == 0 && !Info[name].Root) {
    // bound nowhere: in no scope, no class and no unit listed so far
    if (!units) return NotFound;
    // The uses list hangs on the outermost scope, so the shortcut still has to climb there.
    int32_t s = scope;
    while (s >= 0 && Scopes[s].Parent >= 0) s = Scopes[s].Parent;
    return s >= 0 && NamesUnlisted(Scopes[s].Uses) ? Waiting : NotFound;
  }
  for (int32_t s = scope; s >= 0; s = Scopes[s].Parent) {
    const int32_t d = Find(s, name);
    if (d != NotFound) return d;
    // Members of the scope's Self type, inherited ones included, come before names of the next
    // scope out.
    if (Scopes[s].Self >= 0) {
      const int32_t m = Member(TypeRef{Scopes[s].Self, 0, 0, -1}, name);
      if (m != NotFound) return m;
    }
    if (Scopes[s].Parent < 0 && units) return InUnits(Scopes[s].Uses, name);
  }
  return NotFound;
}

int32_t DeclarationResolver::State::Lookup(uint32_t name) {
  for (auto w = Withs.rbegin(); w != Withs.rend(); ++w) {
    if (!w->Decided && WithCollect) continue;
    // A WITH on an unknown type may hide any name, so no answer from further out can stand.
    if (!w->Known) return Unresolvable;
    const int32_t m = Member(w->Type, name);
    if (m != NotFound) return m;
  }
  return LookupFrom(Top().Scope, name);
}

// Values of an enumeration written inside a record or a heading belong to the scope around it, so
// those frames are passed over.
int32_t DeclarationResolver::State::ValueScope() {
  for (auto f = Frames.rbegin(); f != Frames.rend(); ++f)
    if (f->What != Frame::Record && f->What != Frame::Heading) return f->Scope;
  return Frames.front().Scope;
}

FrameState* DeclarationResolver::State::UnitFrame() {
  for (auto f = Frames.rbegin(); f != Frames.rend(); ++f)
    if (f->What == Frame::Unit || f->What == Frame::Root) return &*f;
  return nullptr;
}

// Interface and implementation climb to the same outermost scope and so share one list, made on
// first request.
int32_t DeclarationResolver::State::UsesList() {
  FrameState* u = UnitFrame();
  int32_t s = u->InterfaceScope >= 0 ? u->InterfaceScope : u->Scope;
  while (Scopes[s].Parent >= 0) s = Scopes[s].Parent;
  if (Scopes[s].Uses < 0) {
    UsesLists.emplace_back();
    Scopes[s].Uses = static_cast<int32_t>(UsesLists.size() - 1);
  }
  return Scopes[s].Uses;
}

void DeclarationResolver::State::StartRoot() {
  Frames.clear();
  FrameState root;
  root.What = Frame::Root;
  root.Scope = NewScope(-1);
  Frames.push_back(std::move(root));
  Withs.clear();
  WithCollect = false;
}

// Names, NameIndex and Info are left alone, so ids from Intern still stand.
void DeclarationResolver::State::Release() {
  Decls = {};
  Scopes = {};
  Bindings.Release();
  UsesKnown = {};
  UsesLists = {};
  Frames = {};
  Waits = {};
  WaitIndex.Release();
  WaitKept = {};
  Withs = {};
  Brackets = {};
}
