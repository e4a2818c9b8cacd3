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
alignas(CacheLine) uint8_t PendingIndent = 0;
alignas(CacheLine) bool InDeclarations = false;
alignas(CacheLine) bool InRecord = false;
alignas(CacheLine) bool ElsePending = false;
alignas(CacheLine) bool InUses = false;
alignas(CacheLine) bool JustClosed = false;
alignas(CacheLine) bool ProcedurePending = false;
alignas(CacheLine) bool FunctionPending = false;

namespace {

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
};

template <std::size_t N>
bool Is(std::string_view w, const char (&k)[N]) {
  return std::memcmp(w.data(), k, N - 1) == 0;
}

Keyword Classify(std::string_view w) {
  switch (w.size()) {
    case 1:
      return w[0] == ';' ? KwSemicolon : KwNone;
    case 2:
      return Is(w, "DO") ? KwDo : KwNone;
    case 3:
      if (Is(w, "END")) return KwEnd;
      if (Is(w, "VAR")) return KwVar;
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
      return KwNone;
    case 6:
      if (Is(w, "RECORD")) return KwRecord;
      if (Is(w, "REPEAT")) return KwRepeat;
      if (Is(w, "OBJECT")) return KwObject;
      return KwNone;
    case 8:
      return Is(w, "FUNCTION") ? KwFunction : KwNone;
    case 9:
      if (Is(w, "PROCEDURE")) return KwProcedure;
      if (Is(w, "INTERFACE")) return KwInterface;
      return KwNone;
    case 10:
      return Is(w, "DESTRUCTOR") ? KwDestructor : KwNone;
    case 11:
      return Is(w, "CONSTRUCTOR") ? KwConstructor : KwNone;
    case 14:
      return Is(w, "IMPLEMENTATION") ? KwImplementation : KwNone;
    default:
      return KwNone;
  }
}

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
  if (!JustClosed && PendingIndent > 0 && (k == KwBegin || k == KwElse)) {
    --PendingIndent;
    ElsePending = false;
  }
  if (k == KwSemicolon) {
    InUses = false;
    ElsePending = false;
    PendingIndent = 0;
  }
}

void StructureAfterText(const TrackedWord& word) {
  const auto k = static_cast<Keyword>(word.Keyword);
  if (k == KwNone) return;
  if (k == KwConst || k == KwType || k == KwVar || k == KwLabel) InDeclarations = true;
  if (!InRecord && (k == KwBegin || k == KwCase || k == KwRecord || k == KwRepeat || k == KwObject)) {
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

namespace {

// The bar and its blanks repeated over the whole width of a line, for the current mark and
// indentation: a prefix takes its first depth steps in one move.
alignas(CacheLine) char StepPattern[String255::Capacity];
alignas(CacheLine) char PatternMark = 0;
alignas(CacheLine) int PatternIndent = -1;

const char* Steps(char mark, int indent) {
  if (mark != PatternMark || indent != PatternIndent) {
    const std::size_t step = static_cast<std::size_t>(indent) + 1;
    for (std::size_t i = 0; i < sizeof StepPattern; ++i) StepPattern[i] = i % step == 0 ? mark : ' ';
    PatternMark = mark;
    PatternIndent = indent;
  }
  return StepPattern;
}

}  // namespace

PrefixState CurrentPrefixState() { return PrefixState{static_cast<uint16_t>(Depth()), InDeclarations}; }

void BuildLinePrefix(String255& prefix, int32_t lineNo) { BuildLinePrefix(prefix, lineNo, CurrentPrefixState()); }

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
