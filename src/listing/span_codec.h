// A page line's text with its spans as bytes, and back: how the pipeline hands a rendered line
// to the page stage, the web page keeps a line until its part is made, and the PDF keeps a page
// until it is painted.
//
// An encoded line: [source line: 4][text size: 2][span count: 2], each span's From (2), Length
// (2) and marks (1), then the Value (4) of each span that has one (SpanHasValue), in their
// order, then the text. Numbers are in the machine's order: the bytes are read by the same
// program that wrote them. The spans are at a fixed stride, so a reader may take the i-th
// without decoding the ones before it (EncodedSpans).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "listing/listing_backend.h"
#include "text/copy_words.h"

namespace span_codec {
constexpr std::size_t HeadSize = 8;
constexpr std::size_t SpanSize = 5;
constexpr std::size_t ValueSize = 4;
constexpr std::size_t MaxText = UINT16_MAX;
constexpr std::size_t MaxSpans = UINT16_MAX;

// The bytes Encode writes for text and spans[0, count): text of at most MaxText bytes,
// count at most MaxSpans (the caller cuts them to what it keeps).
inline std::size_t Measure(std::string_view text, const LineSpan* spans, std::size_t count) {
  std::size_t values = 0;
  for (std::size_t i = 0; i < count; ++i) values += SpanHasValue(spans[i].Marks) ? 1 : 0;
  return HeadSize + SpanSize * count + ValueSize * values + text.size();
}

// Writes the line at p (Measure's bytes); gives the end.
inline unsigned char* Encode(unsigned char* p, int32_t sourceLine, std::string_view text,
                                 const LineSpan* spans, std::size_t count) {
  const auto n = static_cast<uint16_t>(text.size());
  const auto c = static_cast<uint16_t>(count);
  std::memcpy(p, &sourceLine, 4);
  std::memcpy(p + 4, &n, 2);
  std::memcpy(p + 6, &c, 2);
  p += HeadSize;
  for (std::size_t i = 0; i < count; ++i, p += SpanSize) {
    std::memcpy(p, &spans[i].From, 2);
    std::memcpy(p + 2, &spans[i].Length, 2);
    p[4] = spans[i].Marks;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!SpanHasValue(spans[i].Marks)) continue;
    std::memcpy(p, &spans[i].Value, 4);
    p += ValueSize;
  }
  // Read again soon by the stage that takes it, and a library copy of a short length is slow to
  // start.
  CopyInWords(reinterpret_cast<char*>(p), text.data(), text.size());
  return p + text.size();
}

// The spans of an encoded line, read in place.
struct EncodedSpans {
  const unsigned char* At;
  std::size_t Count;
  std::size_t From(std::size_t i) const { return Half(i, 0); }
  std::size_t Length(std::size_t i) const { return Half(i, 2); }
  uint8_t Marks(std::size_t i) const { return At[SpanSize * i + 4]; }

 private:
  std::size_t Half(std::size_t i, std::size_t at) const {
    uint16_t v;
    std::memcpy(&v, At + SpanSize * i + at, 2);
    return v;
  }
};

// An encoded line as it lies: its text (a view into the bytes), source line and spans.
struct EncodedLine {
  std::string_view Text;
  int32_t SourceLine;
  EncodedSpans Spans;
  const unsigned char* End;  // past the line's bytes
};

inline EncodedLine View(const unsigned char* p) {
  EncodedLine line;
  uint16_t n, c;
  std::memcpy(&line.SourceLine, p, 4);
  std::memcpy(&n, p + 4, 2);
  std::memcpy(&c, p + 6, 2);
  line.Spans = EncodedSpans{p + HeadSize, c};
  const unsigned char* text = p + HeadSize + SpanSize * c;
  for (std::size_t i = 0; i < c; ++i)
    if (SpanHasValue(line.Spans.Marks(i))) text += ValueSize;
  line.Text = std::string_view(reinterpret_cast<const char*>(text), n);
  line.End = text + n;
  return line;
}

// Reads the line at p into line: its Text (a view into the bytes), SourceLine, Spans (set to
// spans, which has room for the line's span count) and SpanCount; the other fields are left as
// they are. Gives the end of the line's bytes.
inline const unsigned char* Decode(const unsigned char* p, PageLine& line, LineSpan* spans) {
  uint16_t n, c;
  std::memcpy(&line.SourceLine, p, 4);
  std::memcpy(&n, p + 4, 2);
  std::memcpy(&c, p + 6, 2);
  p += HeadSize;
  const unsigned char* value = p + SpanSize * c;
  for (std::size_t i = 0; i < c; ++i, p += SpanSize) {
    LineSpan& s = spans[i];
    std::memcpy(&s.From, p, 2);
    std::memcpy(&s.Length, p + 2, 2);
    s.Marks = p[4];
    s.Value = 0;
    if (SpanHasValue(s.Marks)) {
      std::memcpy(&s.Value, value, 4);
      value += ValueSize;
    }
  }
  line.Text = std::string_view(reinterpret_cast<const char*>(value), n);
  line.Spans = spans;
  line.SpanCount = c;
  return value + n;
}

}  // namespace span_codec
