// How a listing line is cut into the pieces it stands on the page in, for the page writer and
// for the lines made ready ahead of it (finished_lines): the one cut both make, from the page
// width of the settings. listing/ only.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "listing/listing_backend.h"
#include "settings/session.h"
#include "text/copy_words.h"
#include "text/short_string.h"

namespace line_pieces {

constexpr std::string_view TenBlanks = "          ";

// The width of the page in characters, signed so that narrow pages can go below zero.
inline int Width() { return Settings().CharsPerLine; }

// A line as the page writer takes it: Blanks blanks, then Text (the index continuation lines
// are mostly blanks, which are written as a count, never made).
struct IndentedLine {
  std::size_t Blanks;
  std::string_view Text;
  std::size_t Size() const { return Blanks + Text.size(); }
  char At(std::size_t i) const { return i < Blanks ? ' ' : Text[i - Blanks]; }
};

// The line as a caller's blanks and text are cut to 255 characters.
inline IndentedLine CutTo255(std::size_t blanks, std::string_view text) {
  if (blanks > String255::Capacity) blanks = String255::Capacity;
  if (blanks + text.size() > String255::Capacity)
    text = text.substr(0, String255::Capacity - blanks);
  return IndentedLine{blanks, text};
}

inline bool IsDotCommand(const IndentedLine& line) {
  return line.Blanks == 0 && line.Text.size() >= 2 && line.Text[0] == '{' && line.Text[1] == '.';
}

// Count characters of line from position from (0-based) into out.
inline void CopyChars(void* out, const IndentedLine& line, std::size_t from, std::size_t count) {
  auto* p = static_cast<unsigned char*>(out);
  const std::size_t blanks = from < line.Blanks ? std::min(line.Blanks - from, count) : 0;
  std::memset(p, ' ', blanks);
  if (count > blanks)
    std::memcpy(p + blanks, line.Text.data() + (from + blanks - line.Blanks), count - blanks);
}

// The same, then CR LF (count + 2 bytes).
inline void CopyPiece(unsigned char* out, const IndentedLine& line, std::size_t from,
                      std::size_t count) {
  CopyChars(out, line, from, count);
  out[count] = '\r';
  out[count + 1] = '\n';
}

// Of the line from position from: the position (1-based) of the last blank or comma within the
// first window characters, or the full window when they hold neither; never below 1, so that
// every piece takes something.
inline std::size_t CutPosition(const IndentedLine& line, std::size_t from, std::size_t window) {
  window = std::min(window, line.Size() - from);
  if (from + window <= line.Blanks) return window == 0 ? 1 : window;  // ends in the blanks
  for (std::size_t i = window; i > 0; --i) {
    const char c = line.At(from + i - 1);
    if (c == ' ' || c == ',') return i;
  }
  return window == 0 ? 1 : window;
}

// How a piece of a line stands on the page: the whole line, or the first piece of a wrapped
// line (no page break comes before it), or a continuation piece, ten blanks in.
enum class Piece { WholeLine, First, Continuation };

// The pieces the line is put on the page in: the whole line when it fits the width; else a
// first piece as wide as the page and continuation pieces as wide as what is left of it after
// the ten blanks, each cut after its last blank or comma where it has one. put(from, count,
// kind) for each.
template <class Put>
void ForEachPiece(const IndentedLine& line, Put&& put) {
  int width = Width();
  if (static_cast<int>(line.Size()) <= width) {
    put(std::size_t{0}, line.Size(), Piece::WholeLine);
    return;
  }
  std::size_t first = width < 1 ? 1 : static_cast<std::size_t>(width);
  std::size_t at = CutPosition(line, 0, first);
  put(std::size_t{0}, at, Piece::First);
  int rest = width - 10;
  std::size_t window = rest < 1 ? 1 : static_cast<std::size_t>(rest);
  while (at < line.Size()) {
    const std::size_t left = line.Size() - at;
    const std::size_t cut = static_cast<int>(left) > rest ? CutPosition(line, at, window) : left;
    put(at, cut, Piece::Continuation);
    at += cut;
  }
}

// CopyChars after indent blanks, in words (the blanks may go 7 bytes past their end, into text
// that follows or the room after): a short memset or memcpy may store under a mask, and the
// back-end reads the text at once, waiting for such a store to land.
inline void CopyForBackend(char* out, std::size_t indent, const IndentedLine& line,
                           std::size_t from, std::size_t count) {
  const std::size_t blanks =
      indent + (from < line.Blanks ? std::min(line.Blanks - from, count) : 0);
  uint64_t word;
  std::memcpy(&word, "        ", 8);
  for (std::size_t i = 0; i < blanks; i += 8) std::memcpy(out + i, &word, 8);
  const std::size_t n = indent + count - blanks;
  if (n == 0) return;
  const char* src = line.Text.data() + (from + (blanks - indent) - line.Blanks);
  CopyInWords(out + blanks, src, n);
}

// Whether every span of line holds something and lies within its first size bytes (as the
// pieces of a line that is one piece would have them).
inline bool SpansWithin(const PageLine& line, std::size_t size) {
  for (std::size_t i = 0; i < line.SpanCount; ++i) {
    const LineSpan& s = line.Spans[i];
    if (s.Length == 0 || std::size_t{s.From} + s.Length > size) return false;
  }
  return true;
}

// Whether the line goes on the page as it stands, with its spans: one piece, nothing to cut or
// move.
inline bool IsWholePiece(const IndentedLine& line, const PageLine& facts) {
  return line.Blanks == 0 && static_cast<int>(line.Text.size()) <= Width() &&
         SpansWithin(facts, line.Text.size());
}

// Room for a piece's text: the wrap's blanks, the line, and 8 bytes for CopyForBackend.
using PieceText = char[TenBlanks.size() + String255::Capacity + 8];

// The piece [from, from + count) of line, of the kind ForEachPiece gives, as a document's line:
// its text in text, and the spans of about that fall in it moved onto it, in spans. The spans
// are in order, and so are the pieces: those that end before a piece are passed over once, from
// firstSpan on (a span the cut goes through is on both pieces).
inline PageLine MakePiece(const IndentedLine& line, const PageLine& about, std::size_t from,
                          std::size_t count, Piece kind, PieceText& text, LineSpan* spans,
                          std::size_t& firstSpan) {
  const std::size_t indent = kind == Piece::Continuation ? TenBlanks.size() : 0;
  CopyForBackend(text, indent, line, from, count);
  std::size_t spanCount = 0;
  for (std::size_t i = firstSpan; i < about.SpanCount; ++i) {
    const LineSpan& s = about.Spans[i];
    if (s.From >= from + count) break;
    const std::size_t end = std::size_t{s.From} + s.Length;
    if (end <= from) {
      if (i == firstSpan) ++firstSpan;
      continue;
    }
    const std::size_t begin = std::max<std::size_t>(s.From, from);
    const std::size_t stop = std::min<std::size_t>(end, from + count);
    if (begin >= stop) continue;
    spans[spanCount++] = LineSpan{static_cast<uint16_t>(begin - from + indent),
                                  static_cast<uint16_t>(stop - begin), s.Marks, s.Value};
  }
  PageLine piece = about;
  piece.Text = std::string_view(text, indent + count);
  piece.Spans = spans;
  piece.SpanCount = spanCount;
  piece.Continuation = kind == Piece::Continuation;
  return piece;
}

}  // namespace line_pieces
