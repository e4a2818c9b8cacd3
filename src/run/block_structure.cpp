#include "run/block_structure.h"

#include "listing/xref.h"
#include "platform/cache_line.h"
#include "run/lexed_line.h"
#include "run/unit_queue.h"
#include "settings/settings.h"
#include "text/strings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// The tracker's state: the part other files read (StructureState), then the rest, which only
// this file reads. The formatting stage alone touches it.
struct TrackerState : StructureState {
  uint8_t PendingIndent = 0;
  bool InRecord = false;
  bool ElsePending = false;
  bool JustClosed = false;
  bool ProcedurePending = false;
  bool FunctionPending = false;
  int LevelCount = 0;
  LevelFrame LevelStack[MaxLevelFrames];
  // The modern dialect's: the kind of every open block (BlockKind).
  uint8_t LevelKinds[MaxLevelFrames];
  // A class, object or interface type whose first words tell whether it has a body: a forward
  // declaration ("= class;", "= class(TBase);") or a class reference ("= class of") opens
  // nothing.
  bool ClassPending = false;
  int ClassParens = 0;           // open brackets of its ancestor list
  bool ClassExternal = false;    // EXTERNAL came after the keyword
  bool AfterEquals = false;      // the last word of program text was "=" (or PACKED after it)
  bool AfterEqualsType = false;  // ... then TYPE: "= type helper for"
  bool AfterReference = false;   // ... then REFERENCE: "= reference to procedure"
  uint8_t LabelPending = 0;      // the pending level of a CASE label's statement (0 or 1)
  uint8_t LabelIfs = 0;          // IFs of that statement still without their ELSE
  bool LabelFresh = false;       // the label's colon is on the line being read
  int LabelLevel = 0;            // the open blocks where the label stands (its CASE's)
  bool ExceptElse = false;       // the ELSE being tracked is an EXCEPT block's
  bool AfterColon = false;       // the last word of program text ended in ":"
  bool AfterClassWord = false;   // the last block word was CLASS, not a type's ("class var")
  bool LooseMembers = false;     // a visibility word outside any class: a class's members
  bool RoutinesNest = false;     // in a program or a unit's implementation: routines have bodies
  uint8_t ReopenKind = 0;        // EXCEPT, FINALLY, FINALIZATION: the block to open again
  bool ReopenPending = false;
  // A routine's name, gathered over its dotted parts (TFoo.Bar) before it is entered.
  ShortString<63> RoutineName;
  bool RoutinePending = false;
  bool RoutineDot = false;
  uint8_t RoutineKind = XrefProcedure;
  int32_t RoutineLine = 0;
  String255 RoutineFile;
  // The unit of a USES clause being read: its dotted name and the path after IN.
  String255 UsesName;
  String255 UsesPath;
  bool UsesDot = false;
  bool UsesInPath = false;
  int32_t UsesLine = 0;  // the line of the name's first word
};
alignas(CacheLine) TrackerState Tracker;

}  // namespace

StructureState& Structure = Tracker;

namespace {

// The words the tracker acts on. A token is classified once per call by its length and
// bytes, instead of being compared with every keyword in turn.
enum Keyword : uint8_t {
  KwNone,
  KwSemicolon,
  KwDo,
  KwEnd,
  KwVar,
  KwUses,
  KwType,
  KwElse,
  KwCase,
  KwThen,
  KwUntil,
  KwConst,
  KwLabel,
  KwBegin,
  KwRecord,
  KwRepeat,
  KwObject,
  KwFunction,
  KwProcedure,
  KwInterface,
  KwDestructor,
  KwConstructor,
  KwImplementation,
  // The modern dialect's words, which Classify never gives.
  KwOf,
  KwIn,
  KwTry,
  KwAsm,
  KwClass,
  KwExcept,
  KwPacked,
  KwHelper,
  KwFinally,
  KwExternal,
  KwBitpacked,
  KwThreadvar,
  KwObjcclass,
  KwFinalization,
  KwObjcprotocol,
  KwObjccategory,
  KwDispinterface,
  KwResourcestring,
  KwInitialization,
  KwVisibility,  // PRIVATE, PROTECTED, PUBLIC, PUBLISHED, STRICT, AUTOMATED
  KwForward,
  KwProgram,  // PROGRAM, LIBRARY
  KwIf,
};

template <std::size_t N>
bool Is(std::string_view w, const char (&k)[N]) {
  return std::memcmp(w.data(), k, N - 1) == 0;
}

// For each first byte, the lengths of the block words that begin with it (bit n: n bytes), so
// that most tokens are told at one look that they are none.
struct KeywordLengths {
  uint16_t Of[256];
};
constexpr KeywordLengths BuildKeywordLengths(bool modern) {
  const char* const classic[] = {
      ";",         "DO",         "END",         "VAR",           "USES",     "TYPE",
      "ELSE",      "CASE",       "THEN",        "UNTIL",         "CONST",    "LABEL",
      "BEGIN",     "RECORD",     "REPEAT",      "OBJECT",        "FUNCTION", "PROCEDURE",
      "INTERFACE", "DESTRUCTOR", "CONSTRUCTOR", "IMPLEMENTATION"};
  const char* const added[] = {"OF",
                               "IN",
                               "TRY",
                               "ASM",
                               "CLASS",
                               "EXCEPT",
                               "PACKED",
                               "HELPER",
                               "FINALLY",
                               "EXTERNAL",
                               "BITPACKED",
                               "THREADVAR",
                               "OBJCCLASS",
                               "FINALIZATION",
                               "OBJCPROTOCOL",
                               "OBJCCATEGORY",
                               "DISPINTERFACE",
                               "RESOURCESTRING",
                               "INITIALIZATION",
                               "PRIVATE",
                               "PROTECTED",
                               "PUBLIC",
                               "PUBLISHED",
                               "STRICT",
                               "AUTOMATED",
                               "OTHERWISE",
                               "FORWARD",
                               "PROGRAM",
                               "LIBRARY",
                               "IF"};
  KeywordLengths t{};
  auto add = [&t](const char* w) {
    std::size_t n = 0;
    while (w[n] != '\0') ++n;
    t.Of[static_cast<unsigned char>(w[0])] |= static_cast<uint16_t>(1u << n);
  };
  for (const char* w : classic) add(w);
  if (modern)
    for (const char* w : added) add(w);
  return t;
}
constexpr KeywordLengths ClassicLengths = BuildKeywordLengths(false);
constexpr KeywordLengths ModernLengths = BuildKeywordLengths(true);

// The block word a token is, by its length and bytes, in one look. The classic dialect's words
// are compared first, in the same order in both; the modern dialect's follow (if constexpr).
template <bool Modern>
Keyword ClassifyWord(std::string_view w) {
  static_assert(sizeof("IMPLEMENTATION") - 1 < 16);
  const KeywordLengths& lengths = Modern ? ModernLengths : ClassicLengths;
  if (w.empty() || w.size() >= 16 ||
      (lengths.Of[static_cast<unsigned char>(w[0])] >> w.size() & 1u) == 0)
    return KwNone;
  switch (w.size()) {
    case 1:
      return w[0] == ';' ? KwSemicolon : KwNone;
    case 2:
      if (Is(w, "DO")) return KwDo;
      if constexpr (Modern) {
        if (Is(w, "OF")) return KwOf;
        if (Is(w, "IN")) return KwIn;
        if (Is(w, "IF")) return KwIf;
      }
      return KwNone;
    case 3:
      if (Is(w, "END")) return KwEnd;
      if (Is(w, "VAR")) return KwVar;
      if constexpr (Modern) {
        if (Is(w, "TRY")) return KwTry;
        if (Is(w, "ASM")) return KwAsm;
      }
      return KwNone;
    case 4:
      if (Is(w, "USES")) return KwUses;
      if (Is(w, "TYPE")) return KwType;
      if (Is(w, "ELSE")) return KwElse;
      if (Is(w, "CASE")) return KwCase;
      if (Is(w, "THEN")) return KwThen;
      return KwNone;
    case 5:
      if (Is(w, "UNTIL")) return KwUntil;
      if (Is(w, "CONST")) return KwConst;
      if (Is(w, "LABEL")) return KwLabel;
      if (Is(w, "BEGIN")) return KwBegin;
      if constexpr (Modern) {
        if (Is(w, "CLASS")) return KwClass;
      }
      return KwNone;
    case 6:
      if (Is(w, "RECORD")) return KwRecord;
      if (Is(w, "REPEAT")) return KwRepeat;
      if (Is(w, "OBJECT")) return KwObject;
      if constexpr (Modern) {
        if (Is(w, "EXCEPT")) return KwExcept;
        if (Is(w, "PACKED")) return KwPacked;
        if (Is(w, "HELPER")) return KwHelper;
        if (Is(w, "PUBLIC") || Is(w, "STRICT")) return KwVisibility;
      }
      return KwNone;
    case 7:
      if constexpr (Modern) {
        if (Is(w, "FINALLY")) return KwFinally;
        if (Is(w, "PRIVATE")) return KwVisibility;
        if (Is(w, "FORWARD")) return KwForward;
        if (Is(w, "PROGRAM") || Is(w, "LIBRARY")) return KwProgram;
      }
      return KwNone;
    case 8:
      if (Is(w, "FUNCTION")) return KwFunction;
      if constexpr (Modern) {
        if (Is(w, "EXTERNAL")) return KwExternal;
      }
      return KwNone;
    case 9:
      if (Is(w, "PROCEDURE")) return KwProcedure;
      if (Is(w, "INTERFACE")) return KwInterface;
      if constexpr (Modern) {
        if (Is(w, "BITPACKED")) return KwBitpacked;
        if (Is(w, "THREADVAR")) return KwThreadvar;
        if (Is(w, "OBJCCLASS")) return KwObjcclass;
        if (Is(w, "PROTECTED") || Is(w, "PUBLISHED") || Is(w, "AUTOMATED")) return KwVisibility;
        if (Is(w, "OTHERWISE")) return KwElse;  // a CASE's other branch, as ELSE
      }
      return KwNone;
    case 10:
      return Is(w, "DESTRUCTOR") ? KwDestructor : KwNone;
    case 11:
      return Is(w, "CONSTRUCTOR") ? KwConstructor : KwNone;
    case 12:
      if constexpr (Modern) {
        if (Is(w, "FINALIZATION")) return KwFinalization;
        if (Is(w, "OBJCPROTOCOL")) return KwObjcprotocol;
        if (Is(w, "OBJCCATEGORY")) return KwObjccategory;
      }
      return KwNone;
    case 13:
      if constexpr (Modern) {
        if (Is(w, "DISPINTERFACE")) return KwDispinterface;
      }
      return KwNone;
    case 14:
      if (Is(w, "IMPLEMENTATION")) return KwImplementation;
      if constexpr (Modern) {
        if (Is(w, "RESOURCESTRING")) return KwResourcestring;
        if (Is(w, "INITIALIZATION")) return KwInitialization;
      }
      return KwNone;
    default:
      return KwNone;
  }
}

Keyword Classify(std::string_view w) { return ClassifyWord<false>(w); }
Keyword ClassifyModern(std::string_view w) { return ClassifyWord<true>(w); }

// Closing a block restores the state in force when it opened; an empty stack gives 0 and 0.
void PopLevel() {
  if (Tracker.LevelCount == 0) {
    Tracker.BlockLevel = 0;
    Tracker.PendingIndent = 0;
    return;
  }
  --Tracker.LevelCount;
  Tracker.BlockLevel = Tracker.LevelStack[Tracker.LevelCount].BlockLevel;
  Tracker.PendingIndent = Tracker.LevelStack[Tracker.LevelCount].PendingIndent;
}

int Depth() { return Tracker.BlockLevel + Tracker.PendingIndent; }

// What a word that stands for a statement block (BEGIN) or ELSE, and the semicolon, do to the
// pending indents before the word's text.
inline void PendingBefore(Keyword k, bool block) {
  if (!Tracker.JustClosed && Tracker.PendingIndent > 0 && (block || k == KwElse)) {
    --Tracker.PendingIndent;
    Tracker.ElsePending = false;
  }
  if (k == KwSemicolon) {
    Tracker.InUses = false;
    Tracker.ElsePending = false;
    Tracker.PendingIndent = 0;
  }
}

}  // namespace

int LevelDepth() { return Tracker.LevelCount; }

void ResetStructure() {
  Tracker.BlockLevel = 0;
  Tracker.PendingIndent = 0;
  Tracker.InDeclarations = false;
  Tracker.InRecord = false;
  Tracker.ElsePending = false;
  Tracker.InUses = false;
  Tracker.JustClosed = false;
  Tracker.ProcedurePending = false;
  Tracker.FunctionPending = false;
  Tracker.LevelCount = 0;
  ResetModernStructure();
}

TrackedWord TrackWord(std::string_view word) { return TrackedWord{word, Classify(word)}; }

void StructureBeforeText(std::string_view w, int32_t lineNo, std::string_view fileName) {
  StructureBeforeText(TrackWord(w), lineNo, fileName);
}
void StructureAfterText(std::string_view w) { StructureAfterText(TrackWord(w)); }
void StructureTokenDone(std::string_view w) { StructureTokenDone(TrackWord(w)); }

void StructureBeforeText(const TrackedWord& word, int32_t lineNo, std::string_view fileName) {
  const std::string_view w = word.Text;
  const auto k = static_cast<Keyword>(word.Keyword);
  // Most tokens are no keyword, outside a USES clause and a routine heading: nothing to do.
  if (k == KwNone && !Tracker.InUses && !Tracker.ProcedurePending && !Tracker.FunctionPending)
    return;
  if (Tracker.InUses) AddUnit(w, fileName, lineNo);
  if (k == KwUses) Tracker.InUses = true;
  if ((Tracker.ProcedurePending || Tracker.FunctionPending) && !w.empty() && IsLetter(w[0]) &&
      w.find('(') == std::string_view::npos) {
    AddXrefEntry(Tracker.ProcedurePending ? XrefProcedure : XrefFunction, w, fileName, lineNo);
    if (Tracker.ProcedurePending)
      Tracker.ProcedurePending = false;
    else
      Tracker.FunctionPending = false;
  }
  if (k == KwProcedure)
    Tracker.ProcedurePending = true;
  else if (k == KwFunction)
    Tracker.FunctionPending = true;
  if (k == KwEnd) {
    Tracker.InRecord = false;
    PopLevel();
    Tracker.JustClosed = true;
  }
  if (k == KwUntil && Tracker.BlockLevel > 0) PopLevel();
  if (!Tracker.InRecord) {
    switch (k) {
      case KwConst:
      case KwType:
      case KwVar:
      case KwLabel:
      case KwProcedure:
      case KwFunction:
      case KwBegin:
      case KwInterface:
      case KwImplementation:
      case KwConstructor:
      case KwDestructor:
        Tracker.InDeclarations = false;
        break;
      default:
        break;
    }
  }
  PendingBefore(k, k == KwBegin);
}

void StructureAfterText(const TrackedWord& word) {
  const auto k = static_cast<Keyword>(word.Keyword);
  if (k == KwNone) return;
  if (k == KwConst || k == KwType || k == KwVar || k == KwLabel) Tracker.InDeclarations = true;
  if (!Tracker.InRecord &&
      (k == KwBegin || k == KwCase || k == KwRecord || k == KwRepeat || k == KwObject)) {
    if (Depth() >= 255 || Tracker.LevelCount == MaxLevelFrames) return;  // too deep: not opened
    if (k == KwRecord || k == KwObject) Tracker.InRecord = true;
    Tracker.LevelStack[Tracker.LevelCount++] =
        LevelFrame{Tracker.BlockLevel, Tracker.PendingIndent};
    Tracker.BlockLevel = static_cast<uint8_t>(Depth() + 1);
    Tracker.PendingIndent = 0;
  } else if (!Tracker.ElsePending && (k == KwThen || k == KwDo || k == KwElse)) {
    if (k == KwElse) Tracker.ElsePending = true;
    if (Depth() < 255) ++Tracker.PendingIndent;
  }
}

void StructureTokenDone(const TrackedWord& word) {
  if (Tracker.JustClosed && word.Keyword != KwEnd) Tracker.JustClosed = false;
}

bool TrackClassicTokens(std::size_t count, const uint8_t* lengths, const uint8_t* flags,
                        const char* upper, int32_t lineNo, std::string_view fileName,
                        PrefixState& state) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t n = lengths[i];
    const bool program = (flags[i] & TokenIsText) == 0;
    TrackedWord tracked{std::string_view(), KwNone};  // comment and string text: no word
    if (program) tracked = TrackWord(std::string_view(upper + at, n));
    at += n;
    // Most tokens: no block word, outside a USES clause and a routine heading, where the three
    // steps only end what END left (JustClosed).
    if (tracked.Keyword == KwNone && !Tracker.InUses && !Tracker.ProcedurePending &&
        !Tracker.FunctionPending) {
      if (i == 0) state = CurrentPrefixState();
      Tracker.JustClosed = false;
      continue;
    }
    if (program) StructureBeforeText(tracked, lineNo, fileName);
    if (i == 0) state = CurrentPrefixState();
    if (program) StructureAfterText(tracked);
    StructureTokenDone(tracked);
  }
  return count != 0;
}

// The modern dialect's tracker. It keeps the classic state and adds the kind of every open block,
// so that END, UNTIL, EXCEPT and FINALLY act on the block they belong to.
namespace {

enum BlockKind : uint8_t {
  BlockPlain,
  BlockRepeat,
  BlockRecord,
  BlockClass,
  BlockTry,
  BlockAsm,
  BlockInit,
  BlockCase,
  BlockExcept,
  // A routine with a body: its heading and declaration part, then (BlockRoutineBody) from the
  // BEGIN or ASM of its body to that body's END. A top-level routine's adds no level, a nested
  // routine's one.
  BlockRoutine,
  BlockRoutineBody,
};

bool TopIs(uint8_t kind) {
  return Tracker.LevelCount > 0 && Tracker.LevelKinds[Tracker.LevelCount - 1] == kind;
}

// The innermost block holds statements: BEGIN, CASE, REPEAT, TRY, INITIALIZATION.
bool InStatements() {
  if (Tracker.LevelCount == 0) return false;
  const uint8_t kind = Tracker.LevelKinds[Tracker.LevelCount - 1];
  return kind == BlockPlain || kind == BlockRepeat || kind == BlockTry || kind == BlockInit ||
         kind == BlockCase || kind == BlockExcept;
}

// Tracker.InRecord stands for the innermost block being a record or a class type.
void KindsChanged() { Tracker.InRecord = TopIs(BlockRecord) || TopIs(BlockClass); }

void OpenModern(uint8_t kind) {
  if (Depth() >= 255 || Tracker.LevelCount == MaxLevelFrames) return;  // too deep: not opened
  Tracker.LevelKinds[Tracker.LevelCount] = kind;
  Tracker.LevelStack[Tracker.LevelCount++] = LevelFrame{Tracker.BlockLevel, Tracker.PendingIndent};
  Tracker.BlockLevel = static_cast<uint8_t>(Depth() + 1);
  Tracker.PendingIndent = 0;
  KindsChanged();
}

// A frame of kind that adds no level.
void OpenLevelless(uint8_t kind) {
  if (Tracker.LevelCount == MaxLevelFrames) return;
  Tracker.LevelKinds[Tracker.LevelCount] = kind;
  Tracker.LevelStack[Tracker.LevelCount++] = LevelFrame{Tracker.BlockLevel, Tracker.PendingIndent};
  Tracker.BlockLevel = static_cast<uint8_t>(Depth());
  Tracker.PendingIndent = 0;
  KindsChanged();
}

bool TopIsRoutine() { return TopIs(BlockRoutine) || TopIs(BlockRoutineBody); }

void CloseModern() {
  PopLevel();
  KindsChanged();
}

bool IsBlank(std::string_view w) {
  for (char c : w)
    if (static_cast<unsigned char>(c) > ' ') return false;
  return true;
}

// The text of a symbol run without its blanks at either end.
std::string_view Trimmed(std::string_view w) {
  while (!w.empty() && static_cast<unsigned char>(w.front()) <= ' ') w.remove_prefix(1);
  while (!w.empty() && static_cast<unsigned char>(w.back()) <= ' ') w.remove_suffix(1);
  return w;
}

bool EndsInEquals(std::string_view w) {
  w = Trimmed(w);
  if (w.empty() || w.back() != '=') return false;
  if (w.size() == 1) return true;
  const char before = w[w.size() - 2];
  return before != ':' && before != '<' && before != '>';
}

void EnterRoutine() {
  if (!Tracker.RoutinePending) return;
  Tracker.RoutinePending = false;
  AddXrefEntry(Tracker.RoutineKind, Tracker.RoutineName.View(), Tracker.RoutineFile.View(),
               Tracker.RoutineLine);
}

void FinishUsesItem(std::string_view fileName) {
  if (!Tracker.UsesName.Empty())
    AddModernUnit(Tracker.UsesName.View(), Tracker.UsesPath.View(), fileName, Tracker.UsesLine);
  Tracker.UsesName.Clear();
  Tracker.UsesPath.Clear();
  Tracker.UsesDot = false;
  Tracker.UsesInPath = false;
}

// A word of a USES clause: dotted names, "IN 'path'", and the commas and the semicolon that end
// an item.
void UsesWord(std::string_view w, Keyword k, std::string_view fileName, int32_t lineNo) {
  if (k == KwIn) {
    Tracker.UsesInPath = true;
  } else if (IsLetter(w[0]) || w[0] == '_') {
    if (Tracker.UsesName.Empty()) Tracker.UsesLine = lineNo;
    if (Tracker.UsesName.Empty() || Tracker.UsesDot) Tracker.UsesName.Append(w);
    Tracker.UsesDot = false;
  } else if (k == KwSemicolon || w.find(',') != std::string_view::npos) {
    FinishUsesItem(fileName);
  } else if (Trimmed(w) == ".") {
    Tracker.UsesName.Append('.');
    Tracker.UsesDot = true;
  }
}

// The nesting a conditional's branches start from and go on from: the open blocks and what
// the tracker knows of the declaration or statement it is in. The names being gathered (a
// routine's, a unit's) go on across the branches.
struct NestingSnapshot {
  uint8_t BlockLevel;
  uint8_t PendingIndent;
  bool InDeclarations;
  bool InUses;
  bool InRecord;
  bool ElsePending;
  bool JustClosed;
  bool ClassPending;
  bool ClassExternal;
  bool AfterEquals;
  bool AfterEqualsType;
  bool ReopenPending;
  uint8_t LabelPending;
  uint8_t LabelIfs;
  int LabelLevel;
  uint8_t ReopenKind;
  int ClassParens;
  int LevelCount;
  LevelFrame LevelStack[MaxLevelFrames];
  uint8_t LevelKinds[MaxLevelFrames];
};

// The nesting from one to the other (the tracker and a snapshot have the same fields).
template <class From, class To>
void CopyNesting(const From& from, To& to) {
  to.BlockLevel = from.BlockLevel;
  to.PendingIndent = from.PendingIndent;
  to.InDeclarations = from.InDeclarations;
  to.InUses = from.InUses;
  to.InRecord = from.InRecord;
  to.ElsePending = from.ElsePending;
  to.JustClosed = from.JustClosed;
  to.ClassPending = from.ClassPending;
  to.ClassExternal = from.ClassExternal;
  to.AfterEquals = from.AfterEquals;
  to.AfterEqualsType = from.AfterEqualsType;
  to.ReopenPending = from.ReopenPending;
  to.LabelPending = from.LabelPending;
  to.LabelIfs = from.LabelIfs;
  to.LabelLevel = from.LabelLevel;
  to.ReopenKind = from.ReopenKind;
  to.ClassParens = from.ClassParens;
  to.LevelCount = from.LevelCount;
  const auto n = static_cast<std::size_t>(from.LevelCount);
  std::memcpy(to.LevelStack, from.LevelStack, n * sizeof(LevelFrame));
  std::memcpy(to.LevelKinds, from.LevelKinds, n);
}

void TakeSnapshot(NestingSnapshot& s) { CopyNesting(Tracker, s); }
void RestoreSnapshot(const NestingSnapshot& s) { CopyNesting(s, Tracker); }

// The open conditionals, innermost last: the state at {$if...} and, once an {$else} has come,
// the state the first branch ended in. Those nested deeper than the stack holds are counted
// and otherwise left alone.
constexpr int MaxConditionals = 16;
struct ConditionalFrame {
  NestingSnapshot AtIf;
  NestingSnapshot AfterFirst;
  bool ElseSeen;
};
struct ConditionalStack {
  int Count = 0;
  int Deeper = 0;
  ConditionalFrame Frames[MaxConditionals];
};
ConditionalStack Conditionals;

enum DirectiveKind : uint8_t { DirectiveOther, DirectiveIf, DirectiveElse, DirectiveEnd };

// What a directive's comment does to a conditional, by the name behind its "$".
DirectiveKind ClassifyDirective(std::string_view token) {
  std::size_t i = token.find('$');
  if (i == std::string_view::npos) return DirectiveOther;
  ++i;
  ShortString<8> name;
  while (i < token.size() && IsLetter(token[i]) && name.Length() < name.Capacity)
    name.Append(UpCase(token[i++]));
  if (i < token.size() && IsLetter(token[i])) return DirectiveOther;  // longer than any of them
  const std::string_view w = name.View();
  if (w == "IF" || w == "IFDEF" || w == "IFNDEF" || w == "IFOPT") return DirectiveIf;
  if (w == "ELSE" || w == "ELSEIF") return DirectiveElse;
  if (w == "ENDIF" || w == "IFEND") return DirectiveEnd;
  return DirectiveOther;
}

}  // namespace

void ModernDirective(std::string_view token) {
  switch (ClassifyDirective(token)) {
    case DirectiveIf:
      if (Conditionals.Count == MaxConditionals) {
        ++Conditionals.Deeper;
        return;
      }
      TakeSnapshot(Conditionals.Frames[Conditionals.Count].AtIf);
      Conditionals.Frames[Conditionals.Count++].ElseSeen = false;
      return;
    case DirectiveElse: {
      if (Conditionals.Deeper > 0 || Conditionals.Count == 0) return;
      ConditionalFrame& f = Conditionals.Frames[Conditionals.Count - 1];
      if (!f.ElseSeen) TakeSnapshot(f.AfterFirst);
      f.ElseSeen = true;
      RestoreSnapshot(f.AtIf);
      return;
    }
    case DirectiveEnd:
      if (Conditionals.Deeper > 0) {
        --Conditionals.Deeper;
        return;
      }
      if (Conditionals.Count == 0) return;
      --Conditionals.Count;
      if (Conditionals.Frames[Conditionals.Count].ElseSeen)
        RestoreSnapshot(Conditionals.Frames[Conditionals.Count].AfterFirst);
      return;
    case DirectiveOther:
      return;
  }
}

void ResetModernStructure() {
  Conditionals.Count = 0;
  Conditionals.Deeper = 0;
  Tracker.ClassPending = false;
  Tracker.ClassParens = 0;
  Tracker.ClassExternal = false;
  Tracker.AfterEquals = false;
  Tracker.AfterEqualsType = false;
  Tracker.AfterReference = false;
  Tracker.LabelPending = 0;
  Tracker.LabelIfs = 0;
  Tracker.LabelFresh = false;
  Tracker.LabelLevel = 0;
  Tracker.AfterColon = false;
  Tracker.AfterClassWord = false;
  Tracker.LooseMembers = false;
  Tracker.RoutinesNest = false;
  Tracker.ReopenPending = false;
  Tracker.RoutinePending = false;
  Tracker.RoutineDot = false;
  Tracker.UsesName.Clear();
  Tracker.UsesPath.Clear();
  Tracker.UsesDot = false;
  Tracker.UsesInPath = false;
}

TrackedWord TrackModernWord(std::string_view word) {
  return TrackedWord{word, ClassifyModern(word)};
}

void ModernStringToken(std::string_view token) {
  // Only the path of "uses X in 'path'" is looked at.
  if (!Tracker.InUses || !Tracker.UsesInPath || token.size() < 2 || token[0] != '\'') return;
  token.remove_prefix(1);
  if (!token.empty() && token.back() == '\'') token.remove_suffix(1);
  Tracker.UsesPath.Assign(token);
  UpperCaseStr(Tracker.UsesPath);  // names the run holds are in capitals
}

namespace {

// What a word does to the statement of a CASE label, before the word's text: its CASE closed
// ends it; an ELSE (or OTHERWISE) that no IF of it is waiting for is the CASE's own and ends it
// too, standing where the labels stand; a block opened on the label's own line is its
// statement, which the block's lines show one level in, as without the label.
void LabelBefore(Keyword k) {
  if (Tracker.LabelPending == 0) return;
  if (Tracker.LevelCount < Tracker.LabelLevel) {
    Tracker.LabelPending = 0;
    return;
  }
  if (Tracker.LevelCount != Tracker.LabelLevel) return;
  switch (k) {
    case KwIf:
      if (Tracker.LabelIfs < 255) ++Tracker.LabelIfs;
      return;
    case KwElse:
      if (Tracker.LabelIfs > 0) {
        --Tracker.LabelIfs;
        return;
      }
      Tracker.LabelPending = 0;
      Tracker.PendingIndent = 0;
      Tracker.ElsePending = false;
      return;
    case KwBegin:
    case KwTry:
    case KwAsm:
    case KwCase:
    case KwRepeat:
      if (!Tracker.LabelFresh) return;
      Tracker.LabelPending = 0;
      if (Tracker.PendingIndent > 0) --Tracker.PendingIndent;
      return;
    default:
      return;
  }
}

}  // namespace

void ModernBeforeText(const TrackedWord& word, int32_t lineNo, std::string_view fileName) {
  const std::string_view w = word.Text;
  const auto k = static_cast<Keyword>(word.Keyword);
  // Most tokens are no keyword, outside the clauses and declarations that look at every word.
  if (k == KwNone && !Tracker.InUses && !Tracker.RoutinePending && !Tracker.ProcedurePending &&
      !Tracker.FunctionPending && !Tracker.ClassPending)
    return;
  if (w.empty() || (k == KwNone && IsBlank(w))) return;
  // Assembler text: only its END counts.
  if (TopIs(BlockAsm)) {
    if (k == KwEnd) {
      CloseModern();
      Tracker.JustClosed = true;
    }
    return;
  }
  if (Tracker.InUses) UsesWord(w, k, fileName, lineNo);
  if (k == KwUses) {
    Tracker.InUses = true;
    FinishUsesItem(fileName);
  }
  // A routine's name: the first word after PROCEDURE or FUNCTION, and ".Name" after it.
  if (Tracker.RoutinePending) {
    if (Tracker.RoutineDot && (IsLetter(w[0]) || w[0] == '_')) {
      Tracker.RoutineName.Append('.');
      Tracker.RoutineName.Append(w);
      Tracker.RoutineDot = false;
    } else if (!Tracker.RoutineDot && Trimmed(w) == ".") {
      Tracker.RoutineDot = true;
    } else {
      EnterRoutine();
    }
  } else if (Tracker.ProcedurePending || Tracker.FunctionPending) {
    // A procedural type ("procedure(x: integer)") has no name.
    if (IsLetter(w[0]) || w[0] == '_') {
      Tracker.RoutinePending = true;
      Tracker.RoutineDot = false;
      Tracker.RoutineKind = Tracker.ProcedurePending ? XrefProcedure : XrefFunction;
      Tracker.RoutineName.Assign(w);
      Tracker.RoutineLine = lineNo;
      Tracker.RoutineFile.Assign(fileName);
    }
    Tracker.ProcedurePending = false;
    Tracker.FunctionPending = false;
  }
  // "= procedure(...)" is a procedural type: no routine, and the type section goes on; so is
  // ": procedure" (a variable's or a parameter's type).
  const bool routineType =
      (k == KwProcedure || k == KwFunction) && (Tracker.AfterEquals || Tracker.AfterColon);
  if (k == KwProcedure && !routineType)
    Tracker.ProcedurePending = true;
  else if (k == KwFunction && !routineType)
    Tracker.FunctionPending = true;
  // The word after a class type's keyword and its ancestors tells whether it has a body.
  if (Tracker.ClassPending) {
    if (Tracker.ClassParens > 0 || Trimmed(w).front() == '(') {
      for (char c : w) Tracker.ClassParens += c == '(' ? 1 : (c == ')' ? -1 : 0);
      if (Tracker.ClassParens < 0) Tracker.ClassParens = 0;
    } else if (k == KwSemicolon || k == KwOf) {
      Tracker.ClassPending = false;
    } else if (k == KwExternal) {
      Tracker.ClassExternal = true;  // "objcclass external name 'X';" is a forward declaration too
    } else if (!(Tracker.ClassExternal && w == "NAME")) {
      Tracker.ClassPending = false;
      OpenModern(BlockClass);
    }
  }
  // A routine's heading where routines have bodies (a program, a unit's implementation): in
  // another's declaration part it is nested, and it and its body stand one level deeper.
  if ((k == KwProcedure || k == KwFunction || k == KwConstructor || k == KwDestructor) &&
      !routineType && Tracker.RoutinesNest && !Tracker.InRecord && !InStatements()) {
    if (TopIs(BlockRoutine))
      OpenModern(BlockRoutine);
    else
      OpenLevelless(BlockRoutine);
  }
  // Past the routines: frames a heading without a body may have left.
  if (k == KwImplementation || k == KwInitialization || k == KwFinalization)
    while (TopIsRoutine()) CloseModern();
  const bool typeInterface = k == KwInterface && Tracker.AfterEquals;
  if (k == KwEnd) {
    CloseModern();
    Tracker.JustClosed = true;
    Tracker.ElsePending = false;  // an ELSE inside the block closed is done with
  }
  if (k == KwUntil && TopIs(BlockRepeat)) CloseModern();
  // EXCEPT and FINALLY stand where their TRY stands; FINALIZATION where INITIALIZATION does.
  if (((k == KwExcept || k == KwFinally) && TopIs(BlockTry)) ||
      (k == KwFinalization && TopIs(BlockInit))) {
    Tracker.ReopenKind = k == KwExcept ? static_cast<uint8_t>(BlockExcept)
                                       : Tracker.LevelKinds[Tracker.LevelCount - 1];
    CloseModern();
    Tracker.ReopenPending = true;
  }
  if (!Tracker.InRecord) {
    switch (k) {
      case KwInterface:
        if (typeInterface) break;
        [[fallthrough]];
      case KwProcedure:
      case KwFunction:
        if (routineType) break;
        [[fallthrough]];
      case KwConst:
      case KwType:
      case KwVar:
      case KwLabel:
      case KwBegin:
      case KwImplementation:
      case KwConstructor:
      case KwDestructor:
      case KwResourcestring:
      case KwThreadvar:
      case KwInitialization:
      case KwFinalization:
        Tracker.InDeclarations = false;
        break;
      default:
        break;
    }
  }
  // ELSE of an EXCEPT block, not of an IF in it.
  Tracker.ExceptElse = k == KwElse && TopIs(BlockExcept) && Tracker.PendingIndent == 0;
  LabelBefore(k);
  PendingBefore(k, k == KwBegin || k == KwTry || k == KwAsm);
  // A CASE label's level stays under a BEGIN on a line after it.
  if (Tracker.LabelPending != 0 && Tracker.LevelCount == Tracker.LabelLevel) {
    if (k == KwSemicolon)
      Tracker.LabelPending = 0;
    else if (Tracker.PendingIndent < Tracker.LabelPending)
      Tracker.PendingIndent = Tracker.LabelPending;
  }
}

void ModernAfterText(const TrackedWord& word) {
  const std::string_view w = word.Text;
  const auto k = static_cast<Keyword>(word.Keyword);
  if (w.empty()) return;
  if (k == KwNone) {
    // Only a word whose last character (blanks aside) is "=" matters; a run of blanks leaves
    // the last word as it was.
    std::size_t end = w.size();
    while (end > 0 && static_cast<unsigned char>(w[end - 1]) <= ' ') --end;
    if (end == 0) return;
    // "= reference to procedure" is a procedural type as "= procedure" is.
    if (Tracker.AfterEquals && (w == "REFERENCE" || (Tracker.AfterReference && w == "TO"))) {
      Tracker.AfterReference = w == "REFERENCE";
      return;
    }
    Tracker.AfterReference = false;
    // A CASE label's colon: what follows it, a BEGIN too, one level deeper until its semicolon.
    if (w[end - 1] == ':' && TopIs(BlockCase) && Tracker.LabelPending == 0 &&
        Tracker.PendingIndent == 0 && Depth() < 255) {
      ++Tracker.PendingIndent;
      Tracker.LabelPending = 1;
      Tracker.LabelIfs = 0;
      Tracker.LabelFresh = true;
      Tracker.LabelLevel = Tracker.LevelCount;
    }
    Tracker.AfterEquals = w[end - 1] == '=' && EndsInEquals(w.substr(0, end));
    Tracker.AfterColon = w[end - 1] == ':';
    Tracker.AfterEqualsType = false;
    return;
  }
  if (TopIs(BlockAsm)) return;
  Tracker.AfterColon = false;
  // A routine's body ends with its END; a heading followed by FORWARD or EXTERNAL has none.
  if ((k == KwEnd && TopIs(BlockRoutineBody)) ||
      ((k == KwForward || k == KwExternal) && TopIs(BlockRoutine) && !Tracker.ClassPending)) {
    CloseModern();
    return;
  }
  if ((k == KwBegin || k == KwAsm) && TopIs(BlockRoutine))
    Tracker.LevelKinds[Tracker.LevelCount - 1] = BlockRoutineBody;
  if (k == KwProgram || k == KwImplementation) Tracker.RoutinesNest = true;
  if (k == KwInterface && !Tracker.AfterEquals) Tracker.RoutinesNest = false;  // a unit's
  const bool afterEquals = Tracker.AfterEquals;
  const bool afterEqualsType = Tracker.AfterEqualsType;
  Tracker.AfterEquals = afterEquals && (k == KwPacked || k == KwBitpacked || k == KwType);
  Tracker.AfterEqualsType = afterEquals && k == KwType;
  // Among statements, VAR and CONST declare a variable in place ("var i := 0;"). Among a
  // class's members ("class var", "const" after PRIVATE in an include file that holds the
  // members without their class) they begin no declaration part.
  const bool afterClass = Tracker.AfterClassWord;
  Tracker.AfterClassWord = k == KwClass && !afterEquals;
  if (k == KwEnd || k == KwImplementation || k == KwBegin) Tracker.LooseMembers = false;
  if ((k == KwConst || k == KwType || k == KwVar || k == KwLabel || k == KwResourcestring ||
       k == KwThreadvar) &&
      !InStatements() && !afterClass && !Tracker.LooseMembers)
    Tracker.InDeclarations = true;
  if (Tracker.ReopenPending) {
    Tracker.ReopenPending = false;
    OpenModern(Tracker.ReopenKind);
    return;
  }
  switch (k) {
    case KwRecord:
      OpenModern(BlockRecord);
      return;
    case KwClass:
    case KwObject:
    case KwInterface:
    case KwDispinterface:
    case KwObjcclass:
    case KwObjcprotocol:
    case KwObjccategory:
      if (afterEquals) {
        Tracker.ClassPending = true;
        Tracker.ClassParens = 0;
        Tracker.ClassExternal = false;
      }
      return;
    case KwHelper:
      if (afterEqualsType) OpenModern(BlockClass);
      return;
    default:
      break;
  }
  if (!Tracker.InRecord) {
    switch (k) {
      case KwCase:
        // CASE in a declaration part is a word of a broken declaration, not a statement.
        if (Tracker.InDeclarations && !InStatements()) break;
        OpenModern(BlockCase);
        return;
      case KwBegin:
        OpenModern(BlockPlain);
        return;
      case KwRepeat:
        OpenModern(BlockRepeat);
        return;
      case KwTry:
        OpenModern(BlockTry);
        return;
      case KwAsm:
        OpenModern(BlockAsm);
        return;
      case KwInitialization:
      case KwFinalization:  // without INITIALIZATION; after it, reopened above
        OpenModern(BlockInit);
        return;
      default:
        break;
    }
  }
  // ELSE of an EXCEPT block stands at the EXCEPT's level (ModernFirstState), its statements one
  // deeper, as those after EXCEPT.
  if (k == KwElse && Tracker.ExceptElse) return;
  // The names of a USES clause on the lines after it stand one level deeper.
  if ((k == KwUses || (!Tracker.ElsePending && (k == KwThen || k == KwDo || k == KwElse))) &&
      Depth() < 255) {
    if (k == KwElse) Tracker.ElsePending = true;
    ++Tracker.PendingIndent;
  }
}

PrefixState ModernFirstState(const TrackedWord& word) {
  PrefixState state = CurrentPrefixState();
  // A line that begins with PRIVATE or the others outside any class: an include file that
  // holds a class's members without the class.
  if (word.Keyword == KwVisibility && !Tracker.InRecord && Tracker.LevelCount == 0)
    Tracker.LooseMembers = true;
  // PRIVATE and the others at the level of their class's heading; ELSE of an EXCEPT block at
  // the EXCEPT's.
  const bool visibility = word.Keyword == KwVisibility && Tracker.InRecord;
  const bool exceptElse = word.Keyword == KwElse && Tracker.ExceptElse;
  if ((visibility || exceptElse) && state.Depth > 0) --state.Depth;
  return state;
}

void ModernTokenDone(const TrackedWord& word) {
  if (Tracker.JustClosed && word.Keyword != KwEnd) Tracker.JustClosed = false;
}

void ModernLineDone() {
  Tracker.LabelFresh = false;
  EnterRoutine();
}

PrefixState CurrentPrefixState() {
  return PrefixState{static_cast<uint16_t>(Depth()), Tracker.InDeclarations};
}
