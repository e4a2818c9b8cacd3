#include "listing/span_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Case {
  const char* Name;
  int32_t SourceLine;
  std::string Text;
  std::vector<LineSpan> Spans;
};

std::vector<Case> Cases() {
  std::string high;  // every byte from 80h to FFh, and a NUL among them
  for (int b = 0x80; b <= 0xFF; ++b) high += static_cast<char>(b);
  high.insert(high.begin() + 10, '\0');
  const std::string longest(span_codec::MaxText, 'x');
  const uint8_t marks[] = {0,
                           SpanBold,
                           SpanUnderline,
                           SpanCode,
                           SpanIdentifier,
                           SpanLineRef,
                           SpanBold | SpanUnderline | SpanCode,
                           SpanOfKind(TextKind::Comment),
                           SpanOfKind(TextKind::String),
                           SpanOfKind(TextKind::Directive),
                           SpanOfKind(TextKind::Number)};
  std::vector<LineSpan> every;  // each kind of span in turn, the line numbers among them
  for (uint16_t i = 0; i < 300; ++i) {
    const uint8_t m = marks[i % std::size(marks)];
    every.push_back(LineSpan{static_cast<uint16_t>(2 * i), 2, m, m == SpanLineRef ? -5 - i : 0});
  }
  return {
      {"no span", 12, "  x := 1;", {}},
      {"empty", 0, "", {}},
      {"spans at both ends",
       INT32_MAX,
       "BEGIN  x  END",
       {{0, 5, SpanBold, 0}, {7, 1, SpanIdentifier, 0}, {10, 3, SpanBold | SpanUnderline, 0}}},
      {"line numbers only", -1, "     12     300", {{5, 2, SpanLineRef, 12}, {12, 3, SpanLineRef, INT32_MIN}}},
      {"bytes 80h-FFh", 7, high, {{0, 1, SpanOfKind(TextKind::String), 0}, {128, 1, SpanCode, 0}}},
      {"the longest line", 1, longest, {{0, 0xFFFF, SpanOfKind(TextKind::Comment), 0}}},
      {"every kind of span", 3, std::string(600, 'a'), every},
  };
}

void ExpectSame(const LineSpan& got, const LineSpan& want, const char* name, std::size_t i) {
  EXPECT_EQ(got.From, want.From) << name << " " << i;
  EXPECT_EQ(got.Length, want.Length) << name << " " << i;
  EXPECT_EQ(got.Marks, want.Marks) << name << " " << i;
  // A span without a line number reads back with none, whatever it was given.
  EXPECT_EQ(got.Value, SpanHasValue(want.Marks) ? want.Value : 0) << name << " " << i;
}

// Each case, encoded after the one before it in one buffer (each between two bytes that must
// stay as they are), decodes and reads in place as it was, and takes the bytes measured.
TEST(SpanCodec, EachLineRoundTrips) {
  const std::vector<Case> cases = Cases();
  std::vector<std::size_t> starts;
  std::vector<unsigned char> bytes;
  for (const Case& c : cases) {
    const std::size_t size = span_codec::Measure(c.Text, c.Spans.data(), c.Spans.size());
    bytes.push_back(0xA5);
    starts.push_back(bytes.size());
    bytes.resize(bytes.size() + size + 1, 0x5A);
    unsigned char* at = bytes.data() + starts.back();
    unsigned char* end = span_codec::Encode(at, c.SourceLine, c.Text, c.Spans.data(), c.Spans.size());
    EXPECT_EQ(static_cast<std::size_t>(end - at), size) << c.Name;
    bytes.back() = 0xA5;
  }
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    const unsigned char* at = bytes.data() + starts[k];
    EXPECT_EQ(at[-1], 0xA5) << c.Name;

    std::vector<LineSpan> spans(c.Spans.size() + 1, LineSpan{9, 9, 0xFF, 9});
    PageLine line{{}, nullptr, 0, LineRole::Xref, true, 0, "file.pas"};
    const unsigned char* end = span_codec::Decode(at, line, spans.data());
    EXPECT_EQ(*end, 0xA5) << c.Name;
    EXPECT_EQ(line.SourceLine, c.SourceLine) << c.Name;
    EXPECT_EQ(line.Text, c.Text) << c.Name;
    EXPECT_EQ(line.Spans, spans.data()) << c.Name;
    EXPECT_EQ(line.Role, LineRole::Xref) << c.Name;  // the fields the codec does not carry stay
    EXPECT_TRUE(line.Continuation) << c.Name;
    EXPECT_EQ(line.FileName, "file.pas") << c.Name;
    ASSERT_EQ(line.SpanCount, c.Spans.size()) << c.Name;
    for (std::size_t i = 0; i < c.Spans.size(); ++i) ExpectSame(spans[i], c.Spans[i], c.Name, i);
    EXPECT_EQ(spans[c.Spans.size()].Marks, 0xFF) << c.Name;  // nothing past the count

    const span_codec::EncodedLine view = span_codec::View(at);
    EXPECT_EQ(view.Text, c.Text) << c.Name;
    EXPECT_EQ(view.SourceLine, c.SourceLine) << c.Name;
    EXPECT_EQ(view.End, end) << c.Name;
    ASSERT_EQ(view.Spans.Count, c.Spans.size()) << c.Name;
    for (std::size_t i = c.Spans.size(); i-- > 0;) {  // in place, in any order
      EXPECT_EQ(view.Spans.From(i), c.Spans[i].From) << c.Name << " " << i;
      EXPECT_EQ(view.Spans.Length(i), c.Spans[i].Length) << c.Name << " " << i;
      EXPECT_EQ(view.Spans.Marks(i), c.Spans[i].Marks) << c.Name << " " << i;
    }
  }
}

// Only a line number's span carries its Value: the spans of a line of program take five bytes
// each.
TEST(SpanCodec, OnlyLineNumbersTakeValueBytes) {
  const LineSpan plain[] = {{0, 3, SpanBold, 77}, {4, 2, SpanOfKind(TextKind::Number), 5}};
  const LineSpan numbered[] = {{0, 3, SpanLineRef, 77}, {4, 2, SpanOfKind(TextKind::Number), 5}};
  EXPECT_EQ(span_codec::Measure("abcdef", plain, 2), span_codec::HeadSize + 2 * 5 + 6);
  EXPECT_EQ(span_codec::Measure("abcdef", numbered, 2), span_codec::HeadSize + 2 * 5 + 4 + 6);
}

}  // namespace
