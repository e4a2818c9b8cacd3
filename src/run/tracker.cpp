/*
 * Turns the lexed tokens of each line into the nesting depth and declaration flag its prefix is
 * made of, and gathers the routine names and units met on the way. Tracker::Track chooses by line
 * kind and dialect. A word of program text goes through a step before its text, a step after it
 * and a closing step, and the line's prefix is taken between the first two at token 0. All of this
 * works on one TrackerState that carries over from line to line, so lines must come in order,
 * after a Reset at the start of a run.
 */
#include "run/tracker.h"

#include <cstddef>

#include "run/tracker_words.h"
#include "settings/session.h"

namespace track {

void ResetStructure(TrackerState& t) {
  t.BlockLevel = 0;
  t.PendingIndent = 0;
  t.InDeclarations = false;
  t.InRecord = false;
  t.ElsePending = false;
  t.InUses = false;
  t.JustClosed = false;
  t.ProcedurePending = false;
  t.FunctionPending = false;
  t.LevelCount = 0;
  ResetModernStructure(t);
}

void StructureBeforeText(TrackerState& t, const TrackedWord& word, int32_t lineNo,
                         std::string_view fileName) {
  const std::string_view w = word.Text;
  const auto k = static_cast<Keyword>(word.Keyword);
  // Most tokens are no keyword, outside a USES clause and a routine heading: nothing to do.
  if (k == KwNone && !t.InUses && !t.ProcedurePending && !t.FunctionPending) return;
  // Comes before InUses is set, so the USES that opens a clause is not itself handed on as a unit.
  if (t.InUses) FoundUnit(t, w, fileName, lineNo);
  if (k == KwUses) t.InUses = true;
  // Tested before the flags are set below, so PROCEDURE is not taken for its own name. A token
  // that does not start with a letter leaves the flag set, and the name may still follow.
  if ((t.ProcedurePending || t.FunctionPending) && !w.empty() && IsLetter(w[0]) &&
      w.find('(') == std::string_view::npos) {
    FoundEntry(t, t.ProcedurePending ? XrefProcedure : XrefFunction, w, fileName, lineNo);
    if (t.ProcedurePending)
      t.ProcedurePending = false;
    else
      t.FunctionPending = false;
  }
  if (k == KwProcedure)
    t.ProcedurePending = true;
  else if (k == KwFunction)
    t.FunctionPending = true;
  if (k == KwEnd) {
    t.InRecord = false;
    PopLevel(t);
    t.JustClosed = true;
  }
  if (k == KwUntil && t.BlockLevel > 0) PopLevel(t);
  if (!t.InRecord) {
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
        // Cleared before the text and set again after it: outside a record, a line that starts
        // with VAR has a prefix without the flag, and the lines below it have it.
        t.InDeclarations = false;
        break;
      default:
        break;
    }
  }
  PendingBefore(t, k, k == KwBegin);
}

void StructureAfterText(TrackerState& t, const TrackedWord& word) {
  const auto k = static_cast<Keyword>(word.Keyword);
  if (k == KwNone) return;
  if (k == KwConst || k == KwType || k == KwVar || k == KwLabel) t.InDeclarations = true;
  // Inside a record no word opens a block. The CASE of a variant part has no END of its own, so a
  // frame for it would take the END that belongs to the record.
  if (!t.InRecord &&
      (k == KwBegin || k == KwCase || k == KwRecord || k == KwRepeat || k == KwObject)) {
    if (Depth(t) >= 255 || t.LevelCount == MaxLevelFrames) return;  // too deep: not opened
    if (k == KwRecord || k == KwObject) t.InRecord = true;
    // The frame keeps the outer values for the matching pop. Depth must be read before
    // PendingIndent is zeroed: at depth 2 the new block gets level 3. The check above keeps the
    // sum within a uint8_t, where 256 would become 0.
    t.LevelStack[t.LevelCount++] = LevelFrame{t.BlockLevel, t.PendingIndent};
    t.BlockLevel = static_cast<uint8_t>(Depth(t) + 1);
    t.PendingIndent = 0;
  } else if (!t.ElsePending && (k == KwThen || k == KwDo || k == KwElse)) {
    // While ElsePending stays set, a further THEN, DO or ELSE adds no level.
    if (k == KwElse) t.ElsePending = true;
    if (Depth(t) < 255) ++t.PendingIndent;
  }
}

void StructureTokenDone(TrackerState& t, const TrackedWord& word) {
  if (t.JustClosed && word.Keyword != KwEnd) t.JustClosed = false;
}

bool TrackClassicTokens(TrackerState& t, std::size_t count, const uint8_t* lengths,
                        const uint8_t* flags, const char* upper, int32_t lineNo,
                        std::string_view fileName, PrefixState& state) {
  std::size_t at = 0;
  std::size_t i = 0;
  while (i < count) {
    // Most tokens do nothing but end what END left (JustClosed): comment and string text, and
    // outside a USES clause and a routine heading the words that are no block word. A run of
    // them is passed over in a loop of its own, which keeps what it reads in registers.
    const bool heeded = t.InUses || t.ProcedurePending || t.FunctionPending;
    const std::size_t from = i;
    Keyword k = KwNone;
    for (; i < count; ++i) {
      const std::size_t n = lengths[i];
      if ((flags[i] & TokenIsText) == 0) {
        k = Classify(std::string_view(upper + at, n));
        // With heeded set, a word that is no keyword stops the run too, as it may be a name.
        // Comment and string text is still passed over, so a comment between PROCEDURE and its
        // name does no harm.
        if (k != KwNone || heeded) break;
      }
      at += n;
    }
    if (i != from) {
      // The tokens passed over change neither depth nor declaration flag, so the state here is
      // still the one at token 0. In "x END" the line keeps the depth inside the block, as END is
      // handled only afterwards.
      if (from == 0) state = CurrentPrefixState(t);
      t.JustClosed = false;
    }
    if (i == count) break;
    // A word of program text the three steps act on.
    const std::size_t n = lengths[i];
    const TrackedWord tracked{std::string_view(upper + at, n), k};
    StructureBeforeText(t, tracked, lineNo, fileName);
    // A line starting with END is thus shown after its pop, and one starting with BEGIN before its
    // block opens.
    if (i == 0) state = CurrentPrefixState(t);
    StructureAfterText(t, tracked);
    StructureTokenDone(t, tracked);
    at += n;
    ++i;
  }
  return count != 0;
}

PrefixState CurrentPrefixState(const TrackerState& t) {
  return PrefixState{static_cast<uint16_t>(Depth(t)), t.InDeclarations};
}

namespace {

// Track's token loop for the modern dialect.
void TrackModernTokens(TrackerState& t, const LexedView& line, int32_t lineNo,
                       std::string_view fileName, PrefixState& state) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    const bool program = (line.Flags[i] & TokenIsText) == 0;
    // A directive or string keeps this empty word with code 0, which still ends JustClosed in
    // ModernTokenDone.
    TrackedWord tracked{std::string_view(), 0};
    if (program) {
      tracked = TrackModernWord(std::string_view(line.Upper + at, n));
      ModernBeforeText(t, tracked, lineNo, fileName);
    } else if ((line.Flags[i] & TokenIsDirective) != 0) {
      ModernDirective(t, line.Text.substr(at, n));
    } else {
      ModernStringToken(t, line.Text.substr(at, n));
    }
    // Directives have acted by now, so a line that starts with {$ELSE} shows the nesting restored
    // from its {$IF}.
    if (i == 0) state = ModernFirstState(t, tracked);
    if (program) ModernAfterText(t, tracked);
    ModernTokenDone(t, tracked);
    at += n;
  }
  // Waits for the last piece of a split line, since a dotted routine name may go on in the next
  // piece and ModernLineDone would enter it half gathered.
  if ((line.Piece & PieceGoesOn) == 0) ModernLineDone(t);
}

}  // namespace

}  // namespace track

using namespace track;

// Text is a view of the caller's characters, which must outlive the result.
TrackedWord TrackWord(std::string_view word) { return TrackedWord{word, Classify(word)}; }

void Tracker::Reset() {
  ResetStructure(state_);
  state_.Found.clear();
}

bool Tracker::Track(const LexedView& line, int32_t lineNo, std::string_view fileName,
                    TrackedLine& out) {
  TrackerState& t = state_;
  bool prefixed;
  if (line.Kind == LexedPage) {
    // out.Prefix keeps whatever it held before, so it counts only when Prefixed is true.
    prefixed = false;
  } else if (line.Kind == LexedEmpty) {
    out.Prefix = CurrentPrefixState(t);
    prefixed = true;
  } else if (Settings().Dialect == DialectModern) {
    TrackModernTokens(t, line, lineNo, fileName, out.Prefix);
    prefixed = line.Count != 0;
  } else {
    // The prefix is taken at the first token, after what that token does before its text.
    prefixed = TrackClassicTokens(t, line.Count, line.Lengths, line.Flags, line.Upper, lineNo,
                                  fileName, out.Prefix);
  }
  out.Prefixed = prefixed;
  // Most lines find nothing, and their lists stay as they are, empty (Found is empty between
  // lines).
  if (!t.Found.empty() || !out.Finds.empty()) {
    // Clearing before the swap drops an earlier line's finds from a reused out and leaves Found
    // empty for the next line.
    out.Finds.clear();
    out.Finds.swap(t.Found);
  }
  return prefixed;
}

void Tracker::BeforeText(const TrackedWord& word, int32_t lineNo, std::string_view fileName) {
  StructureBeforeText(state_, word, lineNo, fileName);
}
void Tracker::AfterText(const TrackedWord& word) { StructureAfterText(state_, word); }
void Tracker::TokenDone(const TrackedWord& word) { StructureTokenDone(state_, word); }

PrefixState Tracker::CurrentPrefix() const { return CurrentPrefixState(state_); }
