#include "run/tracker.h"

#include <cstddef>
#include <cstring>

#include "run/tracker_words.h"
#include "settings/settings.h"

TrackedWord TrackModernWord(std::string_view word) {
  return TrackedWord{word, track::ClassifyModern(word)};
}

namespace track {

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

bool TopIs(TrackerState& t, uint8_t kind) {
  return t.LevelCount > 0 && t.LevelKinds[t.LevelCount - 1] == kind;
}

// The innermost block holds statements: BEGIN, CASE, REPEAT, TRY, INITIALIZATION.
bool InStatements(TrackerState& t) {
  if (t.LevelCount == 0) return false;
  const uint8_t kind = t.LevelKinds[t.LevelCount - 1];
  return kind == BlockPlain || kind == BlockRepeat || kind == BlockTry || kind == BlockInit ||
         kind == BlockCase || kind == BlockExcept;
}

// InRecord stands for the innermost block being a record or a class type.
void KindsChanged(TrackerState& t) { t.InRecord = TopIs(t, BlockRecord) || TopIs(t, BlockClass); }

void OpenModern(TrackerState& t, uint8_t kind) {
  if (Depth(t) >= 255 || t.LevelCount == MaxLevelFrames) return;  // too deep: not opened
  t.LevelKinds[t.LevelCount] = kind;
  t.LevelStack[t.LevelCount++] = LevelFrame{t.BlockLevel, t.PendingIndent};
  t.BlockLevel = static_cast<uint8_t>(Depth(t) + 1);
  t.PendingIndent = 0;
  KindsChanged(t);
}

// A frame of kind that adds no level.
void OpenLevelless(TrackerState& t, uint8_t kind) {
  if (t.LevelCount == MaxLevelFrames) return;
  t.LevelKinds[t.LevelCount] = kind;
  t.LevelStack[t.LevelCount++] = LevelFrame{t.BlockLevel, t.PendingIndent};
  t.BlockLevel = static_cast<uint8_t>(Depth(t));
  t.PendingIndent = 0;
  KindsChanged(t);
}

bool TopIsRoutine(TrackerState& t) { return TopIs(t, BlockRoutine) || TopIs(t, BlockRoutineBody); }

void CloseModern(TrackerState& t) {
  PopLevel(t);
  KindsChanged(t);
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

void EnterRoutine(TrackerState& t) {
  if (!t.RoutinePending) return;
  t.RoutinePending = false;
  FoundEntry(t, t.RoutineKind, t.RoutineName.View(), t.RoutineFile.View(), t.RoutineLine);
}

void FinishUsesItem(TrackerState& t, std::string_view fileName) {
  if (!t.UsesName.Empty())
    FoundModernUnit(t, t.UsesName.View(), t.UsesPath.View(), fileName, t.UsesLine);
  t.UsesName.Clear();
  t.UsesPath.Clear();
  t.UsesDot = false;
  t.UsesInPath = false;
}

// A word of a USES clause: dotted names, "IN 'path'", and the commas and the semicolon that end
// an item.
void UsesWord(TrackerState& t, std::string_view w, Keyword k, std::string_view fileName,
              int32_t lineNo) {
  if (k == KwIn) {
    t.UsesInPath = true;
  } else if (IsLetter(w[0]) || w[0] == '_') {
    if (t.UsesName.Empty()) t.UsesLine = lineNo;
    if (t.UsesName.Empty() || t.UsesDot) t.UsesName.Append(w);
    t.UsesDot = false;
  } else if (k == KwSemicolon || w.find(',') != std::string_view::npos) {
    FinishUsesItem(t, fileName);
  } else if (Trimmed(w) == ".") {
    t.UsesName.Append('.');
    t.UsesDot = true;
  }
}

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

void TakeSnapshot(TrackerState& t, NestingSnapshot& s) { CopyNesting(t, s); }
void RestoreSnapshot(TrackerState& t, const NestingSnapshot& s) { CopyNesting(s, t); }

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

void ModernDirective(TrackerState& t, std::string_view token) {
  switch (ClassifyDirective(token)) {
    case DirectiveIf:
      if (t.Conditionals.Count == MaxConditionals) {
        ++t.Conditionals.Deeper;
        return;
      }
      TakeSnapshot(t, t.Conditionals.Frames[t.Conditionals.Count].AtIf);
      t.Conditionals.Frames[t.Conditionals.Count++].ElseSeen = false;
      return;
    case DirectiveElse: {
      if (t.Conditionals.Deeper > 0 || t.Conditionals.Count == 0) return;
      ConditionalFrame& f = t.Conditionals.Frames[t.Conditionals.Count - 1];
      if (!f.ElseSeen) TakeSnapshot(t, f.AfterFirst);
      f.ElseSeen = true;
      RestoreSnapshot(t, f.AtIf);
      return;
    }
    case DirectiveEnd:
      if (t.Conditionals.Deeper > 0) {
        --t.Conditionals.Deeper;
        return;
      }
      if (t.Conditionals.Count == 0) return;
      --t.Conditionals.Count;
      if (t.Conditionals.Frames[t.Conditionals.Count].ElseSeen)
        RestoreSnapshot(t, t.Conditionals.Frames[t.Conditionals.Count].AfterFirst);
      return;
    case DirectiveOther:
      return;
  }
}

void ResetModernStructure(TrackerState& t) {
  t.Conditionals.Count = 0;
  t.Conditionals.Deeper = 0;
  t.ClassPending = false;
  t.ClassParens = 0;
  t.ClassExternal = false;
  t.AfterEquals = false;
  t.AfterEqualsType = false;
  t.AfterReference = false;
  t.LabelPending = 0;
  t.LabelIfs = 0;
  t.LabelFresh = false;
  t.LabelLevel = 0;
  t.AfterColon = false;
  t.AfterClassWord = false;
  t.LooseMembers = false;
  t.RoutinesNest = false;
  t.ReopenPending = false;
  t.RoutinePending = false;
  t.RoutineDot = false;
  t.UsesName.Clear();
  t.UsesPath.Clear();
  t.UsesDot = false;
  t.UsesInPath = false;
}

void ModernStringToken(TrackerState& t, std::string_view token) {
  // Only the path of "uses X in 'path'" is looked at.
  if (!t.InUses || !t.UsesInPath || token.size() < 2 || token[0] != '\'') return;
  token.remove_prefix(1);
  if (!token.empty() && token.back() == '\'') token.remove_suffix(1);
  t.UsesPath.Assign(token);
  UpperCaseStr(t.UsesPath);  // names the run holds are in capitals
}

namespace {

// What a word does to the statement of a CASE label, before the word's text: its CASE closed
// ends it; an ELSE (or OTHERWISE) that no IF of it is waiting for is the CASE's own and ends it
// too, standing where the labels stand; a block opened on the label's own line is its
// statement, which the block's lines show one level in, as without the label.
void LabelBefore(TrackerState& t, Keyword k) {
  if (t.LabelPending == 0) return;
  if (t.LevelCount < t.LabelLevel) {
    t.LabelPending = 0;
    return;
  }
  if (t.LevelCount != t.LabelLevel) return;
  switch (k) {
    case KwIf:
      if (t.LabelIfs < 255) ++t.LabelIfs;
      return;
    case KwElse:
      if (t.LabelIfs > 0) {
        --t.LabelIfs;
        return;
      }
      t.LabelPending = 0;
      t.PendingIndent = 0;
      t.ElsePending = false;
      return;
    case KwBegin:
    case KwTry:
    case KwAsm:
    case KwCase:
    case KwRepeat:
      if (!t.LabelFresh) return;
      t.LabelPending = 0;
      if (t.PendingIndent > 0) --t.PendingIndent;
      return;
    default:
      return;
  }
}

}  // namespace

void ModernBeforeText(TrackerState& t, const TrackedWord& word, int32_t lineNo,
                      std::string_view fileName) {
  const std::string_view w = word.Text;
  const auto k = static_cast<Keyword>(word.Keyword);
  // Most tokens are no keyword, outside the clauses and declarations that look at every word.
  if (k == KwNone && !t.InUses && !t.RoutinePending && !t.ProcedurePending && !t.FunctionPending &&
      !t.ClassPending)
    return;
  if (w.empty() || (k == KwNone && IsBlank(w))) return;
  // Assembler text: only its END counts.
  if (TopIs(t, BlockAsm)) {
    if (k == KwEnd) {
      CloseModern(t);
      t.JustClosed = true;
    }
    return;
  }
  if (t.InUses) UsesWord(t, w, k, fileName, lineNo);
  if (k == KwUses) {
    t.InUses = true;
    FinishUsesItem(t, fileName);
  }
  // A routine's name: the first word after PROCEDURE or FUNCTION, and ".Name" after it.
  if (t.RoutinePending) {
    if (t.RoutineDot && (IsLetter(w[0]) || w[0] == '_')) {
      t.RoutineName.Append('.');
      t.RoutineName.Append(w);
      t.RoutineDot = false;
    } else if (!t.RoutineDot && Trimmed(w) == ".") {
      t.RoutineDot = true;
    } else {
      EnterRoutine(t);
    }
  } else if (t.ProcedurePending || t.FunctionPending) {
    // A procedural type ("procedure(x: integer)") has no name.
    if (IsLetter(w[0]) || w[0] == '_') {
      t.RoutinePending = true;
      t.RoutineDot = false;
      t.RoutineKind = t.ProcedurePending ? XrefProcedure : XrefFunction;
      t.RoutineName.Assign(w);
      t.RoutineLine = lineNo;
      t.RoutineFile.Assign(fileName);
    }
    t.ProcedurePending = false;
    t.FunctionPending = false;
  }
  // "= procedure(...)" is a procedural type: no routine, and the type section goes on; so is
  // ": procedure" (a variable's or a parameter's type).
  const bool routineType = (k == KwProcedure || k == KwFunction) && (t.AfterEquals || t.AfterColon);
  if (k == KwProcedure && !routineType)
    t.ProcedurePending = true;
  else if (k == KwFunction && !routineType)
    t.FunctionPending = true;
  // The word after a class type's keyword and its ancestors tells whether it has a body.
  if (t.ClassPending) {
    if (t.ClassParens > 0 || Trimmed(w).front() == '(') {
      for (char c : w) t.ClassParens += c == '(' ? 1 : (c == ')' ? -1 : 0);
      if (t.ClassParens < 0) t.ClassParens = 0;
    } else if (k == KwSemicolon || k == KwOf) {
      t.ClassPending = false;
    } else if (k == KwExternal) {
      t.ClassExternal = true;  // "objcclass external name 'X';" is a forward declaration too
    } else if (!(t.ClassExternal && w == "NAME")) {
      t.ClassPending = false;
      OpenModern(t, BlockClass);
    }
  }
  // A routine's heading where routines have bodies (a program, a unit's implementation): in
  // another's declaration part it is nested, and it and its body stand one level deeper.
  if ((k == KwProcedure || k == KwFunction || k == KwConstructor || k == KwDestructor) &&
      !routineType && t.RoutinesNest && !t.InRecord && !InStatements(t)) {
    if (TopIs(t, BlockRoutine))
      OpenModern(t, BlockRoutine);
    else
      OpenLevelless(t, BlockRoutine);
  }
  // Past the routines: frames a heading without a body may have left.
  if (k == KwImplementation || k == KwInitialization || k == KwFinalization)
    while (TopIsRoutine(t)) CloseModern(t);
  const bool typeInterface = k == KwInterface && t.AfterEquals;
  if (k == KwEnd) {
    CloseModern(t);
    t.JustClosed = true;
    t.ElsePending = false;  // an ELSE inside the block closed is done with
  }
  if (k == KwUntil && TopIs(t, BlockRepeat)) CloseModern(t);
  // EXCEPT and FINALLY stand where their TRY stands; FINALIZATION where INITIALIZATION does.
  if (((k == KwExcept || k == KwFinally) && TopIs(t, BlockTry)) ||
      (k == KwFinalization && TopIs(t, BlockInit))) {
    t.ReopenKind =
        k == KwExcept ? static_cast<uint8_t>(BlockExcept) : t.LevelKinds[t.LevelCount - 1];
    CloseModern(t);
    t.ReopenPending = true;
  }
  if (!t.InRecord) {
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
        t.InDeclarations = false;
        break;
      default:
        break;
    }
  }
  // ELSE of an EXCEPT block, not of an IF in it.
  t.ExceptElse = k == KwElse && TopIs(t, BlockExcept) && t.PendingIndent == 0;
  LabelBefore(t, k);
  PendingBefore(t, k, k == KwBegin || k == KwTry || k == KwAsm);
  // A CASE label's level stays under a BEGIN on a line after it.
  if (t.LabelPending != 0 && t.LevelCount == t.LabelLevel) {
    if (k == KwSemicolon)
      t.LabelPending = 0;
    else if (t.PendingIndent < t.LabelPending)
      t.PendingIndent = t.LabelPending;
  }
}

void ModernAfterText(TrackerState& t, const TrackedWord& word) {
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
    if (t.AfterEquals && (w == "REFERENCE" || (t.AfterReference && w == "TO"))) {
      t.AfterReference = w == "REFERENCE";
      return;
    }
    t.AfterReference = false;
    // A CASE label's colon: what follows it, a BEGIN too, one level deeper until its semicolon.
    if (w[end - 1] == ':' && TopIs(t, BlockCase) && t.LabelPending == 0 && t.PendingIndent == 0 &&
        Depth(t) < 255) {
      ++t.PendingIndent;
      t.LabelPending = 1;
      t.LabelIfs = 0;
      t.LabelFresh = true;
      t.LabelLevel = t.LevelCount;
    }
    t.AfterEquals = w[end - 1] == '=' && EndsInEquals(w.substr(0, end));
    t.AfterColon = w[end - 1] == ':';
    t.AfterEqualsType = false;
    return;
  }
  if (TopIs(t, BlockAsm)) return;
  t.AfterColon = false;
  // A routine's body ends with its END; a heading followed by FORWARD or EXTERNAL has none.
  if ((k == KwEnd && TopIs(t, BlockRoutineBody)) ||
      ((k == KwForward || k == KwExternal) && TopIs(t, BlockRoutine) && !t.ClassPending)) {
    CloseModern(t);
    return;
  }
  if ((k == KwBegin || k == KwAsm) && TopIs(t, BlockRoutine))
    t.LevelKinds[t.LevelCount - 1] = BlockRoutineBody;
  if (k == KwProgram || k == KwImplementation) t.RoutinesNest = true;
  if (k == KwInterface && !t.AfterEquals) t.RoutinesNest = false;  // a unit's
  const bool afterEquals = t.AfterEquals;
  const bool afterEqualsType = t.AfterEqualsType;
  t.AfterEquals = afterEquals && (k == KwPacked || k == KwBitpacked || k == KwType);
  t.AfterEqualsType = afterEquals && k == KwType;
  // Among statements, VAR and CONST declare a variable in place ("var i := 0;"). Among a
  // class's members ("class var", "const" after PRIVATE in an include file that holds the
  // members without their class) they begin no declaration part.
  const bool afterClass = t.AfterClassWord;
  t.AfterClassWord = k == KwClass && !afterEquals;
  if (k == KwEnd || k == KwImplementation || k == KwBegin) t.LooseMembers = false;
  if ((k == KwConst || k == KwType || k == KwVar || k == KwLabel || k == KwResourcestring ||
       k == KwThreadvar) &&
      !InStatements(t) && !afterClass && !t.LooseMembers)
    t.InDeclarations = true;
  if (t.ReopenPending) {
    t.ReopenPending = false;
    OpenModern(t, t.ReopenKind);
    return;
  }
  switch (k) {
    case KwRecord:
      OpenModern(t, BlockRecord);
      return;
    case KwClass:
    case KwObject:
    case KwInterface:
    case KwDispinterface:
    case KwObjcclass:
    case KwObjcprotocol:
    case KwObjccategory:
      if (afterEquals) {
        t.ClassPending = true;
        t.ClassParens = 0;
        t.ClassExternal = false;
      }
      return;
    case KwHelper:
      if (afterEqualsType) OpenModern(t, BlockClass);
      return;
    default:
      break;
  }
  if (!t.InRecord) {
    switch (k) {
      case KwCase:
        // CASE in a declaration part is a word of a broken declaration, not a statement.
        if (t.InDeclarations && !InStatements(t)) break;
        OpenModern(t, BlockCase);
        return;
      case KwBegin:
        OpenModern(t, BlockPlain);
        return;
      case KwRepeat:
        OpenModern(t, BlockRepeat);
        return;
      case KwTry:
        OpenModern(t, BlockTry);
        return;
      case KwAsm:
        OpenModern(t, BlockAsm);
        return;
      case KwInitialization:
      case KwFinalization:  // without INITIALIZATION; after it, reopened above
        OpenModern(t, BlockInit);
        return;
      default:
        break;
    }
  }
  // ELSE of an EXCEPT block stands at the EXCEPT's level (ModernFirstState), its statements one
  // deeper, as those after EXCEPT.
  if (k == KwElse && t.ExceptElse) return;
  // The names of a USES clause on the lines after it stand one level deeper.
  if ((k == KwUses || (!t.ElsePending && (k == KwThen || k == KwDo || k == KwElse))) &&
      Depth(t) < 255) {
    if (k == KwElse) t.ElsePending = true;
    ++t.PendingIndent;
  }
}

PrefixState ModernFirstState(TrackerState& t, const TrackedWord& word) {
  PrefixState state = CurrentPrefixState(t);
  // A line that begins with PRIVATE or the others outside any class: an include file that
  // holds a class's members without the class.
  if (word.Keyword == KwVisibility && !t.InRecord && t.LevelCount == 0) t.LooseMembers = true;
  // PRIVATE and the others at the level of their class's heading; ELSE of an EXCEPT block at
  // the EXCEPT's.
  const bool visibility = word.Keyword == KwVisibility && t.InRecord;
  const bool exceptElse = word.Keyword == KwElse && t.ExceptElse;
  if ((visibility || exceptElse) && state.Depth > 0) --state.Depth;
  return state;
}

void ModernTokenDone(TrackerState& t, const TrackedWord& word) {
  if (t.JustClosed && word.Keyword != KwEnd) t.JustClosed = false;
}

void ModernLineDone(TrackerState& t) {
  t.LabelFresh = false;
  EnterRoutine(t);
}

}  // namespace track
