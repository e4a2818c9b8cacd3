#include "run/renderer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "listing/xref.h"
#include "run/prefix.h"
#include "run/tracker.h"
#include "settings/session.h"
#include "text/strings.h"
#include "words/reserved_words.h"

namespace {

// A span over r.LineBuffer from `from` to its end, when that holds anything.
void AddSpanToEnd(RenderState& r, std::size_t from, uint8_t marks) {
  const std::size_t to = r.LineBuffer.Length();
  if (to <= from || marks == 0 || r.SpanCount == String255::Capacity) return;
  r.Spans[r.SpanCount++] =
      LineSpan{static_cast<uint16_t>(from), static_cast<uint16_t>(to - from), marks, 0};
}

}  // namespace

namespace {

void AppendRecased(RenderState& r, std::string_view token, std::string_view upper);

// AppendReserved for a document: the same bytes, and the spans of the codes and of the word.
void AppendReservedSpanned(RenderState& r, std::string_view token, std::string_view upper) {
  const bool bold = Settings().Bold;
  const bool underline = Settings().Underline;
  std::size_t at = r.LineBuffer.Length();
  if (bold) r.LineBuffer.Append(Options().BoldOn.View());
  if (underline) r.LineBuffer.Append(Options().UnderlineOn.View());
  AddSpanToEnd(r, at, SpanCode);
  at = r.LineBuffer.Length();
  AppendRecased(r, token, upper);
  AddSpanToEnd(r, at,
               static_cast<uint8_t>((bold ? SpanBold : 0) | (underline ? SpanUnderline : 0)));
  at = r.LineBuffer.Length();
  if (bold) r.LineBuffer.Append(Options().BoldOff.View());
  if (underline) r.LineBuffer.Append(Options().UnderlineOff.View());
  AddSpanToEnd(r, at, SpanCode);
}

// A reserved word into the listing line, re-cased and emphasised as the options say.
void AppendReserved(RenderState& r, std::string_view token, std::string_view upper) {
  if (r.SpansWanted) {
    AppendReservedSpanned(r, token, upper);
    return;
  }
  const bool bold = Settings().Bold;
  const bool underline = Settings().Underline;
  if (bold) r.LineBuffer.Append(Options().BoldOn.View());
  if (underline) r.LineBuffer.Append(Options().UnderlineOn.View());
  AppendRecased(r, token, upper);
  if (bold) r.LineBuffer.Append(Options().BoldOff.View());
  if (underline) r.LineBuffer.Append(Options().UnderlineOff.View());
}

// The reserved word re-cased as the options say.
void AppendRecased(RenderState& r, std::string_view token, std::string_view upper) {
  if (Settings().Capitalize) {
    r.LineBuffer.Append(upper);
  } else if (Settings().LowerCase) {
    // A reserved word has at most 20 characters.
    char low[ReservedWord::Capacity];
    for (std::size_t i = 0; i < token.size(); ++i) low[i] = LowCase(token[i]);
    r.LineBuffer.Append(std::string_view(low, token.size()));
  } else {
    r.LineBuffer.Append(token);
  }
}

// The finished line to the sink.
void FinishLine(RenderState& r) { r.Sink(r.LineBuffer.View()); }

}  // namespace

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
void AddKindSpan(RenderState& r, std::size_t from, std::size_t n, TextKind kind,
                 std::string_view token, bool opener = false) {
  if (kind == TextKind::Number && n > 1 && token.back() == '.') --n;
  if (from >= String255::Capacity) return;
  n = std::min(n, String255::Capacity - from);
  const uint8_t marks = SpanOfKind(kind);
  if (r.SpanCount != 0) {
    LineSpan& last = r.Spans[r.SpanCount - 1];
    if (last.Marks == marks && last.From + last.Length == from) {
      last.Length = static_cast<uint16_t>(last.Length + n);
      return;
    }
  }
  if (r.SpanCount == String255::Capacity) return;
  if (opener && (kind == TextKind::Comment || kind == TextKind::Directive) && token[0] != '{') {
    const std::size_t at = token.find("(*");
    if (at != std::string_view::npos && at < n) {
      from += at;
      n -= at;
    }
  }
  r.Spans[r.SpanCount++] =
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

// Renderer::Render for a document, with the spans. As for the text listing, the tokens that go into
// the line as they stand are appended a run at a time; an identifier's place in the line is
// where its run starts plus its place in the run.
void RenderLexedSpanned(RenderState& r, const LexedView& line) {
  String255& buffer = r.LineBuffer;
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
      AppendReservedSpanned(r, line.Text.substr(at, n), CapitalsOf(line, at, n, room));
      run = at + n;
      runAt = buffer.Length();
    } else if ((flags & (TokenIsText | TokenIsIdentifier)) == TokenIsIdentifier) {
      // An identifier the line's 255 characters cut off names no entry: it is not marked.
      const std::size_t from = runAt + (at - run);
      if (from + n <= String255::Capacity && r.SpanCount != String255::Capacity &&
          IsRecordedIdentifier(line.Text.substr(at, n)))
        r.Spans[r.SpanCount++] = IdentifierSpan(line, i, from, n, ref);
    } else if (const TextKind kind = TokenKind(flags); kind != TextKind::None) {
      AddKindSpan(r, runAt + (at - run), n, kind, line.Text.substr(at, n), i > 0);
    }
    at += n;
  }
  buffer.Append(line.Text.substr(run, at - run));
  FinishLine(r);
}

}  // namespace

namespace {

// The line behind what LineBuffer holds (its prefix), to the sink.
void RenderBehindPrefix(RenderState& r, const LexedView& line);

// A piece of a long line: the prefix at the first, then each token as RenderBehindPrefix would
// put it, joined in r.Whole (the spans moved to their place in it); the whole line to
// the sink at the last.
void RenderPiece(RenderState& r, const LexedView& line, int32_t lineNo, const PrefixState* prefix) {
  std::string& whole = r.Whole;
  String255& buffer = r.LineBuffer;
  if ((line.Piece & PieceGoneOn) == 0) {
    if (prefix != nullptr)
      r.Prefix.Build(buffer, lineNo, *prefix);
    else
      buffer.Clear();
    whole.assign(buffer.View());
    whole.append(line.Blanks, ' ');
    r.SpanCount = 0;
  }
  std::size_t at = 0;
  std::size_t ref = 0;
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    const uint8_t flags = line.Flags[i];
    const std::size_t spans = r.SpanCount;
    buffer.Clear();
    if ((flags & (TokenIsText | TokenIsReserved)) == TokenIsReserved) {
      char room[String255::Capacity];
      AppendReserved(r, line.Text.substr(at, n), CapitalsOf(line, at, n, room));
    } else {
      buffer.Append(line.Text.substr(at, n));
      const TextKind kind = TokenKind(flags);
      const bool identifier = (flags & (TokenIsText | TokenIsIdentifier)) == TokenIsIdentifier;
      if (r.SpansWanted && identifier && r.SpanCount != String255::Capacity &&
          IsRecordedIdentifier(line.Text.substr(at, n)))
        r.Spans[r.SpanCount++] = IdentifierSpan(line, i, 0, n, ref);
      else if (r.SpansWanted && !identifier && kind != TextKind::None)
        AddKindSpan(r, 0, n, kind, line.Text.substr(at, n));
    }
    // A span's place is counted in 16 bits: past them the line's words are not marked.
    if (whole.size() + buffer.Length() > UINT16_MAX) {
      r.SpanCount = spans;
    } else {
      for (std::size_t k = spans; k < r.SpanCount; ++k)
        r.Spans[k].From = static_cast<uint16_t>(r.Spans[k].From + whole.size());
    }
    whole.append(buffer.View());
    at += n;
  }
  if ((line.Piece & PieceGoesOn) == 0) r.Sink(whole);
}

}  // namespace

void Renderer::Render(const LexedView& line, int32_t lineNo, const PrefixState* prefix) {
  RenderState& r = state_;
  if (line.Piece != PieceWhole) {
    RenderPiece(r, line, lineNo, prefix);
    return;
  }
  if (prefix != nullptr && line.Kind != LexedPage) {
    r.Prefix.Build(r.LineBuffer, lineNo, *prefix);
  } else {
    r.LineBuffer.Clear();
  }
  RenderBehindPrefix(r, line);
}

namespace {

void RenderBehindPrefix(RenderState& r, const LexedView& line) {
  r.SpanCount = 0;
  if (line.Kind == LexedPage) {
    r.Sink(line.Text);
    return;
  }
  if (line.Blanks != 0) r.LineBuffer.AppendFill(' ', line.Blanks);
  if (r.SpansWanted) {
    RenderLexedSpanned(r, line);
    return;
  }
  // The tokens that go into the line as they stand (all but the reserved words) are appended
  // together, a run at a time.
  std::size_t at = 0;
  std::size_t run = 0;  // where the run of tokens not yet appended starts
  for (std::size_t i = 0; i < line.Count; ++i) {
    const std::size_t n = line.Lengths[i];
    if ((line.Flags[i] & (TokenIsText | TokenIsReserved)) == TokenIsReserved) {
      r.LineBuffer.Append(line.Text.substr(run, at - run));
      char room[String255::Capacity];
      AppendReserved(r, line.Text.substr(at, n), CapitalsOf(line, at, n, room));
      run = at + n;
    }
    at += n;
  }
  r.LineBuffer.Append(line.Text.substr(run, at - run));
  FinishLine(r);
}

}  // namespace

void Renderer::Reset() { state_.LineBuffer.Clear(); }

void Renderer::SetSpans(bool on) {
  state_.SpansWanted = on;
  state_.SpanCount = 0;
}
