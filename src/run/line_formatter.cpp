#include "run/line_formatter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "listing/xref.h"
#include "platform/cache_line.h"
#include "run/listing_run.h"
#include "run/prefix.h"
#include "run/tracker.h"
#include "run/unit_queue.h"
#include "settings/settings.h"
#include "text/strings.h"
#include "words/reserved_words.h"

namespace {

// The rendering stage's: the listing line being made, its prefix's maker, where it goes, and for
// a document its spans.
struct RenderState {
  String255 LineBuffer;
  PrefixBuilder Prefix;
  std::string Whole;  // a line that came in pieces, joined

  ListingLineSink Sink = PutRunListingLine;
  bool SpansWanted = false;
  std::size_t SpanCount = 0;
  LineSpan Spans[String255::Capacity];
};
alignas(CacheLine) RenderState Renderer;

// A span over Renderer.LineBuffer from `from` to its end, when that holds anything.
void AddSpanToEnd(std::size_t from, uint8_t marks) {
  const std::size_t to = Renderer.LineBuffer.Length();
  if (to <= from || marks == 0 || Renderer.SpanCount == String255::Capacity) return;
  Renderer.Spans[Renderer.SpanCount++] =
      LineSpan{static_cast<uint16_t>(from), static_cast<uint16_t>(to - from), marks, 0};
}

}  // namespace

void SetListingLineSink(ListingLineSink sink) { Renderer.Sink = sink ? sink : PutRunListingLine; }

ListingLineSink CurrentListingLineSink() { return Renderer.Sink; }

void SetFormatterSpans(bool on) {
  Renderer.SpansWanted = on;
  Renderer.SpanCount = 0;
}

const LineSpan* FormattedSpans(std::size_t& count) {
  count = Renderer.SpanCount;
  return Renderer.Spans;
}

void ResetLineFormatter() { Renderer.LineBuffer.Clear(); }

namespace {

void AppendRecased(std::string_view token, std::string_view upper);

// AppendReserved for a document: the same bytes, and the spans of the codes and of the word.
void AppendReservedSpanned(std::string_view token, std::string_view upper) {
  const bool bold = Settings.Bold;
  const bool underline = Settings.Underline;
  std::size_t at = Renderer.LineBuffer.Length();
  if (bold) Renderer.LineBuffer.Append(Options.BoldOn.View());
  if (underline) Renderer.LineBuffer.Append(Options.UnderlineOn.View());
  AddSpanToEnd(at, SpanCode);
  at = Renderer.LineBuffer.Length();
  AppendRecased(token, upper);
  AddSpanToEnd(at, static_cast<uint8_t>((bold ? SpanBold : 0) | (underline ? SpanUnderline : 0)));
  at = Renderer.LineBuffer.Length();
  if (bold) Renderer.LineBuffer.Append(Options.BoldOff.View());
  if (underline) Renderer.LineBuffer.Append(Options.UnderlineOff.View());
  AddSpanToEnd(at, SpanCode);
}

// A reserved word into the listing line, re-cased and emphasised as the options say.
void AppendReserved(std::string_view token, std::string_view upper) {
  if (Renderer.SpansWanted) {
    AppendReservedSpanned(token, upper);
    return;
  }
  const bool bold = Settings.Bold;
  const bool underline = Settings.Underline;
  if (bold) Renderer.LineBuffer.Append(Options.BoldOn.View());
  if (underline) Renderer.LineBuffer.Append(Options.UnderlineOn.View());
  AppendRecased(token, upper);
  if (bold) Renderer.LineBuffer.Append(Options.BoldOff.View());
  if (underline) Renderer.LineBuffer.Append(Options.UnderlineOff.View());
}

// The reserved word re-cased as the options say.
void AppendRecased(std::string_view token, std::string_view upper) {
  if (Settings.Capitalize) {
    Renderer.LineBuffer.Append(upper);
  } else if (Settings.LowerCase) {
    // A reserved word has at most 20 characters.
    char low[ReservedWord::Capacity];
    for (std::size_t i = 0; i < token.size(); ++i) low[i] = LowCase(token[i]);
    Renderer.LineBuffer.Append(std::string_view(low, token.size()));
  } else {
    Renderer.LineBuffer.Append(token);
  }
}

// The finished line to the sink.
void FinishLine() { Renderer.Sink(Renderer.LineBuffer.View()); }

}  // namespace

void FileTrackedFinds(const TrackedLine& line) {
  for (const TrackedFind& f : line.Finds) {
    switch (f.What) {
      case TrackedFindKind::Unit:
        AddUnit(f.Name, f.FileName, f.Line);
        break;
      case TrackedFindKind::ModernUnit:
        AddModernUnit(f.Name, f.Path, f.FileName, f.Line);
        break;
      case TrackedFindKind::Entry:
        AddXrefEntry(f.EntryKind, f.Name, f.FileName, f.Line);
        break;
    }
  }
}

namespace {

// An identifier the cross reference records: not a number's letters (E, E1).
bool IsRecordedIdentifier(std::string_view token) {
  for (char c : token) {
    if (UpCase(c) != 'E' && !IsDigit(c)) return true;
  }
  return false;
}

// The capitals of the token at at (n bytes) of line: where the line holds them, or made into
// room (a line from the formatting stage comes without them).
std::string_view CapitalsOf(const LexedView& line, std::size_t at, std::size_t n, char* room) {
  if (line.Upper != nullptr) return std::string_view(line.Upper + at, n);
  for (std::size_t j = 0; j < n; ++j) room[j] = UpCase(line.Text[at + j]);
  return std::string_view(room, n);
}

// A span of the kind over n bytes of the line from `from` (the token's text): joined to the span
// before it when that is of the kind too and ends there, so that a comment of many tokens is one
// span. A number's span leaves out a full stop it ends with (the lexer's "1." of "1..9").
//
// opener: the token may be the one that opens its comment (it is not the line's first, which
// may go on with a comment of the line before). Such a token of the classic dialect may be a
// run of symbols with the "(*" in it (" := (*"): the span starts at the "(*".
void AddKindSpan(std::size_t from, std::size_t n, TextKind kind, std::string_view token,
                 bool opener = false) {
  if (kind == TextKind::Number && n > 1 && token.back() == '.') --n;
  if (from >= String255::Capacity) return;
  n = std::min(n, String255::Capacity - from);
  const uint8_t marks = SpanOfKind(kind);
  if (Renderer.SpanCount != 0) {
    LineSpan& last = Renderer.Spans[Renderer.SpanCount - 1];
    if (last.Marks == marks && last.From + last.Length == from) {
      last.Length = static_cast<uint16_t>(last.Length + n);
      return;
    }
  }
  if (Renderer.SpanCount == String255::Capacity) return;
  if (opener && (kind == TextKind::Comment || kind == TextKind::Directive) && token[0] != '{') {
    const std::size_t at = token.find("(*");
    if (at != std::string_view::npos && at < n) {
      from += at;
      n -= at;
    }
  }
  Renderer.Spans[Renderer.SpanCount++] =
      LineSpan{static_cast<uint16_t>(from), static_cast<uint16_t>(n), marks, 0};
}

// The span of the identifier that is token i of the line, from `from` over n bytes: with the
// line of its declaration (SpanLineRef) when the resolver found one; ref is the next of the
// line's refs not yet met.
LineSpan IdentifierSpan(const LexedView& line, std::size_t i, std::size_t from, std::size_t n,
                        std::size_t& ref) {
  while (ref < line.RefCount && RefToken(line.Refs, ref) < i) ++ref;
  LineSpan span{static_cast<uint16_t>(from), static_cast<uint16_t>(n), SpanIdentifier, 0};
  if (ref < line.RefCount && RefToken(line.Refs, ref) == i) {
    span.Marks |= SpanLineRef;
    span.Value = RefValue(line.Refs, ref++);
  }
  return span;
}

// RenderLexed for a document, with the spans. As for the text listing, the tokens that go into
// the line as they stand are appended a run at a time; an identifier's place in the line is
// where its run starts plus its place in the run.
void RenderLexedSpanned(const LexedView& line) {
  String255& buffer = Renderer.LineBuffer;
  std::size_t at = 0;
  std::size_t run = 0;                  // where the run of tokens not yet appended starts
  std::size_t runAt = buffer.Length();  // and where it goes in the line
  std::size_t ref = 0;
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    const uint8_t flags = line.Flags[i];
    if ((flags & (TokenIsText | TokenIsReserved)) == TokenIsReserved) {
      buffer.Append(line.Text.substr(run, at - run));
      char room[String255::Capacity];
      AppendReservedSpanned(line.Text.substr(at, n), CapitalsOf(line, at, n, room));
      run = at + n;
      runAt = buffer.Length();
    } else if ((flags & (TokenIsText | TokenIsIdentifier)) == TokenIsIdentifier) {
      // An identifier the line's 255 characters cut off names no entry: it is not marked.
      const std::size_t from = runAt + (at - run);
      if (from + n <= String255::Capacity && Renderer.SpanCount != String255::Capacity &&
          IsRecordedIdentifier(line.Text.substr(at, n)))
        Renderer.Spans[Renderer.SpanCount++] = IdentifierSpan(line, i, from, n, ref);
    } else if (const TextKind kind = TokenKind(flags); kind != TextKind::None) {
      AddKindSpan(runAt + (at - run), n, kind, line.Text.substr(at, n), i > 0);
    }
    at += n;
  }
  buffer.Append(line.Text.substr(run, at - run));
  FinishLine();
}

}  // namespace

namespace {

// The line behind what LineBuffer holds (its prefix), to the sink.
void RenderBehindPrefix(const LexedView& line);

// A piece of a long line: the prefix at the first, then each token as RenderBehindPrefix would
// put it, joined in Renderer.Whole (the spans moved to their place in it); the whole line to
// the sink at the last.
void RenderPiece(const LexedView& line, int32_t lineNo, const PrefixState* prefix) {
  std::string& whole = Renderer.Whole;
  String255& buffer = Renderer.LineBuffer;
  if ((line.Piece & PieceGoneOn) == 0) {
    if (prefix != nullptr)
      Renderer.Prefix.Build(buffer, lineNo, *prefix);
    else
      buffer.Clear();
    whole.assign(buffer.View());
    whole.append(line.Blanks, ' ');
    Renderer.SpanCount = 0;
  }
  std::size_t at = 0;
  std::size_t ref = 0;
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    const uint8_t flags = line.Flags[i];
    const std::size_t spans = Renderer.SpanCount;
    buffer.Clear();
    if ((flags & (TokenIsText | TokenIsReserved)) == TokenIsReserved) {
      char room[String255::Capacity];
      AppendReserved(line.Text.substr(at, n), CapitalsOf(line, at, n, room));
    } else {
      buffer.Append(line.Text.substr(at, n));
      const TextKind kind = TokenKind(flags);
      const bool identifier = (flags & (TokenIsText | TokenIsIdentifier)) == TokenIsIdentifier;
      if (Renderer.SpansWanted && identifier && Renderer.SpanCount != String255::Capacity &&
          IsRecordedIdentifier(line.Text.substr(at, n)))
        Renderer.Spans[Renderer.SpanCount++] = IdentifierSpan(line, i, 0, n, ref);
      else if (Renderer.SpansWanted && !identifier && kind != TextKind::None)
        AddKindSpan(0, n, kind, line.Text.substr(at, n));
    }
    // A span's place is counted in 16 bits: past them the line's words are not marked.
    if (whole.size() + buffer.Length() > UINT16_MAX) {
      Renderer.SpanCount = spans;
    } else {
      for (std::size_t k = spans; k < Renderer.SpanCount; ++k)
        Renderer.Spans[k].From = static_cast<uint16_t>(Renderer.Spans[k].From + whole.size());
    }
    whole.append(buffer.View());
    at += n;
  }
  if ((line.Piece & PieceGoesOn) == 0) Renderer.Sink(whole);
}

}  // namespace

void RenderLexed(const LexedView& line, int32_t lineNo, const PrefixState* prefix) {
  if (line.Piece != PieceWhole) {
    RenderPiece(line, lineNo, prefix);
    return;
  }
  if (prefix != nullptr && line.Kind != LexedPage) {
    Renderer.Prefix.Build(Renderer.LineBuffer, lineNo, *prefix);
  } else {
    Renderer.LineBuffer.Clear();
  }
  RenderBehindPrefix(line);
}

namespace {

void RenderBehindPrefix(const LexedView& line) {
  Renderer.SpanCount = 0;
  if (line.Kind == LexedPage) {
    Renderer.Sink(line.Text);
    return;
  }
  if (line.Blanks != 0) Renderer.LineBuffer.AppendFill(' ', line.Blanks);
  if (Renderer.SpansWanted) {
    RenderLexedSpanned(line);
    return;
  }
  // The tokens that go into the line as they stand (all but the reserved words) are appended
  // together, a run at a time.
  std::size_t at = 0;
  std::size_t run = 0;  // where the run of tokens not yet appended starts
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    if ((line.Flags[i] & (TokenIsText | TokenIsReserved)) == TokenIsReserved) {
      Renderer.LineBuffer.Append(line.Text.substr(run, at - run));
      char room[String255::Capacity];
      AppendReserved(line.Text.substr(at, n), CapitalsOf(line, at, n, room));
      run = at + n;
    }
    at += n;
  }
  Renderer.LineBuffer.Append(line.Text.substr(run, at - run));
  FinishLine();
}

}  // namespace

void LineFormatter::Reset() {
  Lex.Reset();
  Track.Reset();
  ResetLineFormatter();
}

void LineFormatter::SetSpans(bool on) {
  Lex.SetKinds(on);
  SetFormatterSpans(on);
}

void LineFormatter::Format(const String255& line, int32_t lineNo, std::string_view fileName) {
  Lex.LexLine(line.View(), Line);
  AddLineIdentifiers(Line.Upper, Line.Identifiers, Line.IdentifierCount, lineNo);
  const bool prefixed = Track.Track(Line.View(), lineNo, fileName, Tracked);
  FileTrackedFinds(Tracked);
  RenderLexed(Line.View(), lineNo, prefixed ? &Tracked.Prefix : nullptr);
}
