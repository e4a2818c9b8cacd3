#include "run/block_structure.h"

#include "listing/xref.h"
#include "run/line_formatter.h"
#include "run/unit_queue.h"
#include "settings/settings.h"
#include "text/strings.h"

#include <initializer_list>

uint8_t BlockLevel = 0;
uint8_t PendingIndent = 0;
bool InDeclarations = false;
bool InRecord = false;
bool ElsePending = false;
bool InUses = false;
bool JustClosed = false;
bool ProcedurePending = false;
bool FunctionPending = false;

namespace {

LevelFrame LevelStack[MaxLevelFrames];
int LevelCount = 0;

bool IsOneOf(std::string_view w, std::initializer_list<std::string_view> words) {
  for (std::string_view k : words)
    if (w == k) return true;
  return false;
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

void StructureBeforeText(std::string_view w, int32_t lineNo, std::string_view fileName) {
  if (InUses) AddUnit(w);
  if (w == "USES") InUses = true;
  if ((ProcedurePending || FunctionPending) && w.find('(') == std::string_view::npos &&
      !w.empty() && IsLetter(w[0])) {
    AddXrefEntry(ProcedurePending ? XrefProcedure : XrefFunction, w, fileName, lineNo);
    if (ProcedurePending)
      ProcedurePending = false;
    else
      FunctionPending = false;
  }
  if (w == "PROCEDURE")
    ProcedurePending = true;
  else if (w == "FUNCTION")
    FunctionPending = true;
  if (w == "END") {
    InRecord = false;
    PopLevel();
    JustClosed = true;
  }
  if (w == "UNTIL" && BlockLevel > 0) PopLevel();
  if (!InRecord && IsOneOf(w, {"CONST", "TYPE", "VAR", "LABEL", "PROCEDURE", "FUNCTION", "BEGIN",
                               "INTERFACE", "IMPLEMENTATION", "CONSTRUCTOR", "DESTRUCTOR"}))
    InDeclarations = false;
  if (!JustClosed && PendingIndent > 0 && (w == "BEGIN" || w == "ELSE")) {
    --PendingIndent;
    ElsePending = false;
  }
  if (w == ";") {
    InUses = false;
    ElsePending = false;
    PendingIndent = 0;
  }
}

void StructureAfterText(std::string_view w) {
  if (IsOneOf(w, {"CONST", "TYPE", "VAR", "LABEL"})) InDeclarations = true;
  if (!InRecord && IsOneOf(w, {"BEGIN", "CASE", "RECORD", "REPEAT", "OBJECT"})) {
    if (Depth() >= 255 || LevelCount == MaxLevelFrames) return;  // too deep: not opened
    if (w == "RECORD" || w == "OBJECT") InRecord = true;
    LevelStack[LevelCount++] = LevelFrame{BlockLevel, PendingIndent};
    BlockLevel = static_cast<uint8_t>(Depth() + 1);
    PendingIndent = 0;
  } else if (!ElsePending && (w == "THEN" || w == "DO" || w == "ELSE")) {
    if (w == "ELSE") ElsePending = true;
    if (Depth() < 255) ++PendingIndent;
  }
}

void StructureTokenDone(std::string_view w) {
  if (JustClosed && w != "END") JustClosed = false;
}

String255 LinePrefix(int32_t lineNo) {
  String255 prefix;
  if (Settings.LineNumbers) {
    prefix.Append(LongToStrWidth(lineNo, 6).View());
    prefix.Append(' ');
  }
  int depth = Depth();
  if (Settings.IndentationNumbering) {
    prefix.Append(LongToStrWidth(depth, depth >= 100 ? 3 : 2).View());
    prefix.Append("  ");
  }
  if (InDeclarations) prefix.AppendFill(' ', Settings.CodeIndentation);
  char mark = Settings.ConnectBeginEnd ? '|' : ' ';
  for (int i = 0; i < depth && prefix.Length() < prefix.Capacity; ++i) {
    prefix.Append(mark);
    prefix.AppendFill(' ', Settings.CodeIndentation);
  }
  return prefix;
}
