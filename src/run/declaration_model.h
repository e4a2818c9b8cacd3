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
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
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

struct Pending {
  enum : uint8_t { Plain, Qualified, UnitName, InScope, Member } What;
  int32_t Line;  // where the occurrence stands
  uint32_t Name;
  TypeRef Type;   // Member: the type whose member it is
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

}  // namespace declaration_model

// This header is the resolver's own (its files alone include it).
using namespace declaration_model;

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
  std::unordered_map<uint32_t, int32_t> Units;  // a listed unit's name: its declaration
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

  uint32_t Intern(std::string_view s);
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
