// The stages of one source line one after the other, for a caller that lists lines one at a time,
// and the filing of what the tracker found.
#pragma once

#include <cstdint>
#include <string_view>

#include "run/lexed_line.h"
#include "run/lexer.h"
#include "run/renderer.h"
#include "run/tracker.h"
#include "run/unit_queue.h"
#include "text/short_string.h"

// What the tracker found in a line's words, filed in the order found: the units into the unit
// queue, the routines' entries into the cross reference. The format stage's, which owns them.
void FileTrackedFinds(const TrackedLine& line, UnitQueue& units);

// The stages of a line one after the other on the caller's thread, for a caller that lists lines
// one at a time (the tests, the fuzz target): the lexer, the tracker and the renderer, the
// identifiers into the index and the tracker's finds into their lists (its own unit queue, the
// cross reference) between them. The renderer's sink is the caller's to set.
struct LineFormatter {
  Lexer Lex;
  LexedLine Line;
  Tracker Track;
  TrackedLine Tracked;
  Renderer Render;
  UnitQueue Units;
  // Back to the start of a run: the lexer's, the tracker's, the renderer's and the unit queue's
  // state.
  void Reset();
  // For a document: the kinds of text marked, the spans noted (Renderer::SetSpans).
  void SetSpans(bool on);
  void Format(const String255& line, int32_t lineNo, std::string_view fileName);
};
