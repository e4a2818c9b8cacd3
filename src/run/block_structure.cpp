#include "run/block_structure.h"

#include "listing/xref.h"
#include "platform/cache_line.h"
#include "run/line_formatter.h"
#include "run/unit_queue.h"
#include "settings/settings.h"
#include "text/strings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

alignas(CacheLine) uint8_t BlockLevel = 0;
alignas(CacheLine) bool InDeclarations = false;
alignas(CacheLine) bool InUses = false;

namespace {

// The rest of the tracker's state, which only this file reads.
alignas(CacheLine) uint8_t PendingIndent = 0;
alignas(CacheLine) bool InRecord = false;
alignas(CacheLine) bool ElsePending = false;
alignas(CacheLine) bool JustClosed = false;
alignas(CacheLine) bool ProcedurePending = false;
alignas(CacheLine) bool FunctionPending = false;

alignas(CacheLine) LevelFrame LevelStack[MaxLevelFrames];
alignas(CacheLine) int LevelCount = 0;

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
};

template <std::size_t N>
bool Is(std::string_view w, const char (&k)[N]) {
  return std::memcmp(w.data(), k, N - 1) == 0;
}

// The block word a token is, by its length and bytes, in one look. The classic dialect's words
// are compared first, in the same order in both; the modern dialect's follow (if constexpr).
template <bool Modern>
Keyword ClassifyWord(std::string_view w) {
  switch (w.size()) {
    case 1:
      return w[0] == ';' ? KwSemicolon : KwNone;
    case 2:
      if (Is(w, "DO")) return KwDo;
      if constexpr (Modern) {
        if (Is(w, "OF")) return KwOf;
        if (Is(w, "IN")) return KwIn;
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
      }
      return KwNone;
    case 7:
      if constexpr (Modern) {
        if (Is(w, "FINALLY")) return KwFinally;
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
  if (LevelCount == 0) {
    BlockLevel = 0;
    PendingIndent = 0;
    return;
  }
  --LevelCount;
  BlockLevel = LevelStack[LevelCount].BlockLevel;
  PendingIndent = LevelStack[LevelCount].PendingIndent;
}

int Depth() { return BlockLevel + PendingIndent; }

// What a word that stands for a statement block (BEGIN) or ELSE, and the semicolon, do to the
// pending indents before the word's text.
inline void PendingBefore(Keyword k, bool block) {
  if (!JustClosed && PendingIndent > 0 && (block || k == KwElse)) {
    --PendingIndent;
    ElsePending = false;
  }
  if (k == KwSemicolon) {
    InUses = false;
    ElsePending = false;
    PendingIndent = 0;
  }
}

}  // namespace

int LevelDepth() { return LevelCount; }

void ResetStructure() {
  BlockLevel = 0;
  PendingIndent = 0;
  InDeclarations = false;
  InRecord = false;
  ElsePending = false;
  InUses = false;
  JustClosed = false;
  ProcedurePending = false;
  FunctionPending = false;
  LevelCount = 0;
  ResetModernStructure();
  ResetLineFormatter();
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
  if (k == KwNone && !InUses && !ProcedurePending && !FunctionPending) return;
  if (InUses) AddUnit(w);
  if (k == KwUses) InUses = true;
  if ((ProcedurePending || FunctionPending) && !w.empty() && IsLetter(w[0]) &&
      w.find('(') == std::string_view::npos) {
    AddXrefEntry(ProcedurePending ? XrefProcedure : XrefFunction, w, fileName, lineNo);
    if (ProcedurePending)
      ProcedurePending = false;
    else
      FunctionPending = false;
  }
  if (k == KwProcedure)
    ProcedurePending = true;
  else if (k == KwFunction)
    FunctionPending = true;
  if (k == KwEnd) {
    InRecord = false;
    PopLevel();
    JustClosed = true;
  }
  if (k == KwUntil && BlockLevel > 0) PopLevel();
  if (!InRecord) {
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
        InDeclarations = false;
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
  if (k == KwConst || k == KwType || k == KwVar || k == KwLabel) InDeclarations = true;
  if (!InRecord &&
      (k == KwBegin || k == KwCase || k == KwRecord || k == KwRepeat || k == KwObject)) {
    if (Depth() >= 255 || LevelCount == MaxLevelFrames) return;  // too deep: not opened
    if (k == KwRecord || k == KwObject) InRecord = true;
    LevelStack[LevelCount++] = LevelFrame{BlockLevel, PendingIndent};
    BlockLevel = static_cast<uint8_t>(Depth() + 1);
    PendingIndent = 0;
  } else if (!ElsePending && (k == KwThen || k == KwDo || k == KwElse)) {
    if (k == KwElse) ElsePending = true;
    if (Depth() < 255) ++PendingIndent;
  }
}

void StructureTokenDone(const TrackedWord& word) {
  if (JustClosed && word.Keyword != KwEnd) JustClosed = false;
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
  BlockInit
};

alignas(CacheLine) uint8_t LevelKinds[MaxLevelFrames];
// A class, object or interface type whose first words tell whether it has a body: a forward
// declaration ("= class;", "= class(TBase);") or a class reference ("= class of") opens nothing.
alignas(CacheLine) bool ClassPending = false;
int ClassParens = 0;              // open brackets of its ancestor list
bool ClassExternal = false;       // EXTERNAL came after the keyword
bool AfterEquals = false;         // the last word of program text was "=" (or PACKED after it)
bool AfterEqualsType = false;     // ... then TYPE: "= type helper for"
uint8_t ReopenKind = BlockPlain;  // EXCEPT, FINALLY, FINALIZATION: the block to open again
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

bool TopIs(uint8_t kind) { return LevelCount > 0 && LevelKinds[LevelCount - 1] == kind; }

// The innermost block holds statements: BEGIN, CASE, REPEAT, TRY, INITIALIZATION.
bool InStatements() {
  if (LevelCount == 0) return false;
  const uint8_t kind = LevelKinds[LevelCount - 1];
  return kind == BlockPlain || kind == BlockRepeat || kind == BlockTry || kind == BlockInit;
}

// InRecord stands for the innermost block being a record or a class type.
void KindsChanged() { InRecord = TopIs(BlockRecord) || TopIs(BlockClass); }

void OpenModern(uint8_t kind) {
  if (Depth() >= 255 || LevelCount == MaxLevelFrames) return;  // too deep: not opened
  LevelKinds[LevelCount] = kind;
  LevelStack[LevelCount++] = LevelFrame{BlockLevel, PendingIndent};
  BlockLevel = static_cast<uint8_t>(Depth() + 1);
  PendingIndent = 0;
  KindsChanged();
}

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
  if (!RoutinePending) return;
  RoutinePending = false;
  AddXrefEntry(RoutineKind, RoutineName.View(), RoutineFile.View(), RoutineLine);
}

void FinishUsesItem(std::string_view fileName) {
  if (!UsesName.Empty()) AddModernUnit(UsesName.View(), UsesPath.View(), fileName);
  UsesName.Clear();
  UsesPath.Clear();
  UsesDot = false;
  UsesInPath = false;
}

// A word of a USES clause: dotted names, "IN 'path'", and the commas and the semicolon that end
// an item.
void UsesWord(std::string_view w, Keyword k, std::string_view fileName) {
  if (k == KwIn) {
    UsesInPath = true;
  } else if (IsLetter(w[0]) || w[0] == '_') {
    if (UsesName.Empty() || UsesDot) UsesName.Append(w);
    UsesDot = false;
  } else if (k == KwSemicolon || w.find(',') != std::string_view::npos) {
    FinishUsesItem(fileName);
  } else if (Trimmed(w) == ".") {
    UsesName.Append('.');
    UsesDot = true;
  }
}

}  // namespace

void ResetModernStructure() {
  ClassPending = false;
  ClassParens = 0;
  ClassExternal = false;
  AfterEquals = false;
  AfterEqualsType = false;
  ReopenPending = false;
  RoutinePending = false;
  RoutineDot = false;
  UsesName.Clear();
  UsesPath.Clear();
  UsesDot = false;
  UsesInPath = false;
}

TrackedWord TrackModernWord(std::string_view word) {
  return TrackedWord{word, ClassifyModern(word)};
}

void ModernStringToken(std::string_view token) {
  // Only the path of "uses X in 'path'" is looked at.
  if (!InUses || !UsesInPath || token.size() < 2 || token[0] != '\'') return;
  token.remove_prefix(1);
  if (!token.empty() && token.back() == '\'') token.remove_suffix(1);
  UsesPath.Assign(token);
  UpperCaseStr(UsesPath);  // names the run holds are in capitals
}

void ModernBeforeText(const TrackedWord& word, int32_t lineNo, std::string_view fileName) {
  const std::string_view w = word.Text;
  const auto k = static_cast<Keyword>(word.Keyword);
  // Most tokens are no keyword, outside the clauses and declarations that look at every word.
  if (k == KwNone && !InUses && !RoutinePending && !ProcedurePending && !FunctionPending &&
      !ClassPending)
    return;
  if (w.empty() || (k == KwNone && IsBlank(w))) return;
  // Assembler text: only its END counts.
  if (TopIs(BlockAsm)) {
    if (k == KwEnd) {
      CloseModern();
      JustClosed = true;
    }
    return;
  }
  if (InUses) UsesWord(w, k, fileName);
  if (k == KwUses) {
    InUses = true;
    FinishUsesItem(fileName);
  }
  // A routine's name: the first word after PROCEDURE or FUNCTION, and ".Name" after it.
  if (RoutinePending) {
    if (RoutineDot && (IsLetter(w[0]) || w[0] == '_')) {
      RoutineName.Append('.');
      RoutineName.Append(w);
      RoutineDot = false;
    } else if (!RoutineDot && Trimmed(w) == ".") {
      RoutineDot = true;
    } else {
      EnterRoutine();
    }
  } else if (ProcedurePending || FunctionPending) {
    // A procedural type ("procedure(x: integer)") has no name.
    if (IsLetter(w[0]) || w[0] == '_') {
      RoutinePending = true;
      RoutineDot = false;
      RoutineKind = ProcedurePending ? XrefProcedure : XrefFunction;
      RoutineName.Assign(w);
      RoutineLine = lineNo;
      RoutineFile.Assign(fileName);
    }
    ProcedurePending = false;
    FunctionPending = false;
  }
  // "= procedure(...)" is a procedural type: no routine, and the type section goes on.
  const bool routineType = (k == KwProcedure || k == KwFunction) && AfterEquals;
  if (k == KwProcedure && !routineType)
    ProcedurePending = true;
  else if (k == KwFunction && !routineType)
    FunctionPending = true;
  // The word after a class type's keyword and its ancestors tells whether it has a body.
  if (ClassPending) {
    if (ClassParens > 0 || Trimmed(w).front() == '(') {
      for (char c : w) ClassParens += c == '(' ? 1 : (c == ')' ? -1 : 0);
      if (ClassParens < 0) ClassParens = 0;
    } else if (k == KwSemicolon || k == KwOf) {
      ClassPending = false;
    } else if (k == KwExternal) {
      ClassExternal = true;  // "objcclass external name 'X';" is a forward declaration too
    } else if (!(ClassExternal && w == "NAME")) {
      ClassPending = false;
      OpenModern(BlockClass);
    }
  }
  const bool typeInterface = k == KwInterface && AfterEquals;
  if (k == KwEnd) {
    CloseModern();
    JustClosed = true;
  }
  if (k == KwUntil && TopIs(BlockRepeat)) CloseModern();
  // EXCEPT and FINALLY stand where their TRY stands; FINALIZATION where INITIALIZATION does.
  if (((k == KwExcept || k == KwFinally) && TopIs(BlockTry)) ||
      (k == KwFinalization && TopIs(BlockInit))) {
    ReopenKind = LevelKinds[LevelCount - 1];
    CloseModern();
    ReopenPending = true;
  }
  if (!InRecord) {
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
        InDeclarations = false;
        break;
      default:
        break;
    }
  }
  PendingBefore(k, k == KwBegin || k == KwTry || k == KwAsm);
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
    AfterEquals = w[end - 1] == '=' && EndsInEquals(w.substr(0, end));
    AfterEqualsType = false;
    return;
  }
  if (TopIs(BlockAsm)) return;
  const bool afterEquals = AfterEquals;
  const bool afterEqualsType = AfterEqualsType;
  AfterEquals = afterEquals && (k == KwPacked || k == KwBitpacked || k == KwType);
  AfterEqualsType = afterEquals && k == KwType;
  // Among statements, VAR and CONST declare a variable in place ("var i := 0;").
  if ((k == KwConst || k == KwType || k == KwVar || k == KwLabel || k == KwResourcestring ||
       k == KwThreadvar) &&
      !InStatements())
    InDeclarations = true;
  if (ReopenPending) {
    ReopenPending = false;
    OpenModern(ReopenKind);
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
        ClassPending = true;
        ClassParens = 0;
        ClassExternal = false;
      }
      return;
    case KwHelper:
      if (afterEqualsType) OpenModern(BlockClass);
      return;
    default:
      break;
  }
  if (!InRecord) {
    switch (k) {
      case KwCase:
        // CASE in a declaration part is a word of a broken declaration, not a statement.
        if (InDeclarations && !InStatements()) break;
        [[fallthrough]];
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
        OpenModern(BlockInit);
        return;
      default:
        break;
    }
  }
  if (!ElsePending && (k == KwThen || k == KwDo || k == KwElse)) {
    if (k == KwElse) ElsePending = true;
    if (Depth() < 255) ++PendingIndent;
  }
}

void ModernTokenDone(const TrackedWord& word) {
  if (JustClosed && word.Keyword != KwEnd) JustClosed = false;
}

void ModernLineDone() { EnterRoutine(); }

namespace {

// The bar and its blanks repeated over the whole width of a line, for the current mark and
// indentation: a prefix takes its first depth steps in one move.
alignas(CacheLine) char StepPattern[String255::Capacity];
alignas(CacheLine) char PatternMark = 0;
alignas(CacheLine) int PatternIndent = -1;

const char* Steps(char mark, int indent) {
  if (mark != PatternMark || indent != PatternIndent) {
    const std::size_t step = static_cast<std::size_t>(indent) + 1;
    for (std::size_t i = 0; i < sizeof StepPattern; ++i)
      StepPattern[i] = i % step == 0 ? mark : ' ';
    PatternMark = mark;
    PatternIndent = indent;
  }
  return StepPattern;
}

}  // namespace

PrefixState CurrentPrefixState() {
  return PrefixState{static_cast<uint16_t>(Depth()), InDeclarations};
}

void BuildLinePrefix(String255& prefix, int32_t lineNo) {
  BuildLinePrefix(prefix, lineNo, CurrentPrefixState());
}

void BuildLinePrefix(String255& prefix, int32_t lineNo, PrefixState state) {
  prefix.Clear();
  if (Settings.LineNumbers) {
    AppendLongWidth(prefix, lineNo, 6);
    prefix.Append(' ');
  }
  const int depth = state.Depth;
  if (Settings.IndentationNumbering) {
    // The nesting number in two columns, or three from 100 on.
    if (depth >= 0 && depth < 100) {
      const char digits[4] = {depth >= 10 ? static_cast<char>('0' + depth / 10) : ' ',
                              static_cast<char>('0' + depth % 10), ' ', ' '};
      prefix.Append(std::string_view(digits, 4));
    } else {
      AppendLongWidth(prefix, depth, 3);
      prefix.Append("  ");
    }
  }
  if (state.InDeclarations) prefix.AppendFill(' ', Settings.CodeIndentation);
  if (depth > 0) {
    // Every step is a mark and CodeIndentation blanks; what passes the capacity is cut.
    const char mark = Settings.ConnectBeginEnd ? '|' : ' ';
    const std::size_t length = static_cast<std::size_t>(depth) * (Settings.CodeIndentation + 1u);
    prefix.Append(std::string_view(Steps(mark, Settings.CodeIndentation),
                                   std::min(length, String255::Capacity)));
  }
}

String255 LinePrefix(int32_t lineNo) {
  String255 prefix;
  BuildLinePrefix(prefix, lineNo);
  return prefix;
}
