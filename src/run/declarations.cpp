#include "run/declarations.h"

#include <algorithm>
#include <deque>
#include <string>
#include <unordered_map>
#include <utility>

namespace {

// What a declaration is.
enum class Kind : uint8_t {
  Program,
  Unit,      // a unit's own heading
  UnitRef,   // a unit named in a uses clause
  Routine,   // a procedure, function, method, constructor or destructor
  Type,
  Value,     // a variable, parameter, field, constant, property, enumeration value or label
  Implicit,  // Self and Result: not in the table
};

// What a type is made of, as far as uses need it.
enum class Shape : uint8_t { None, Alias, Structured, Pointer, Array };

// A type named where it is used: looked up from Scope when first needed (a forward pointer's
// target is declared after it), or a declaration already known.
struct TypeRef {
  int32_t Decl = -1;
  uint32_t Name = 0;  // 0: no type
  uint32_t Qual = 0;  // a unit's name before the dot
  int32_t Scope = -1;
};

struct Decl {
  uint32_t Name = 0;
  int32_t Line = 0;
  Kind What = Kind::Value;
  Shape Form = Shape::None;
  bool NoBody = false;        // a routine's heading whose body comes later (forward, interface)
  bool RootAncestor = false;  // a class of the modern dialect with no ancestor named
  int32_t Members = -1;       // a structured type's scope, a unit's interface
  TypeRef Type;               // a value's type, a function's result, an alias's, a pointer's
                              // target, an array's element
  TypeRef Parent;             // a class's or object's ancestor
};

struct Scope {
  int32_t Parent = -1;
  int32_t Self = -1;  // a method's class (a type declaration)
  int32_t Uses = -1;  // at a program's or unit's outermost scope: its uses list
};

// The reading state, one frame for each construct open.
enum class Frame : uint8_t { Root, Unit, Routine, Record, Heading };
enum class Section : uint8_t { None, Uses, Label, Const, Type, Var, Body, Property, Parents };
enum class Phase : uint8_t { Name, AfterName, InType, InValue, Enum, Labels, Done };

// A type expression as it is read.
struct TypeBuild {
  bool Started = false;
  bool Pointer = false;
  bool Array = false;
  bool Other = false;  // a set, a file, a string, a procedural type, a subrange: no members
  bool ClassWord = false;  // CLASS or OBJECT read, its body not yet begun
  bool ClassIsObject = false;
  uint32_t Name = 0;
  uint32_t Qual = 0;
  bool AfterDot = false;
  int32_t Structured = -1;
  int Brackets = 0;
};

struct FrameState {
  Frame What = Frame::Root;
  int32_t Scope = -1;
  Section Sec = Section::None;
  Phase Ph = Phase::Name;
  int Depth = 0;  // blocks open in a body
  int Paren = 0;
  bool Asm = false;
  std::vector<int32_t> Group;  // the names of the declaration being read
  TypeBuild T;
  bool TypeDecl = false;  // the group is a type declaration (T = ...)
  // A unit's: in its interface part.
  bool InInterface = false;
  int32_t InterfaceScope = -1;
  int32_t UnitDecl = -1;
  // A structured type's body: its declaration; a variant part open.
  int32_t RecordType = -1;
  bool IsClass = false;
  bool Variant = false;
  bool AfterProperty = false;
  // A heading's.
  uint8_t HPhase = 0;
  bool Procedural = false;
  bool Method = false;  // in a class or object body
  bool Function = false;
  bool NoBody = false;  // forward or external
  int32_t Routine = -1;
  int32_t SelfType = -1;
  bool Qualified = false;
  bool ExpectName = true;
  bool Declared = false;  // a routine's: a section of declarations began in it
};
enum : uint8_t { HName, HParams, HAfterParams, HResult, HDirectives, HSkipOne };

// Where a use went: a declaration, or one of these.
constexpr int32_t NotFound = -1;
constexpr int32_t Unresolvable = -2;  // two candidates, or members not all known
constexpr int32_t Waiting = -3;       // in a unit not listed yet

struct Pending {
  enum : uint8_t { Plain, Qualified, UnitName, InScope, Member } What;
  int32_t Line;  // where the occurrence stands
  uint32_t Name;
  TypeRef Type;  // Member: the type whose member it is
  int32_t Where;  // Plain: the uses list; Qualified: the unit's name; InScope: the scope
  int32_t Fallback;
  int64_t Kept;  // the occurrence's index in the kept list, or -1
};

// The bindings of names in scopes, (scope << 32 | name) to a declaration: open addressing, as
// every identifier of the run looks its name up in a few scopes.
class BindingTable {
 public:
  int32_t Find(uint64_t key) const {
    if (Slots.empty()) return -1;
    for (std::size_t i = Hash(key) & Mask;; i = (i + 1) & Mask) {
      if (Slots[i].Key == key) return Slots[i].Value;
      if (Slots[i].Key == Empty) return -1;
    }
  }
  // The slot of key, made with value when it is new (then true).
  std::pair<int32_t*, bool> Emplace(uint64_t key, int32_t value) {
    if (2 * (Used + 1) > Slots.size()) Grow();
    for (std::size_t i = Hash(key) & Mask;; i = (i + 1) & Mask) {
      if (Slots[i].Key == key) return {&Slots[i].Value, false};
      if (Slots[i].Key == Empty) {
        Slots[i] = Slot{key, value};
        ++Used;
        return {&Slots[i].Value, true};
      }
    }
  }

 private:
  static constexpr uint64_t Empty = ~uint64_t{0};
  struct Slot {
    uint64_t Key;
    int32_t Value;
  };
  static std::size_t Hash(uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20);
  }
  void Grow() {
    std::vector<Slot> old = std::move(Slots);
    Slots.assign(old.empty() ? 1024 : 2 * old.size(), Slot{Empty, 0});
    Mask = Slots.size() - 1;
    Used = 0;
    for (const Slot& s : old)
      if (s.Key != Empty) Emplace(s.Key, s.Value);
  }
  std::vector<Slot> Slots;
  std::size_t Mask = 0;
  std::size_t Used = 0;
};

struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The members a class of the modern dialect has from its root class when it names no ancestor:
// a use of one inside a method stays unresolved rather than found outside.
constexpr std::string_view RootMembers[] = {
    "CREATE",       "DESTROY",          "FREE",       "CLASSNAME",         "CLASSTYPE",
    "CLASSPARENT",  "CLASSINFO",        "INHERITSFROM", "INSTANCESIZE",    "AFTERCONSTRUCTION",
    "BEFOREDESTRUCTION", "DISPATCH",    "DEFAULTHANDLER", "NEWINSTANCE",   "FREEINSTANCE",
    "METHODADDRESS", "METHODNAME",      "FIELDADDRESS", "GETINTERFACE",    "EQUALS",
    "GETHASHCODE",  "TOSTRING",         "UNITNAME",   "CLASSNAMEIS",       "QUALIFIEDCLASSNAME",
};

// The routine directives that may follow a heading's semicolon.
constexpr std::string_view Directives[] = {
    "FORWARD",  "EXTERNAL", "OVERLOAD",   "VIRTUAL",  "ABSTRACT", "OVERRIDE", "REINTRODUCE",
    "STATIC",   "CDECL",    "STDCALL",    "PASCAL",   "REGISTER", "SAFECALL", "INLINE",
    "ASSEMBLER", "EXPORT",  "FAR",        "NEAR",     "DEPRECATED", "PLATFORM", "DYNAMIC",
    "INTERRUPT", "VARARGS", "NORETURN",   "EXPERIMENTAL", "FINAL", "CPPDECL", "MWPASCAL",
    "MESSAGE",  "NAME",     "INDEX",      "PUBLIC",   "ALIAS",    "SYSCALL",  "WINAPI",
    "LOCAL",    "NOSTACKFRAME", "COMPILERPROC", "UNIMPLEMENTED", "HARDFLOAT", "MS_ABI_DEFAULT",
    "SYSV_ABI_DEFAULT", "VECTORCALL", "IOCHECK", "RTLPROC", "INTERNPROC", "OLDFPCCALL",
};

}  // namespace

struct DeclarationResolver::State {
  bool Modern = false;
  bool Keep = false;
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> Ids;
  std::vector<std::string> Names{std::string()};
  std::vector<Decl> Decls;
  std::vector<Scope> Scopes;
  BindingTable Bindings;  // scope << 32 | name: a declaration, or Unresolvable for two
  // How many bindings each name has (a name bound nowhere is looked for in no scope), and the
  // names of the root class's members.
  std::vector<uint32_t> Bound{0};  // by name, as Names (the first, "", is no name)
  std::vector<uint8_t> RootName{0};
  // Whether a uses list names a unit not listed, as of the units known and the list's length.
  struct UsesState {
    std::size_t Units = SIZE_MAX;
    std::size_t Length = 0;
    bool Unlisted = false;
  };
  std::vector<UsesState> UsesKnown;
  std::unordered_map<uint32_t, int32_t> Units;     // a listed unit's name: its declaration
  std::vector<std::vector<uint32_t>> UsesLists;
  // A deque, so that a frame in hand stays where it is while one is opened above it.
  std::deque<FrameState> Frames;
  std::vector<Declaration> Table;
  std::vector<std::pair<int32_t, std::string>> Texts;
  std::vector<Pending> Waits;
  std::vector<DeclarationOccurrence> KeptList;
  uint64_t Count = 0;
  uint64_t Done = 0;
  std::vector<uint32_t> Roots;
  std::vector<uint32_t> DirectiveIds;
  uint32_t SelfId = 0, ResultId = 0, DefaultId = 0, ClassId = 0, TryId = 0, VisibilityLast = 0;

  // The line being read.
  const LexedView* Line = nullptr;
  int32_t LineNo = 0;
  DeclarationRef* Out = nullptr;
  std::size_t OutCount = 0;

  // The designator being read: the type of what stands before, a unit named before a dot.
  bool CurValid = false;
  TypeRef Cur;
  int32_t CurUnit = -1;  // a UnitRef or Unit declaration
  bool AfterDot = false;
  bool DotValid = false;
  TypeRef Dot;
  int32_t DotUnit = -1;
  bool Inherited = false;
  struct Bracket {
    bool Valid;
    TypeRef Type;
    bool Square;
  };
  std::vector<Bracket> Brackets;

  // An identifier whose role the next token tells (a qualified heading's first name, a
  // variant's tag).
  bool Held = false;
  uint32_t HeldName = 0;
  uint8_t HeldToken = 0;
  std::size_t HeldSlot = 0;
  int64_t HeldKept = -1;

  struct With {
    bool Known;
    TypeRef Type;
    int Depth;
    bool Block;
    bool Decided;
    int Ifs;
  };
  std::vector<With> Withs;
  bool WithCollect = false;
  int WithItems = 0;

  // ---- names and scopes

  uint32_t Intern(std::string_view s) {
    auto it = Ids.find(s);
    if (it != Ids.end()) return it->second;
    const auto id = static_cast<uint32_t>(Names.size());
    Names.emplace_back(s);
    Ids.emplace(std::string(s), id);
    Bound.push_back(0);
    RootName.push_back(0);
    return id;
  }
  int32_t NewScope(int32_t parent) {
    Scopes.push_back(Scope{parent, -1, -1});
    return static_cast<int32_t>(Scopes.size() - 1);
  }
  static uint64_t Key(int32_t scope, uint32_t name) {
    return static_cast<uint64_t>(static_cast<uint32_t>(scope)) << 32 | name;
  }
  int32_t Find(int32_t scope, uint32_t name) const {
    return Bound[name] == 0 ? NotFound : Bindings.Find(Key(scope, name));
  }
  // Binds name in scope to d, unless it is bound there; gives the slot and whether it is new.
  std::pair<int32_t*, bool> Bind(int32_t scope, uint32_t name, int32_t d) {
    auto slot = Bindings.Emplace(Key(scope, name), d);
    if (slot.second) ++Bound[name];
    return slot;
  }
  int32_t NewDecl(uint32_t name, Kind what, int32_t line) {
    Decl d;
    d.Name = name;
    d.What = what;
    d.Line = line;
    Decls.push_back(d);
    return static_cast<int32_t>(Decls.size() - 1);
  }
  // Declares name in scope at the line being read; a second declaration of the name there
  // leaves its uses unresolved.
  int32_t Declare(int32_t scope, uint32_t name, Kind what, bool toTable = true) {
    const int32_t d = NewDecl(name, what, LineNo);
    auto [slot, fresh] = Bind(scope, name, d);
    if (!fresh) *slot = Unresolvable;
    if (toTable) {
      Table.push_back(Declaration{Names[name], LineNo});
      if (Texts.empty() || Texts.back().first != LineNo)
        Texts.emplace_back(LineNo, std::string(Line->Text));
    }
    return d;
  }

  // ---- types

  int Nesting = 0;  // TypeDecl's, which a class's ancestors may take through the scopes again
  int32_t TypeDecl(TypeRef& ref) {
    if (ref.Decl >= 0 || ref.Name == 0 || Nesting > 32) return ref.Decl;
    ++Nesting;
    int32_t d;
    if (ref.Qual != 0) {
      auto u = Units.find(ref.Qual);
      d = u == Units.end() ? NotFound : Find(Decls[u->second].Members, ref.Name);
      if (d < 0) d = LookupFrom(ref.Scope, ref.Name, false);  // maybe a type's member type
    } else {
      d = LookupFrom(ref.Scope, ref.Name);
    }
    if (d >= 0 && Decls[d].What == Kind::Type) ref.Decl = d;
    --Nesting;
    return ref.Decl;
  }
  // The type ref stands for, its aliases followed; ResolveKept keeps what it finds in the ref.
  int32_t Resolve(TypeRef ref) { return ResolveKept(ref); }
  int32_t ResolveKept(TypeRef& ref) {
    int32_t d = TypeDecl(ref);
    for (int i = 0; d >= 0 && i < 16 && Decls[d].Form == Shape::Alias; ++i)
      d = TypeDecl(Decls[d].Type);
    return d;
  }
  bool Deref(bool valid, TypeRef& t) {
    if (!valid) return false;
    const int32_t d = Resolve(t);
    if (d < 0 || Decls[d].Form != Shape::Pointer) return false;
    t = Decls[d].Type;
    return true;
  }
  bool Element(bool valid, TypeRef& t) {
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
  // name among the members of type t and its ancestors.
  int32_t Member(TypeRef t, uint32_t name) {
    int32_t d = Resolve(t);
    if (d >= 0 && Decls[d].Form == Shape::Pointer) d = Resolve(Decls[d].Type);
    for (int i = 0; i < 32; ++i) {
      if (d < 0 || Decls[d].Form != Shape::Structured) return Unresolvable;
      const int32_t m = Find(Decls[d].Members, name);
      if (m != NotFound) return m;
      if (Decls[d].Parent.Name != 0) {
        d = ResolveKept(Decls[d].Parent);
        continue;
      }
      if (Decls[d].RootAncestor &&
          std::find(Roots.begin(), Roots.end(), name) != Roots.end())
        return Unresolvable;
      return NotFound;
    }
    return Unresolvable;
  }
  bool NamesUnlisted(int32_t uses) {
    if (uses < 0) return false;
    if (UsesKnown.size() < UsesLists.size()) UsesKnown.resize(UsesLists.size());
    UsesState& known = UsesKnown[uses];
    const std::vector<uint32_t>& list = UsesLists[uses];
    if (known.Units != Units.size() || known.Length != list.size()) {
      known.Units = Units.size();
      known.Length = list.size();
      known.Unlisted = std::any_of(list.begin(), list.end(),
                                   [&](uint32_t u) { return Units.find(u) == Units.end(); });
    }
    return known.Unlisted;
  }
  int32_t InUnits(int32_t uses, uint32_t name) {
    if (uses < 0) return NotFound;
    const std::vector<uint32_t>& list = UsesLists[uses];
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      auto u = Units.find(*it);
      if (u == Units.end()) return Waiting;
      const int32_t d = Find(Decls[u->second].Members, name);
      if (d != NotFound) return d;
    }
    return NotFound;
  }
  // name seen from scope: its own names, a method's class, the enclosing scopes, the units.
  int32_t LookupFrom(int32_t scope, uint32_t name, bool units = true) {
    if (Bound[name] == 0 && RootName[name] == 0) {
      // bound nowhere: in no scope, no class and no unit listed so far
      if (!units) return NotFound;
      int32_t s = scope;
      while (s >= 0 && Scopes[s].Parent >= 0) s = Scopes[s].Parent;
      return s >= 0 && NamesUnlisted(Scopes[s].Uses) ? Waiting : NotFound;
    }
    for (int32_t s = scope; s >= 0; s = Scopes[s].Parent) {
      const int32_t d = Find(s, name);
      if (d != NotFound) return d;
      if (Scopes[s].Self >= 0) {
        const int32_t m = Member(TypeRef{Scopes[s].Self, 0, 0, -1}, name);
        if (m != NotFound) return m;
      }
      if (Scopes[s].Parent < 0 && units) return InUnits(Scopes[s].Uses, name);
    }
    return NotFound;
  }
  int32_t Lookup(uint32_t name) {
    for (auto w = Withs.rbegin(); w != Withs.rend(); ++w) {
      if (!w->Decided && WithCollect) continue;
      if (!w->Known) return Unresolvable;
      const int32_t m = Member(w->Type, name);
      if (m != NotFound) return m;
    }
    return LookupFrom(Top().Scope, name);
  }

  // ---- frames

  FrameState& Top() { return Frames.back(); }
  int32_t ValueScope() {
    for (auto f = Frames.rbegin(); f != Frames.rend(); ++f)
      if (f->What != Frame::Record && f->What != Frame::Heading) return f->Scope;
    return Frames.front().Scope;
  }
  FrameState* UnitFrame() {
    for (auto f = Frames.rbegin(); f != Frames.rend(); ++f)
      if (f->What == Frame::Unit || f->What == Frame::Root) return &*f;
    return nullptr;
  }
  int32_t UsesList() {
    FrameState* u = UnitFrame();
    int32_t s = u->InterfaceScope >= 0 ? u->InterfaceScope : u->Scope;
    while (Scopes[s].Parent >= 0) s = Scopes[s].Parent;
    if (Scopes[s].Uses < 0) {
      UsesLists.emplace_back();
      Scopes[s].Uses = static_cast<int32_t>(UsesLists.size() - 1);
    }
    return Scopes[s].Uses;
  }
  void StartRoot() {
    Frames.clear();
    FrameState root;
    root.What = Frame::Root;
    root.Scope = NewScope(-1);
    Frames.push_back(std::move(root));
    Withs.clear();
    WithCollect = false;
  }

  // ---- what the occurrences give

  int64_t Note(uint8_t token, uint32_t name, int32_t value) {
    ++Count;
    if (value != 0) ++Done;
    if (value != 0) Out[OutCount++] = DeclarationRef{token, value};
    if (!Keep) return -1;
    KeptList.push_back(DeclarationOccurrence{LineNo, token, Names[name], value});
    return static_cast<int64_t>(KeptList.size() - 1);
  }
  // The value a use of d gives: its line; a unit's name, its heading's when it is listed.
  int32_t ValueOf(int32_t d) {
    if (Decls[d].What == Kind::UnitRef) {
      auto u = Units.find(Decls[d].Name);
      if (u != Units.end()) return Decls[u->second].Line;
      return 0;
    }
    return Decls[d].Line;
  }
  void Wait(uint8_t token, uint32_t name, uint8_t what, int32_t where, int32_t fallback) {
    const int64_t kept = Note(token, name, 0);
    Waits.push_back(
        Pending{static_cast<decltype(Pending::What)>(what), LineNo, name, Dot, where, fallback, kept});
    // The text of a uses clause's line, which declares the unit when its source is not listed.
    if (what == Pending::UnitName && fallback < 0 &&
        (Texts.empty() || Texts.back().first != LineNo))
      Texts.emplace_back(LineNo, std::string(Line->Text));
  }
  void NoteDeclares(uint8_t token, uint32_t name) { Note(token, name, -LineNo); }
  // The designator's type after the declaration d.
  void SetCur(int32_t d) {
    CurValid = false;
    CurUnit = -1;
    if (d < 0) return;
    const Decl& x = Decls[d];
    if (x.What == Kind::Unit || x.What == Kind::UnitRef) {
      CurUnit = d;
    } else if (x.What == Kind::Type) {
      Cur = TypeRef{d, 0, 0, -1};
      CurValid = true;
    } else if (x.Type.Name != 0 || x.Type.Decl >= 0) {
      TypeDecl(Decls[d].Type);  // found once for every use of the declaration
      Cur = Decls[d].Type;
      CurValid = true;
    }
  }
  // A use of name: after a dot a member of what stands before it, else by the scopes.
  void Use(uint8_t token, uint32_t name) {
    int32_t d;
    if (Inherited) {
      Inherited = false;
      d = Unresolvable;
      for (int32_t s = Top().Scope; s >= 0; s = Scopes[s].Parent) {
        if (Scopes[s].Self < 0) continue;
        const Decl& c = Decls[Resolve(TypeRef{Scopes[s].Self, 0, 0, -1}) >= 0
                                  ? Resolve(TypeRef{Scopes[s].Self, 0, 0, -1})
                                  : Scopes[s].Self];
        if (c.Parent.Name != 0) d = Member(c.Parent, name);
        break;
      }
      if (d == NotFound) d = Unresolvable;
    } else if (AfterDot) {
      AfterDot = false;
      if (DotUnit >= 0) {
        const Decl& u = Decls[DotUnit];
        const int32_t unit = u.What == Kind::Unit ? DotUnit : [&] {
          auto it = Units.find(u.Name);
          return it == Units.end() ? -1 : it->second;
        }();
        if (unit < 0) {
          Wait(token, name, Pending::Qualified, static_cast<int32_t>(u.Name), 0);
          SetCur(-1);
          return;
        }
        d = Find(Decls[unit].Members, name);
      } else if (DotValid) {
        d = Member(Dot, name);
        if (d == Unresolvable && Resolve(Dot) < 0 && Dot.Name != 0) {
          // a type not known yet: maybe of a unit listed later
          Wait(token, name, Pending::Member, 0, 0);
          SetCur(-1);
          return;
        }
      } else {
        d = Unresolvable;
      }
    } else {
      d = Lookup(name);
    }
    if (d == Waiting) {
      Wait(token, name, Pending::Plain, UsesList(), 0);
      SetCur(-1);
      return;
    }
    if (d >= 0) {
      const int32_t v = ValueOf(d);
      if (v == 0 && Decls[d].What == Kind::UnitRef) {
        Wait(token, name, Pending::UnitName, 0, Decls[d].Line);
      } else {
        Note(token, name, v);
      }
    } else {
      Note(token, name, 0);
    }
    SetCur(d);
  }

  // ---- the held identifier

  void Hold(uint8_t token, uint32_t name) {
    Held = true;
    HeldName = name;
    HeldToken = token;
    HeldSlot = OutCount;
    // A slot kept in place so that the line's refs stay in the order of the tokens.
    Out[OutCount++] = DeclarationRef{token, 0};
    ++Count;
    HeldKept = -1;
    if (Keep) {
      KeptList.push_back(DeclarationOccurrence{LineNo, token, Names[name], 0});
      HeldKept = static_cast<int64_t>(KeptList.size() - 1);
    }
  }
  // Gives the held identifier its value (0: unresolved) and lets it go.
  void Settle(int32_t value) {
    Held = false;
    if (value != 0) ++Done;
    Out[HeldSlot].Value = value;
    if (HeldKept >= 0) KeptList[HeldKept].Value = value;
  }
  void DropEmptySlots() {
    std::size_t n = 0;
    for (std::size_t i = 0; i < OutCount; ++i)
      if (Out[i].Value != 0) Out[n++] = Out[i];
    OutCount = n;
  }

  // ---- declarations being read

  Kind GroupKind(const FrameState& f) const {
    return f.Sec == Section::Type ? Kind::Type : Kind::Value;
  }
  void StartType(FrameState& f) {
    f.T = TypeBuild{};
    f.Ph = Phase::InType;
  }
  TypeRef MadeType(FrameState& f) {
    TypeBuild& t = f.T;
    if (t.Structured >= 0) return TypeRef{t.Structured, 0, 0, -1};
    if (t.Name == 0 || t.Other) return TypeRef{};
    TypeRef base{-1, t.Name, t.Qual, f.Scope};
    if (!t.Pointer && !t.Array) return base;
    const int32_t d = NewDecl(0, Kind::Type, LineNo);
    Decls[d].Form = t.Pointer ? Shape::Pointer : Shape::Array;
    Decls[d].Type = base;
    return TypeRef{d, 0, 0, -1};
  }
  // The names of the declaration read get the type read.
  void FinishGroup(FrameState& f) {
    if (f.Ph == Phase::InType && !f.Group.empty()) {
      const TypeRef t = MadeType(f);
      for (int32_t d : f.Group) {
        if (f.TypeDecl) {
          Decls[d].Form = Shape::Alias;
          Decls[d].Type = t;
        } else if (Decls[d].What != Kind::Routine) {
          Decls[d].Type = t;
        }
      }
    }
    f.Group.clear();
    f.TypeDecl = false;
    f.Ph = Phase::Name;
    f.T = TypeBuild{};
  }

  bool IsDirective(uint32_t name) const {
    return std::find(DirectiveIds.begin(), DirectiveIds.end(), name) != DirectiveIds.end();
  }

  // A routine heading begins (PROCEDURE, FUNCTION, ...) in frame f.
  void StartHeading(bool function, bool procedural) {
    FrameState& f = Top();
    FrameState h;
    h.What = Frame::Heading;
    h.Procedural = procedural;
    h.Method = f.What == Frame::Record;
    h.Function = function;
    h.Scope = NewScope(f.Scope);
    h.HPhase = procedural ? HAfterParams : HName;
    h.Ph = Phase::Done;
    const FrameState* u = UnitFrame();
    h.InInterface = u != nullptr && u->What == Frame::Unit && u->InInterface;
    Frames.push_back(std::move(h));
  }
  // The heading's name is known: the routine it declares, or the one whose body it begins.
  void NameRoutine(uint8_t token, uint32_t name, bool held) {
    // A routine's heading again before its body began and before anything was declared in it:
    // another branch of a conditional ({$ifdef}) heading the same body, not a routine nested
    // in it. The routine's frame gives way to this heading, whose name uses the first's.
    if (Frames.size() >= 3) {
      const FrameState& open = Frames[Frames.size() - 2];
      if (open.What == Frame::Routine && open.Sec == Section::None && open.Routine >= 0 &&
          Decls[open.Routine].Name == name && !open.Declared) {
        const int32_t routine = open.Routine;
        Scopes[Top().Scope].Parent = Scopes[open.Scope].Parent;
        Frames.erase(Frames.end() - 2);
        Top().Routine = routine;
        if (held) {
          Settle(Decls[routine].Line);
        } else {
          Note(token, name, Decls[routine].Line);
        }
        if (Modern && Top().Function) Declare(Top().Scope, ResultId, Kind::Implicit, false);
        return;
      }
    }
    FrameState& h = Top();
    FrameState& outer = Frames[Frames.size() - 2];
    int32_t existing = Find(outer.Scope, name);
    if (existing == NotFound && outer.What == Frame::Unit && !outer.InInterface)
      existing = Find(outer.InterfaceScope, name);
    int32_t value;
    if (!h.Method && existing >= 0 && Decls[existing].What == Kind::Routine &&
        Decls[existing].NoBody) {
      Decls[existing].NoBody = false;  // the first heading declares
      h.Routine = existing;
      value = Decls[existing].Line;
    } else {
      h.Routine = Declare(outer.Scope, name, Kind::Routine);
      value = existing == NotFound ? -LineNo : -LineNo;
    }
    if (held) {
      Settle(value);
    } else {
      Note(token, name, value);
    }
    if (Modern && h.Function) Declare(h.Scope, ResultId, Kind::Implicit, false);
  }
  // The heading ends with the token that is no directive: the routine's frame, or none.
  void EndHeading() {
    FrameState h = std::move(Top());
    Frames.pop_back();
    const bool noBody = h.NoBody || h.Method || h.InInterface || h.Procedural;
    if (h.Routine >= 0 && !h.Procedural) {
      Decl& r = Decls[h.Routine];
      if (noBody && (h.InInterface || h.NoBody)) r.NoBody = true;
    }
    if (noBody) return;
    FrameState r;
    r.What = Frame::Routine;
    r.Scope = h.Scope;
    r.Routine = h.Routine;
    Frames.push_back(std::move(r));
  }

  // A structured type's body begins.
  void StartRecord(FrameState& f, bool isClass, bool classWord) {
    const int32_t d = NewDecl(0, Kind::Type, LineNo);
    Decls[d].Form = Shape::Structured;
    Decls[d].Members = NewScope(f.Scope);
    Decls[d].RootAncestor = isClass && Modern;
    if (!f.Group.empty()) Decls[d].Line = Decls[f.Group.front()].Line;
    f.T.Structured = d;
    f.T.Started = true;
    FrameState r;
    r.What = Frame::Record;
    r.Scope = Decls[d].Members;
    r.RecordType = d;
    r.IsClass = classWord;
    r.Sec = Section::Var;
    Frames.push_back(std::move(r));
  }

  // ---- the tokens

  void Ident(uint8_t token, uint32_t name) {
    if (Held) ResolveHeld(false);  // which may end a frame
    // Words the classic dialect's list does not hold but its sources may use as the modern
    // dialect does: a class type, a property, a try block (its END closes it).
    if (name <= VisibilityLast && name >= ClassId) {
      const FrameState& g = Top();
      const bool word = name == TryId ? g.Sec == Section::Body && !WithCollect
                        : name == ClassId ? g.Ph == Phase::InType && !g.T.Started
                                          : g.What == Frame::Record && g.Ph == Phase::Name;
      if (word) {
        Note(token, name, 0);
        return Word(Names[name]);
      }
    }
    FrameState& f = Top();
    if (f.What == Frame::Heading) return HeadingIdent(token, name);
    if (f.Asm) return (void)Note(token, name, 0);
    if (WithCollect || f.Sec == Section::Body) return Use(token, name);
    switch (f.Sec) {
      case Section::Uses: {
        const int32_t scope = f.Scope;
        int32_t d = Find(scope, name);
        if (d == NotFound) {
          d = NewDecl(name, Kind::UnitRef, LineNo);
          Bind(scope, name, d);
        }
        UsesLists[UsesList()].push_back(name);
        auto u = Units.find(name);
        if (u != Units.end()) {
          Note(token, name, Decls[u->second].Line);
        } else {
          Wait(token, name, Pending::UnitName, 0, -LineNo);
        }
        return;
      }
      case Section::Parents:
        if (f.Paren == 1 && Decls[f.RecordType].Parent.Name == 0)
          Decls[f.RecordType].Parent = TypeRef{-1, name, 0, Scopes[f.Scope].Parent};
        return Use(token, name);
      case Section::None:
        if (f.What == Frame::Root && f.Ph == Phase::AfterName) {
          // the program's heading: the name, then its parameters
          f.Ph = Phase::Done;
          Declare(NewScope(-1), name, Kind::Program);  // hidden by any name of the program
          return NoteDeclares(token, name);
        }
        if (f.What == Frame::Unit && f.UnitDecl < 0) {
          f.UnitDecl = Declare(f.Scope, name, Kind::Unit);
          Decls[f.UnitDecl].Members = f.Scope;
          Units[name] = f.UnitDecl;
          return NoteDeclares(token, name);
        }
        return (void)Note(token, name, 0);
      default:
        break;
    }
    if (f.What == Frame::Record && f.Sec == Section::Var && f.Variant && f.Ph == Phase::Name &&
        f.Paren == 0) {
      // a variant's tag (followed by a colon) or the type it is chosen by
      Hold(token, name);
      return;
    }
    switch (f.Ph) {
      case Phase::Name: {
        if (f.What == Frame::Record && f.AfterProperty && name == DefaultId)
          return (void)Note(token, name, 0);
        f.AfterProperty = false;
        const int32_t d = Declare(f.Sec == Section::Property && f.Paren > 0 ? NewScope(-1) : f.Scope,
                                  name, GroupKind(f));
        f.Group.push_back(d);
        f.Ph = Phase::AfterName;
        return NoteDeclares(token, name);
      }
      case Phase::Enum: {
        const int32_t d = Declare(ValueScope(), name, Kind::Value);
        (void)d;
        return NoteDeclares(token, name);
      }
      case Phase::InType: {
        TypeBuild& t = f.T;
        if (t.ClassWord) BeginClassBody(f);
        if (&Top() != &f) return Ident(token, name);
        if (t.Brackets == 0 && f.Paren == 0) {
          if (t.AfterDot) {
            t.Qual = t.Name;
            t.AfterDot = false;
          } else {
            t.Qual = 0;
          }
          t.Name = name;
          t.Started = true;
          // a pointer's target may be declared further on in the same section
          const int32_t known = t.Pointer && !t.Array && t.Qual == 0 && !AfterDot ? Lookup(name) : 0;
          if (known == NotFound || known == Waiting) {
            SetCur(-1);
            return Wait(token, name, Pending::InScope, f.Scope, 0);
          }
        }
        return Use(token, name);
      }
      case Phase::InValue:
        if (f.Paren > 0 && f.Sec != Section::Property) return (void)Note(token, name, 0);
        return Use(token, name);
      case Phase::Labels:
      case Phase::AfterName:
      case Phase::Done:
        return Use(token, name);
    }
  }

  void BeginClassBody(FrameState& f) {
    f.T.ClassWord = false;
    const bool object = f.T.ClassIsObject;
    // StartRecord pushes the body's frame, which may move f: the type is the new frame's.
    StartRecord(f, true, true);
    if (object) Decls[Frames.back().RecordType].RootAncestor = false;
  }

  void HeadingIdent(uint8_t token, uint32_t name) {
    FrameState& h = Top();
    switch (h.HPhase) {
      case HName:
        if (h.Routine >= 0 || h.Qualified) {
          if (!AfterDot) return (void)Note(token, name, 0);
          // the routine's name after its class's: a use of the method's declaration
          const int32_t d = DotValid ? Member(Dot, name) : Unresolvable;
          AfterDot = false;
          h.Routine = d >= 0 ? d : -1;
          Note(token, name, d >= 0 ? Decls[d].Line : 0);
          if (DotValid) {
            const int32_t c = Resolve(Dot);
            if (c >= 0 && Decls[c].Form == Shape::Structured) {
              h.SelfType = TypeDecl(Dot);
              Scopes[h.Scope].Self = c;
              if (Modern && h.Function) Declare(h.Scope, ResultId, Kind::Implicit, false);
              const int32_t self = NewDecl(SelfId, Kind::Implicit, Decls[c].Line);
              Decls[self].Type = TypeRef{c, 0, 0, -1};
              Bind(h.Scope, SelfId, self);
            }
          }
          h.Routine = std::max(h.Routine, int32_t{-1});
          h.ExpectName = false;
          return;
        }
        if (h.Method) return NameRoutine(token, name, false);
        Hold(token, name);
        h.ExpectName = false;
        return;
      case HParams:
        if (h.Ph == Phase::Name) {
          const int32_t d = Declare(h.Scope, name, Kind::Value);
          h.Group.push_back(d);
          h.Ph = Phase::AfterName;
          return NoteDeclares(token, name);
        }
        if (h.Ph == Phase::InType && h.T.Brackets == 0 && h.Paren == 1) {
          h.T.Name = name;
          h.T.Started = true;
        }
        return Use(token, name);
      case HResult:
        if (h.T.Brackets == 0) {
          h.T.Name = name;
          h.T.Started = true;
        }
        return Use(token, name);
      case HSkipOne:
        h.HPhase = HDirectives;
        return (void)Note(token, name, 0);
      case HDirectives:
        if (IsDirective(name)) {
          if (Names[name] == "FORWARD" || Names[name] == "EXTERNAL") h.NoBody = true;
          if (Names[name] == "MESSAGE" || Names[name] == "NAME" || Names[name] == "INDEX" ||
              Names[name] == "ALIAS")
            h.HPhase = HSkipOne;
          return (void)Note(token, name, 0);
        }
        EndHeading();
        return Ident(token, name);
      default:
        return Use(token, name);
    }
  }

  // The held identifier's role, told by the token after it: colon says whether it
  // declares.
  void ResolveHeld(bool colonOrDot) {
    FrameState& f = Top();
    if (f.What == Frame::Heading && f.HPhase == HName) {
      if (colonOrDot) {
        // a class's name before the method's: a use
        const int32_t d = Lookup(HeldName);
        Settle(d >= 0 ? Decls[d].Line : 0);
        SetCur(d);
        f.Qualified = true;
      } else {
        const uint32_t name = HeldName;
        NameRoutine(HeldToken, name, true);
      }
      return;
    }
    // a variant's tag
    if (colonOrDot) {
      const int32_t d = Declare(f.Scope, HeldName, Kind::Value);
      f.Group.push_back(d);
      f.Ph = Phase::AfterName;
      Settle(-LineNo);
    } else {
      const int32_t d = Lookup(HeldName);
      Settle(d >= 0 ? Decls[d].Line : 0);
      f.Ph = Phase::Labels;
    }
  }

  void Word(std::string_view w) {
    FrameState* f = &Top();
    if (Held) {
      ResolveHeld(false);
      f = &Top();
    }
    const bool inherited = w == "INHERITED";
    if (w == "DO" && WithCollect) {
      WithCollect = false;
      PushWith();
    }
    if (!inherited) {
      AfterDot = false;
      CurValid = false;
      CurUnit = -1;
    }
    if (f->What == Frame::Heading) {
      if (f->HPhase == HDirectives) {
        if (w == "FORWARD" || w == "EXTERNAL") {
          f->NoBody = true;
          return;
        }
        if (w == "INLINE" || w == "ASSEMBLER" || w == "INTERRUPT" || w == "VIRTUAL" ||
            w == "ABSTRACT" || w == "OVERRIDE" || w == "OVERLOAD" || w == "REINTRODUCE" ||
            w == "CDECL" || w == "STDCALL" || w == "SAFECALL" || w == "DYNAMIC" ||
            w == "DEPRECATED" || w == "EXPERIMENTAL" || w == "PUBLIC" || w == "EXPORT")
          return;
        EndHeading();
        return Word(w);
      }
      if (f->HPhase == HParams) {
        if (w == "VAR" || w == "CONST" || w == "OUT" || w == "CONSTREF") return;
        if (w == "ARRAY") f->T.Array = true;
        if (w == "OF" || w == "STRING" || w == "FILE") f->T.Other = f->T.Other || w != "OF";
        return;
      }
      if (f->HPhase == HResult && (w == "STRING" || w == "FILE")) f->T.Other = true;
      return;  // OF OBJECT of a procedural type, and the rest
    }
    if (f->What == Frame::Record) {
      if (w == "END") {
        FinishGroup(*f);
        Frames.pop_back();
        return;
      }
      if (w == "PROCEDURE" || w == "FUNCTION" || w == "CONSTRUCTOR" || w == "DESTRUCTOR" ||
          w == "OPERATOR") {
        if (f->Ph == Phase::InType && !f->T.Started) {
          f->T.Other = true;
          f->T.Started = true;
          return StartHeading(w == "FUNCTION", true);
        }
        FinishGroup(*f);
        f->Sec = Section::Var;
        return StartHeading(w == "FUNCTION" || w == "OPERATOR", false);
      }
      if (w == "PROPERTY") {
        FinishGroup(*f);
        f->Sec = Section::Property;
        return;
      }
      if (w == "PRIVATE" || w == "PUBLIC" || w == "PROTECTED" || w == "PUBLISHED" ||
          w == "STRICT" || w == "VAR" || w == "CLASS" || w == "THREADVAR") {
        if (f->Ph != Phase::InType || w != "CLASS") {
          FinishGroup(*f);
          f->Sec = Section::Var;
          return;
        }
      }
      if (w == "CONST" || w == "TYPE") {
        FinishGroup(*f);
        f->Sec = w == "CONST" ? Section::Const : Section::Type;
        return;
      }
      if (w == "CASE" && f->Ph == Phase::Name) {
        f->Variant = true;
        return;
      }
      if (w == "OF" && f->Variant && f->Paren == 0) {
        FinishGroup(*f);
        f->Ph = Phase::Labels;
        return;
      }
    }
    if (f->Ph == Phase::InType) {
      TypeBuild& t = f->T;
      if (t.ClassWord) {
        if (w == "OF") {
          t.ClassWord = false;
          t.Other = true;
          return;
        }
        BeginClassBody(*f);
        return Word(w);
      }
      if (w == "RECORD") return StartRecord(*f, false, false);
      if ((w == "CLASS" || w == "OBJECT") && !t.Started) {
        t.ClassWord = true;
        t.ClassIsObject = w == "OBJECT";
        t.Started = true;
        return;
      }
      if ((w == "INTERFACE" || w == "DISPINTERFACE") && !t.Started && f->TypeDecl)
        return StartRecord(*f, true, true);
      if (w == "ARRAY") {
        t.Array = true;
        t.Started = true;
        return;
      }
      if (w == "SET" || w == "FILE" || w == "STRING") {
        t.Other = true;
        t.Started = true;
        return;
      }
      if (w == "PROCEDURE" || w == "FUNCTION") {
        t.Other = true;
        t.Started = true;
        return StartHeading(w == "FUNCTION", true);
      }
      if (w == "PACKED" || w == "OF" || w == "BITPACKED") return;
    }
    if (f->Asm) {
      if (w == "END") {
        f->Asm = false;
        EndBlock(*f);
      }
      return;
    }
    if (w == "PROGRAM" || w == "LIBRARY") {
      StartRoot();
      Top().Ph = Phase::AfterName;
      return;
    }
    if (w == "UNIT") {
      if (Frames.size() != 1) StartRoot();
      FrameState u;
      u.What = Frame::Unit;
      u.Scope = NewScope(-1);
      u.InterfaceScope = u.Scope;
      u.InInterface = true;
      Frames.push_back(std::move(u));
      return;
    }
    if (w == "INTERFACE" && f->What == Frame::Unit) {
      FinishGroup(*f);
      f->InInterface = true;
      f->Sec = Section::None;
      return;
    }
    if (w == "IMPLEMENTATION" && f->What == Frame::Unit) {
      FinishGroup(*f);
      f->InInterface = false;
      f->Scope = NewScope(f->InterfaceScope);
      f->Sec = Section::None;
      return;
    }
    if (f->Sec == Section::Body) return BodyWord(*f, w);
    if (w == "USES") {
      FinishGroup(*f);
      f->Sec = Section::Uses;
      return;
    }
    if (w == "LABEL" || w == "CONST" || w == "TYPE" || w == "VAR" || w == "THREADVAR" ||
        w == "RESOURCESTRING") {
      if (f->Ph == Phase::InType || f->Ph == Phase::InValue) {
        if (f->Sec == Section::Const || f->Sec == Section::Var || f->Sec == Section::Type) {
          if (f->Paren > 0) return;  // array of const
        }
      }
      FinishGroup(*f);
      f->Declared = true;
      f->Sec = w == "LABEL"   ? Section::Label
               : w == "CONST" || w == "RESOURCESTRING" ? Section::Const
               : w == "TYPE"  ? Section::Type
                              : Section::Var;
      return;
    }
    if (w == "PROCEDURE" || w == "FUNCTION" || w == "CONSTRUCTOR" || w == "DESTRUCTOR" ||
        w == "OPERATOR") {
      FinishGroup(*f);
      f->Sec = Section::None;
      return StartHeading(w == "FUNCTION" || w == "OPERATOR", false);
    }
    if (w == "CLASS") return;  // a class method's heading follows
    if (w == "BEGIN" || w == "INITIALIZATION" || w == "ASM") {
      FinishGroup(*f);
      f->Sec = Section::Body;
      f->Depth = 1;
      f->Asm = w == "ASM";
      return;
    }
    if (w == "END" && f->What == Frame::Unit) {
      Frames.pop_back();
      return;
    }
  }

  void EndBlock(FrameState& f) {
    if (--f.Depth > 0) {
      PopWiths(f.Depth, true);
      return;
    }
    Withs.clear();
    if (f.What == Frame::Routine) {
      Frames.pop_back();
    } else if (f.What == Frame::Unit) {
      Frames.pop_back();
    } else {
      f.Sec = Section::None;
      f.Ph = Phase::Done;
    }
  }
  // The withs a block's END (or UNTIL) back at depth ends, or a statement's end at depth.
  void PopWiths(int depth, bool blockEnd) {
    while (!Withs.empty()) {
      const With& w = Withs.back();
      if (!w.Decided) break;
      if (w.Depth > depth || (blockEnd && w.Block && w.Depth == depth) ||
          (!blockEnd && !w.Block && w.Depth == depth))
        Withs.pop_back();
      else
        break;
    }
  }
  void DecideWiths(bool block, int depth) {
    for (auto w = Withs.rbegin(); w != Withs.rend() && !w->Decided; ++w) {
      w->Decided = true;
      w->Block = block;
      w->Depth = depth;
    }
  }
  void PushWith() {
    Withs.push_back(With{CurValid, Cur, 0, false, false, 0});
    CurValid = false;
  }
  bool Undecided() const { return !Withs.empty() && !Withs.back().Decided && !WithCollect; }

  void BodyWord(FrameState& f, std::string_view w) {
    if (Undecided()) DecideWiths(w == "BEGIN" || w == "TRY" || w == "CASE", f.Depth);
    if (w == "INHERITED") {
      Inherited = true;
      return;
    }
    if (w == "BEGIN" || w == "CASE" || w == "TRY" || w == "REPEAT") {
      ++f.Depth;
      return;
    }
    if (w == "ASM") {
      ++f.Depth;
      f.Asm = true;
      return;
    }
    if (w == "END" || w == "UNTIL") return EndBlock(f);
    if (w == "WITH") {
      WithCollect = true;
      return;
    }
    if (w == "IF") {
      for (auto& x : Withs)
        if (x.Decided && !x.Block && x.Depth == f.Depth) ++x.Ifs;
      return;
    }
    if (w == "ELSE") {
      while (!Withs.empty() && Withs.back().Decided && !Withs.back().Block &&
             Withs.back().Depth == f.Depth) {
        if (Withs.back().Ifs > 0) {
          --Withs.back().Ifs;
          break;
        }
        Withs.pop_back();
      }
      return;
    }
  }

  void Symbol(char c, char next) {
    FrameState& f = Top();
    if (Held) ResolveHeld(c == ':' && next != '=' ? true : c == '.' && next != '.');
    FrameState& g = Top();
    if (&g != &f) return Symbol(c, next);
    if (f.Asm) return;
    if (f.What == Frame::Heading) return HeadingSymbol(f, c, next);
    if (f.Sec == Section::Body || WithCollect) return BodySymbol(f, c, next);
    const bool designator = c == '.' || c == '^' || c == '[' || c == ']';
    if (!designator) {
      AfterDot = false;
      CurValid = false;
      CurUnit = -1;
    }
    if (f.T.ClassWord && f.Ph == Phase::InType) {
      if (c == ';') {  // a class declared ahead of its body
        f.T.ClassWord = false;
        f.T.Other = true;
      } else {
        BeginClassBody(f);
        if (c == '(') {
          FrameState& r = Top();
          r.Sec = Section::Parents;
          r.Paren = 1;
          return;
        }
        return Symbol(c, next);
      }
    }
    switch (c) {
      case ';':
        if (f.Sec == Section::Uses) {
          f.Sec = Section::None;
          return;
        }
        if (f.What == Frame::Root && f.Sec == Section::None) {
          f.Ph = Phase::Name;
          return;
        }
        if (f.Paren > 0) {
          if (f.What == Frame::Record && f.Variant) {
            FinishGroup(f);
            f.Ph = Phase::Name;
          }
          return;
        }
        if (f.What == Frame::Record && f.Sec == Section::Property) {
          f.Group.clear();
          f.Ph = Phase::Name;
          f.Sec = Section::Var;
          f.AfterProperty = true;
          return;
        }
        if (f.What == Frame::Record && f.Variant && f.Ph == Phase::Labels) return;
        FinishGroup(f);
        return;
      case ':':
        if (next == '=') return;
        if (f.Ph == Phase::AfterName) {
          if (f.Sec == Section::Property) {
            f.Ph = Phase::InValue;  // the property's type and its accessors: uses
            return;
          }
          StartType(f);
          return;
        }
        if (f.Ph == Phase::Labels && f.What == Frame::Record) return;
        return;
      case '=':
        if (f.Ph == Phase::AfterName) {
          if (f.Sec == Section::Type) {
            f.TypeDecl = true;
            StartType(f);
          } else {
            f.Ph = Phase::InValue;
          }
          return;
        }
        if (f.Ph == Phase::InType && f.Paren == 0 && f.T.Brackets == 0 &&
            (f.Sec == Section::Const || f.Sec == Section::Var)) {
          const TypeRef t = MadeType(f);
          for (int32_t d : f.Group) Decls[d].Type = t;
          f.Group.clear();
          f.Ph = Phase::InValue;
        }
        return;
      case ',':
        if (f.Ph == Phase::AfterName) f.Ph = Phase::Name;
        return;
      case '(':
        if (f.Ph == Phase::InType && !f.T.Started && f.Paren == 0) {
          f.T.Other = true;
          f.T.Started = true;
          f.Ph = Phase::Enum;
          f.Paren = 1;
          return;
        }
        if (f.What == Frame::Record && f.Variant && f.Ph == Phase::Labels && f.Paren == 0) {
          f.Paren = 1;
          f.Ph = Phase::Name;
          return;
        }
        ++f.Paren;
        return;
      case ')':
        if (f.Ph == Phase::Enum && f.Paren == 1) {
          f.Paren = 0;
          f.Ph = Phase::InType;
          return;
        }
        if (f.Sec == Section::Parents && f.Paren == 1) {
          f.Paren = 0;
          f.Sec = Section::Var;
          f.Ph = Phase::Name;
          return;
        }
        if (f.What == Frame::Record && f.Variant && f.Paren == 1) {
          FinishGroup(f);
          f.Paren = 0;
          f.Ph = Phase::Labels;
          return;
        }
        if (f.Paren > 0) --f.Paren;
        return;
      case '[':
        if (f.Ph == Phase::InType) ++f.T.Brackets;
        if (f.Sec == Section::Property) ++f.Paren, f.Ph = Phase::Name;
        return;
      case ']':
        if (f.Ph == Phase::InType && f.T.Brackets > 0) --f.T.Brackets;
        if (f.Sec == Section::Property && f.Paren > 0) {
          --f.Paren;
          f.Group.clear();
          f.Ph = Phase::AfterName;
        }
        return;
      case '^':
        if (f.Ph == Phase::InType && !f.T.Started) {
          f.T.Pointer = true;
          f.T.Started = true;
        }
        return;
      case '.':
        if (next == '.') {
          if (f.Ph == Phase::InType) f.T.Other = true;
          return;
        }
        if (f.Ph == Phase::InType && f.T.Brackets == 0) f.T.AfterDot = true;
        StartDot();
        return;
      default:
        return;
    }
  }

  void StartDot() {
    AfterDot = true;
    DotValid = CurValid;
    Dot = Cur;
    DotUnit = CurUnit;
    CurValid = false;
    CurUnit = -1;
  }

  void HeadingSymbol(FrameState& h, char c, char next) {
    const bool designator = c == '.';
    if (!designator) {
      AfterDot = false;
      CurValid = false;
      CurUnit = -1;
    }
    if (h.HPhase == HSkipOne) {
      h.HPhase = HDirectives;
      if (c != ';') return;
    }
    if (h.HPhase == HDirectives) {
      if (c == ';' || c == ' ') return;
      EndHeading();
      return Symbol(c, next);
    }
    if (h.Procedural && h.Paren == 0 && (c == ';' || (c == '=' && next != '=') || c == ')')) {
      if (h.HPhase != HParams || c == ';') {
        Frames.pop_back();
        return Symbol(c, next);
      }
    }
    switch (c) {
      case '.':
        if (h.HPhase == HName) StartDot();
        return;
      case '(':
        if (h.HPhase == HName || (h.Procedural && h.HPhase == HAfterParams && h.Paren == 0)) {
          h.HPhase = HParams;
          h.Ph = Phase::Name;
          h.Paren = 1;
          return;
        }
        ++h.Paren;
        return;
      case ')':
        if (h.HPhase == HParams && h.Paren == 1) {
          FinishGroup(h);
          h.Paren = 0;
          h.HPhase = HAfterParams;
          h.Ph = Phase::Done;
          return;
        }
        if (h.Paren > 0) --h.Paren;
        return;
      case ';':
        if (h.HPhase == HParams) {
          if (h.Paren == 1) FinishGroup(h);
          return;
        }
        if (h.HPhase == HResult) {
          if (h.Routine >= 0 && h.T.Name != 0)
            Decls[h.Routine].Type = TypeRef{-1, h.T.Name, 0, h.Scope};
        }
        h.HPhase = HDirectives;
        return;
      case ':':
        if (next == '=') return;
        if (h.HPhase == HParams && h.Ph == Phase::AfterName) {
          StartType(h);
          return;
        }
        if (h.HPhase == HName || h.HPhase == HAfterParams) {
          h.HPhase = HResult;
          h.T = TypeBuild{};
        }
        return;
      case ',':
        if (h.HPhase == HParams && h.Ph == Phase::AfterName) h.Ph = Phase::Name;
        return;
      case '=':
        if (h.HPhase == HParams && h.Paren == 1) {
          FinishGroup(h);
          h.Ph = Phase::InValue;
        }
        return;
      case '[':
        if (h.Ph == Phase::InType) ++h.T.Brackets;
        return;
      case ']':
        if (h.Ph == Phase::InType && h.T.Brackets > 0) --h.T.Brackets;
        return;
      default:
        return;
    }
  }

  void BodySymbol(FrameState& f, char c, char next) {
    if (Undecided() && c != ' ') DecideWiths(false, f.Depth);
    switch (c) {
      case '.':
        if (next == '.') break;
        StartDot();
        return;
      case '^':
        CurValid = Deref(CurValid, Cur);
        return;
      case '[':
        Brackets.push_back(Bracket{CurValid, Cur, true});
        CurValid = false;
        AfterDot = false;
        return;
      case ']':
        if (!Brackets.empty()) {
          Bracket b = Brackets.back();
          Brackets.pop_back();
          CurValid = Element(b.Valid, b.Type);
          Cur = b.Type;
        }
        return;
      case ',':
        if (WithCollect && Brackets.empty()) {
          PushWith();
          return;
        }
        break;
      case ';':
        Brackets.clear();
        PopWiths(f.Depth, false);
        break;
      case ' ':
        return;
      default:
        break;
    }
    AfterDot = false;
    CurValid = false;
    CurUnit = -1;
  }

  void Read(const LexedView& line) {
    std::size_t at = 0;
    bool rangeDot = false;
    for (std::size_t i = 0; i < line.Count; ++i) {
      const std::size_t n = line.Lengths[i];
      const uint8_t flags = line.Flags[i];
      const std::string_view text = line.Text.substr(at, n);
      const std::size_t from = at;
      at += n;
      if ((flags & TokenIsText) != 0) {
        if (TokenKind(flags) == TextKind::String) Symbol('\'', ' ');
        continue;
      }
      if ((flags & TokenIsReserved) != 0) {
        Word(std::string_view(line.Upper + from, n));
        continue;
      }
      if ((flags & TokenIsIdentifier) != 0) {
        std::string_view upper(line.Upper + from, n);
        if (!upper.empty() && upper[0] == '&') upper.remove_prefix(1);
        if (upper.empty()) continue;
        Ident(static_cast<uint8_t>(i), Intern(upper));
        continue;
      }
      if (TokenKind(flags) != TextKind::None ||
          (!text.empty() && (text[0] == '$' || (text[0] >= '0' && text[0] <= '9')))) {
        Symbol('0', ' ');
        // "1." of "1..9": the range's second full stop is the next token's
        rangeDot = text.size() > 1 && text.back() == '.';
        continue;
      }
      std::size_t k = 0;
      if (rangeDot && !text.empty() && text[0] == '.') k = 1;
      rangeDot = false;
      for (; k < text.size(); ++k) {
        const char c = text[k];
        if (c == ' ' || c == '\t') {
          if (Held) continue;
          continue;
        }
        const char next = k + 1 < text.size() ? text[k + 1] : ' ';
        Symbol(c, next);
        if ((c == ':' || c == '.' || c == '<' || c == '>') && (next == '=' || next == '.'))
          ++k;
      }
    }
  }
};

DeclarationResolver::DeclarationResolver() : S(std::make_unique<State>()) { Reset(false); }
DeclarationResolver::~DeclarationResolver() = default;

void DeclarationResolver::Reset(bool modern, bool keepOccurrences) {
  S = std::make_unique<State>();
  S->Modern = modern;
  S->Keep = keepOccurrences;
  // In a row: CLASS, TRY, then the words that begin a class's sections.
  S->ClassId = S->Intern("CLASS");
  S->TryId = S->Intern("TRY");
  for (std::string_view w : {"PROPERTY", "PUBLIC", "PROTECTED", "PUBLISHED", "STRICT"})
    S->VisibilityLast = S->Intern(w);
  for (std::string_view r : RootMembers) {
    S->Roots.push_back(S->Intern(r));
    S->RootName[S->Roots.back()] = 1;
  }
  for (std::string_view d : Directives) S->DirectiveIds.push_back(S->Intern(d));
  S->SelfId = S->Intern("SELF");
  S->ResultId = S->Intern("RESULT");
  S->DefaultId = S->Intern("DEFAULT");
  S->StartRoot();
}

std::size_t DeclarationResolver::ReadLine(const LexedView& line, int32_t lineNo,
                                          DeclarationRef* out) {
  State& s = *S;
  if (line.Kind != LexedText) return 0;
  s.Line = &line;
  s.LineNo = lineNo;
  s.Out = out;
  s.OutCount = 0;
  s.Read(line);
  if (s.Held) {
    // a heading's name at the line's end: the routine's
    s.ResolveHeld(false);
  }
  s.DropEmptySlots();
  s.Line = nullptr;
  return s.OutCount;
}

void DeclarationResolver::Finish() {
  State& s = *S;
  for (const Pending& p : s.Waits) {
    int32_t value = 0;
    switch (p.What) {
      case Pending::UnitName: {
        auto u = s.Units.find(p.Name);
        value = u != s.Units.end() ? s.Decls[u->second].Line : p.Fallback;
        if (value < 0) s.Table.push_back(Declaration{s.Names[p.Name], p.Line});
        break;
      }
      case Pending::Plain: {
        const int32_t d = s.InUnits(p.Where, p.Name);
        if (d >= 0) value = s.ValueOf(d);
        break;
      }
      case Pending::Qualified: {
        auto u = s.Units.find(static_cast<uint32_t>(p.Where));
        if (u != s.Units.end()) {
          const int32_t d = s.Find(s.Decls[u->second].Members, p.Name);
          if (d >= 0) value = s.ValueOf(d);
        }
        break;
      }
      case Pending::Member: {
        const int32_t d = s.Member(p.Type, p.Name);
        if (d >= 0) value = s.ValueOf(d);
        break;
      }
      case Pending::InScope: {
        const int32_t d = s.LookupFrom(p.Where, p.Name);
        if (d >= 0) value = s.ValueOf(d);
        break;
      }
    }
    if (value != 0) ++s.Done;
    if (p.Kept >= 0) s.KeptList[p.Kept].Value = value;
  }
  s.Waits.clear();
  // The units declared by their uses clauses came last: the table goes by the lines again.
  std::stable_sort(s.Table.begin(), s.Table.end(),
                   [](const Declaration& a, const Declaration& b) { return a.Line < b.Line; });
  std::stable_sort(s.Texts.begin(), s.Texts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

const std::vector<Declaration>& DeclarationResolver::Declarations() const { return S->Table; }

std::string_view DeclarationResolver::LineText(int32_t line) const {
  auto it = std::lower_bound(S->Texts.begin(), S->Texts.end(), line,
                             [](const auto& e, int32_t l) { return e.first < l; });
  return it != S->Texts.end() && it->first == line ? std::string_view(it->second)
                                                   : std::string_view();
}

uint64_t DeclarationResolver::Occurrences() const { return S->Count; }
uint64_t DeclarationResolver::Resolved() const { return S->Done; }
const std::vector<DeclarationOccurrence>& DeclarationResolver::Kept() const {
  return S->KeptList;
}
