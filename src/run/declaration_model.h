// The declaration resolver's model and reading state (DeclarationResolver::State), shared by
// the files it is written in:
//   declarations.cpp          the stage's calls (Reset, ReadLine, Finish) and the words it knows
//   declaration_scopes.cpp    names, scopes, types and the look-up of a name
//   declaration_uses.cpp      uses, designators (X.Y, X^, X[i]), with, statement blocks
//   declaration_syntax.cpp    the tokens of a line: declaration sections, types, records, classes
//   declaration_headings.cpp  routine headings
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "run/declarations.h"
#include "run/lexed_line.h"

namespace declaration_model {
// What a declaration is.
enum class Kind : uint8_t {
  Program,
  Unit,     // a unit's own heading
  UnitRef,  // a unit named in a uses clause
  Routine,  // a procedure, function, method, constructor or destructor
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
                              // target, an array's element; a class's or object's ancestor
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
  bool Other = false;      // a set, a file, a string, a procedural type, a subrange: no members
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

// A question the run's end answers. The uses that ask the same one (all but a uses clause's unit
// name) share it: Times of them wait for its answer.
struct Pending {
  enum : uint8_t { Plain, Qualified, UnitName, InScope, Member } What;
  int32_t Line;  // UnitName: where the occurrence stands
  uint32_t Name;
  TypeRef Type;   // Member: the type whose member it is
  int32_t Where;  // Plain: the uses list; Qualified: the unit's name; InScope: the scope
  int32_t Fallback;
  uint32_t Times;
};

// The bindings of names in scopes, (scope, name) to a declaration: open addressing, as every
// identifier of the run looks its name up in a few scopes. A slot is 12 bytes; no name is 0.
class BindingTable {
 public:
  int32_t Find(int32_t scope, uint32_t name) const {
    if (Slots.empty()) return -1;
    const auto s = static_cast<uint32_t>(scope);
    for (std::size_t i = Hash(s, name) & Mask;; i = (i + 1) & Mask) {
      if (Slots[i].Name == name && Slots[i].Scope == s) return Slots[i].Value;
      if (Slots[i].Name == 0) return -1;
    }
  }
  // The slot of (scope, name), made with value when it is new (then true).
  std::pair<int32_t*, bool> Emplace(int32_t scope, uint32_t name, int32_t value) {
    if (2 * (Used + 1) > Slots.size()) Grow();
    const auto s = static_cast<uint32_t>(scope);
    for (std::size_t i = Hash(s, name) & Mask;; i = (i + 1) & Mask) {
      if (Slots[i].Name == name && Slots[i].Scope == s) return {&Slots[i].Value, false};
      if (Slots[i].Name == 0) {
        Slots[i] = Slot{s, name, value};
        ++Used;
        return {&Slots[i].Value, true};
      }
    }
  }
  void Release() {
    Slots = {};
    Mask = Used = 0;
  }

 private:
  struct Slot {
    uint32_t Scope;
    uint32_t Name;
    int32_t Value;
  };
  static std::size_t Hash(uint32_t scope, uint32_t name) {
    const uint64_t key = static_cast<uint64_t>(scope) << 32 | name;
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20);
  }
  void Grow() {
    std::vector<Slot> old = std::move(Slots);
    Slots.assign(old.empty() ? 1024 : 2 * old.size(), Slot{0, 0, 0});
    Mask = Slots.size() - 1;
    Used = 0;
    for (const Slot& s : old)
      if (s.Name != 0) Emplace(static_cast<int32_t>(s.Scope), s.Name, s.Value);
  }
  std::vector<Slot> Slots;
  std::size_t Mask = 0;
  std::size_t Used = 0;
};

// Entries kept elsewhere by index, found by their hashes: open addressing; the caller says
// whether the entry at an index is the one looked for.
class HashIndex {
 public:
  template <class Same>
  int32_t Find(uint32_t hash, Same same) const {
    if (Slots.empty()) return -1;
    for (std::size_t i = hash & Mask;; i = (i + 1) & Mask) {
      const Slot& s = Slots[i];
      if (s.Index == 0) return -1;
      if (s.Hash == hash && same(s.Index - 1)) return static_cast<int32_t>(s.Index - 1);
    }
  }
  // Adds index, which Find did not find.
  void Insert(uint32_t hash, uint32_t index) {
    if (2 * (Used + 1) > Slots.size()) Grow();
    Put(hash, index + 1);
    ++Used;
  }
  void Release() {
    Slots = {};
    Mask = Used = 0;
  }

 private:
  struct Slot {
    uint32_t Hash;
    uint32_t Index;  // the entry's index + 1; 0: an empty slot
  };
  void Put(uint32_t hash, uint32_t stored) {
    std::size_t i = hash & Mask;
    while (Slots[i].Index != 0) i = (i + 1) & Mask;
    Slots[i] = Slot{hash, stored};
  }
  void Grow() {
    std::vector<Slot> old = std::move(Slots);
    Slots.assign(old.empty() ? 1024 : 2 * old.size(), Slot{0, 0});
    Mask = Slots.size() - 1;
    for (const Slot& s : old)
      if (s.Index != 0) Put(s.Hash, s.Index);
  }
  std::vector<Slot> Slots;
  std::size_t Mask = 0;
  std::size_t Used = 0;
};

// A hash of bytes, eight at a time.
inline uint32_t HashBytes(const char* p, std::size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (n * 0xC2B2AE3D27D4EB4Full);
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    __builtin_memcpy(&w, p, 8);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
    h ^= h >> 32;
  }
  if (n > 0) {
    uint64_t w = 0;
    for (std::size_t i = 0; i < n; ++i)
      w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  }
  h ^= h >> 29;
  h *= 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h >> 32);
}

}  // namespace declaration_model

// This header is the resolver's own (its files alone include it).
using namespace declaration_model;

struct DeclarationResolver::State {
  bool Modern = false;
  bool Keep = false;
  // The names read, capitalised: each one's text (in chunks of NameChars, which stay where they
  // are) and hash; NameIndex finds them. The first, "", is no name.
  struct NameText {
    const char* Text;
    uint32_t Length;
    uint32_t Hash;
  };
  std::vector<NameText> Names{NameText{"", 0, 0}};
  HashIndex NameIndex;
  std::vector<std::unique_ptr<char[]>> NameChars;
  std::size_t NameRoom = 0;  // bytes free in the last chunk
  std::vector<Decl> Decls;
  std::vector<Scope> Scopes;
  BindingTable Bindings;  // scope << 32 | name: a declaration, or Unresolvable for two
  // By name, as Names: how many bindings it has (a name bound nowhere is looked for in no scope),
  // how many of them in outermost scopes (a unit's interface is one: a name bound in none is in
  // no unit's), whether it is a member of the root class, and a listed unit's declaration.
  struct NameInfo {
    uint32_t Bound = 0;
    uint32_t Outer = 0;
    int32_t Unit = -1;
    bool Root = false;
  };
  std::vector<NameInfo> Info{NameInfo{}};
  std::size_t UnitCount = 0;
  bool UnitsOutermost = true;  // every listed unit's interface is an outermost scope
  // What InUnits gave for (uses list, name), good while Epoch stands: it moves with every binding
  // made or changed in an outermost scope (in any scope once a unit's interface is not one),
  // every unit listed, every unit added to a uses list.
  struct UnitsAnswer {
    uint32_t Uses = ~uint32_t{0};
    uint32_t Name = 0;
    uint32_t Epoch = 0;
    int32_t Value = 0;
  };
  static constexpr std::size_t UnitsAnswerSlots = std::size_t{1} << 14;
  std::vector<UnitsAnswer> UnitsAnswers;  // UnitsAnswerSlots, from the first line read
  uint32_t Epoch = 1;
  // Type names TypeDecl looked up in vain, by (scope, name, qualifier), good while BodyEpoch
  // stands: it moves with every token read outside a statement body and with the first token of
  // one, as a body declares nothing (a variable's type of a unit not listed is looked up once a
  // body, not at every use of the variable).
  struct TypeMiss {
    int32_t Scope = -1;
    uint32_t Name = 0;
    uint32_t Qual = 0;
    uint32_t Epoch = 0;
  };
  static constexpr std::size_t TypeMissSlots = std::size_t{1} << 12;
  std::vector<TypeMiss> TypeMisses;  // TypeMissSlots, from the first line read
  uint32_t BodyEpoch = 1;
  // The room of the look-ups' answers, made when the run reads its first line (a run that
  // resolves nothing has none).
  void MakeRoom() {
    if (!UnitsAnswers.empty()) return;
    UnitsAnswers.resize(UnitsAnswerSlots);
    TypeMisses.resize(TypeMissSlots);
  }
  bool LastInBody = false;
  // Before each token: whether the model may have changed since the token before.
  void NextToken() {
    const FrameState& f = Frames.back();
    const bool body = !Held && f.What != Frame::Heading && (WithCollect || f.Sec == Section::Body);
    if (!body || !LastInBody) ++BodyEpoch;
    LastInBody = body;
  }
  // Whether a uses list names a unit not listed, as of the units known and the list's length.
  struct UsesState {
    std::size_t Units = SIZE_MAX;  // UnitCount
    std::size_t Length = 0;
    bool Unlisted = false;
  };
  std::vector<UsesState> UsesKnown;
  std::vector<std::vector<uint32_t>> UsesLists;
  // A deque, so that a frame in hand stays where it is while one is opened above it.
  std::deque<FrameState> Frames;
  // The table's declarations (name, line) as they are read; Finish makes Table of them.
  std::vector<std::pair<uint32_t, int32_t>> Declared;
  std::vector<Declaration> Table;
  // The questions the run's end answers, one each (WaitIndex finds them); with Keep, the kept
  // occurrence of each use waiting (the question's index, the occurrence's).
  std::vector<Pending> Waits;
  std::vector<int32_t> Answers;  // of the waits, at Finish
  HashIndex WaitIndex;
  std::vector<std::pair<uint32_t, std::size_t>> WaitKept;
  std::vector<DeclarationOccurrence> KeptList;
  uint64_t Count = 0;
  uint64_t Done = 0;
  bool Finished = false;  // Finish has answered the questions and let the model go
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

  uint32_t Intern(std::string_view s);
  std::string_view NameOf(uint32_t name) const { return {Names[name].Text, Names[name].Length}; }
  // A listed unit's declaration (a Unit), or -1.
  int32_t UnitOf(uint32_t name) const { return Info[name].Unit; }
  int32_t NewScope(int32_t parent) {
    Scopes.push_back(Scope{parent, -1, -1});
    return static_cast<int32_t>(Scopes.size() - 1);
  }
  int32_t Find(int32_t scope, uint32_t name) const {
    return Info[name].Bound == 0 ? NotFound : Bindings.Find(scope, name);
  }
  // Binds name in scope to d, unless it is bound there; gives the slot and whether it is new.
  std::pair<int32_t*, bool> Bind(int32_t scope, uint32_t name, int32_t d) {
    auto slot = Bindings.Emplace(scope, name, d);
    if (slot.second) {
      ++Info[name].Bound;
      if (Scopes[scope].Parent < 0) {
        ++Info[name].Outer;
        ++Epoch;
      } else if (!UnitsOutermost) {
        ++Epoch;  // the scope may be a listed unit's interface
      }
    }
    return slot;
  }
  int32_t NewDecl(uint32_t name, Kind what, int32_t line);
  // Declares name in scope at the line being read; a second declaration of the name there
  // leaves its uses unresolved.
  int32_t Declare(int32_t scope, uint32_t name, Kind what, bool toTable = true);

  // ---- types

  int Nesting = 0;  // TypeDecl's, which a class's ancestors may take through the scopes again
  int32_t TypeDecl(TypeRef& ref);
  // The type ref stands for, its aliases followed; ResolveKept keeps what it finds in the ref.
  int32_t Resolve(TypeRef ref) { return ResolveKept(ref); }
  int32_t ResolveKept(TypeRef& ref);
  bool Deref(bool valid, TypeRef& t);
  bool Element(bool valid, TypeRef& t);
  // name among the members of type t and its ancestors.
  int32_t Member(TypeRef t, uint32_t name);
  bool NamesUnlisted(int32_t uses);
  int32_t InUnits(int32_t uses, uint32_t name);
  // name seen from scope: its own names, a method's class, the enclosing scopes, the units.
  int32_t LookupFrom(int32_t scope, uint32_t name, bool units = true);
  int32_t Lookup(uint32_t name);

  // What the run's end no longer needs: the declarations, scopes, bindings, frames, questions.
  void Release();

  // ---- frames

  FrameState& Top() { return Frames.back(); }
  int32_t ValueScope();
  FrameState* UnitFrame();
  int32_t UsesList();
  void StartRoot();

  // ---- what the occurrences give

  int64_t Note(uint8_t token, uint32_t name, int32_t value);
  // The value a use of d gives: its line; a unit's name, its heading's when it is listed.
  int32_t ValueOf(int32_t d);
  void Wait(uint8_t token, uint32_t name, uint8_t what, int32_t where, int32_t fallback);
  void NoteDeclares(uint8_t token, uint32_t name) { Note(token, name, -LineNo); }
  // The designator's type after the declaration d.
  void SetCur(int32_t d);
  // A use of name: after a dot a member of what stands before it, else by the scopes.
  void Use(uint8_t token, uint32_t name);

  // ---- the held identifier

  void Hold(uint8_t token, uint32_t name);
  // Gives the held identifier its value (0: unresolved) and lets it go.
  void Settle(int32_t value);
  void DropEmptySlots();

  // ---- declarations being read

  Kind GroupKind(const FrameState& f) const {
    return f.Sec == Section::Type ? Kind::Type : Kind::Value;
  }
  void StartType(FrameState& f) {
    f.T = TypeBuild{};
    f.Ph = Phase::InType;
  }
  TypeRef MadeType(FrameState& f);
  // The names of the declaration read get the type read.
  void FinishGroup(FrameState& f);

  bool IsDirective(uint32_t name) const {
    return std::find(DirectiveIds.begin(), DirectiveIds.end(), name) != DirectiveIds.end();
  }

  // A routine heading begins (PROCEDURE, FUNCTION, ...) in frame f.
  void StartHeading(bool function, bool procedural);
  // The heading's name is known: the routine it declares, or the one whose body it begins.
  void NameRoutine(uint8_t token, uint32_t name, bool held);
  // The heading ends with the token that is no directive: the routine's frame, or none.
  void EndHeading();

  // A structured type's body begins.
  void StartRecord(FrameState& f, bool isClass, bool classWord);

  // ---- the tokens

  void Ident(uint8_t token, uint32_t name);

  void BeginClassBody(FrameState& f);

  void HeadingIdent(uint8_t token, uint32_t name);

  // The held identifier's role, told by the token after it: colon says whether it
  // declares.
  void ResolveHeld(bool colonOrDot);

  void Word(std::string_view w);

  void EndBlock(FrameState& f);
  // The withs a block's END (or UNTIL) back at depth ends, or a statement's end at depth.
  void PopWiths(int depth, bool blockEnd);
  void DecideWiths(bool block, int depth);
  void PushWith();
  bool Undecided() const { return !Withs.empty() && !Withs.back().Decided && !WithCollect; }

  void BodyWord(FrameState& f, std::string_view w);

  void Symbol(char c, char next);

  void StartDot();

  void HeadingSymbol(FrameState& h, char c, char next);

  void BodySymbol(FrameState& f, char c, char next);

  void Read(const LexedView& line);
};
