// The renderer: a tracked line into its listing line, the indentation replaced by the prefix
// the tracker's state for it gives, tabs expanded, reserved words re-cased and emphasised; for a
// document the line's spans with it. The line goes to the renderer's sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "listing/listing_backend.h"
#include "run/lexed_line.h"
#include "run/prefix.h"
#include "run/tracker.h"
#include "text/short_string.h"

// Where finished lines go: a function of the line (its spans, for a document, are the
// renderer's Spans during the call).
using ListingLineSink = void (*)(std::string_view line);

// The renderer's state: the listing line being made, its prefix's maker, where it goes, and for
// a document its spans.
struct RenderState {
  String255 LineBuffer;
  PrefixBuilder Prefix;
  std::string Whole;  // a line that came in pieces, joined

  ListingLineSink Sink = nullptr;
  bool SpansWanted = false;
  std::size_t SpanCount = 0;
  LineSpan Spans[String255::Capacity];
};

// The render stage: one object for a run, given the tracked lines in their order.
class Renderer {
 public:
  // Start of a run: the line buffer emptied (the sink and the spans stay as set).
  void Reset();
  void SetSink(ListingLineSink sink) { state_.Sink = sink; }
  ListingLineSink Sink() const { return state_.Sink; }
  // For a document: the renderer notes, for the line it hands to the sink, where the printer
  // codes, the emphasised reserved words, the identifiers and the kinds of text stand in it (the
  // lexer must mark the kinds, Lexer::SetKinds). Off (the start value) for the text listing,
  // which needs none of it.
  void SetSpans(bool on);
  // The spans of the line the sink is being given (valid during that call).
  const LineSpan* Spans(std::size_t& count) const {
    count = state_.SpanCount;
    return state_.Spans;
  }
  // The listing line of a tracked line, made of the prefix's state (none when prefix is
  // nullptr) and the tokens, to the sink; a line in pieces goes to it whole at its last piece.
  void Render(const LexedView& line, int32_t lineNo, const PrefixState* prefix);

 private:
  RenderState state_;
};
