#include "run/line_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What went through the queue, block after block.
std::vector<unsigned char> Received;

void Keep(void*, const unsigned char* data, std::size_t size) {
  Received.insert(Received.end(), data, data + size);
}

// A line of n bytes cut into tokens of at most 3 bytes; upper is the text in capitals.
struct SampleLine {
  std::string Text, Upper;
  std::vector<uint8_t> Lengths, Flags;
  std::vector<LineIdentifier> Identifiers;  // one a token, each hash with all four bytes set
  LineRecord Record(uint8_t kind, int32_t lineNo) const {
    LineRecord r;
    r.LineNo = lineNo;
    r.Prefixed = true;
    r.Prefix = PrefixState{300, true};
    r.Line = LexedView{kind, Text, Upper.data(), Lengths.size(), Lengths.data(), Flags.data()};
    r.Line.Identifiers = Identifiers.data();
    r.Line.IdentifierCount = static_cast<uint8_t>(Identifiers.size());
    return r;
  }
};

SampleLine MakeLine(std::size_t n) {
  SampleLine s;
  for (std::size_t i = 0; i < n; ++i) {
    s.Text += static_cast<char>('a' + i % 26);
    s.Upper += static_cast<char>('A' + i % 26);
  }
  for (std::size_t at = 0; at < n; at += 3) {
    s.Lengths.push_back(static_cast<uint8_t>(std::min<std::size_t>(3, n - at)));
    s.Flags.push_back(static_cast<uint8_t>(at % 7));
    s.Identifiers.push_back(LineIdentifier{static_cast<uint8_t>(at), s.Lengths.back(),
                                           0x80808080u + static_cast<uint32_t>(at) * 0x01010101u});
  }
  return s;
}

// Every kind of record, the longest texts included, read back after a trip through the queue
// in a stream of all kinds: each reader finds what its writer put (a lexed line's identifiers
// too, which only that kind carries), and the sizes lead from one record to the next. The
// lines are read into one record, as a stage's thread reads them, so a part the line before
// had and this one lacks must read back empty.
TEST(LineRecordsTest, EveryKindReadsBackWhatWasWritten) {
  const SampleLine longest = MakeLine(255);
  const SampleLine shortLine = MakeLine(4);
  const std::string longName(300, 'N');
  struct LineCase {
    RecordKind Kind;
    const SampleLine* Line;
    uint8_t LexedKind;
    bool Tokens, Upper;
  };
  const LineCase lines[] = {
      {RecordKind::Lexed, &longest, LexedText, true, true},
      {RecordKind::Line, &longest, LexedText, false, false},
      {RecordKind::Tracked, &longest, LexedText, true, false},
      {RecordKind::Tracked, &shortLine, LexedPage, true, false},
  };

  Received.clear();
  {
    RecordQueue queue(4096, 2, Keep, nullptr);
    int32_t lineNo = -5;
    for (const LineCase& c : lines) {
      PutLine(queue, c.Kind, c.Line->Record(c.LexedKind, lineNo++));
      PutText(queue, RecordKind::Message, "between");
    }
    PutText(queue, RecordKind::Name, longName);
    PutEntry(queue, EntryRecord{3, 2000000000, longName});
    PutText(queue, RecordKind::Listing, "");
    queue.Sync();
  }

  std::vector<const unsigned char*> records;
  ForEachRecord(Received.data(), Received.size(),
                [&](const unsigned char* p) { records.push_back(p); });
  ASSERT_EQ(records.size(), 2 * std::size(lines) + 3);
  int32_t lineNo = -5;
  LineRecord r;
  LineIdentifier room[String255::Capacity / 2 + 1];
  for (std::size_t i = 0; i < std::size(lines); ++i) {
    const LineCase& c = lines[i];
    const unsigned char* p = records[2 * i];
    ASSERT_EQ(KindOf(p), c.Kind) << i;
    ReadLineRecord(p, r, room);
    EXPECT_EQ(r.LineNo, lineNo++);
    EXPECT_TRUE(r.Prefixed);
    EXPECT_EQ(r.Prefix.Depth, 300);
    EXPECT_TRUE(r.Prefix.InDeclarations);
    EXPECT_EQ(r.Line.Kind, c.LexedKind);
    EXPECT_EQ(r.Line.Text, c.Line->Text);
    if (c.Upper) {
      EXPECT_EQ(std::string_view(r.Line.Upper, r.Line.Text.size()), c.Line->Upper) << i;
    } else {
      EXPECT_EQ(r.Line.Upper, nullptr) << i;  // the renderer then capitalises for itself
    }
    if (c.Tokens) {
      ASSERT_EQ(r.Line.Count, c.Line->Lengths.size()) << i;
      EXPECT_EQ(std::vector<uint8_t>(r.Line.Lengths, r.Line.Lengths + r.Line.Count),
                c.Line->Lengths);
      EXPECT_EQ(std::vector<uint8_t>(r.Line.Flags, r.Line.Flags + r.Line.Count), c.Line->Flags);
    } else {
      EXPECT_EQ(r.Line.Count, 0u) << i;
    }
    if (c.Kind == RecordKind::Lexed) {
      ASSERT_EQ(r.Line.IdentifierCount, c.Line->Identifiers.size());
      for (std::size_t k = 0; k < r.Line.IdentifierCount; ++k) {
        const LineIdentifier& want = c.Line->Identifiers[k];
        EXPECT_EQ(r.Line.Identifiers[k].Start, want.Start) << k;
        EXPECT_EQ(r.Line.Identifiers[k].Length, want.Length) << k;
        EXPECT_EQ(r.Line.Identifiers[k].Hash, want.Hash) << k;
      }
    } else {
      EXPECT_EQ(r.Line.IdentifierCount, 0u) << i;
    }
    EXPECT_EQ(KindOf(records[2 * i + 1]), RecordKind::Message);
    EXPECT_EQ(GetText(records[2 * i + 1]), "between");
  }
  const std::size_t rest = 2 * std::size(lines);
  EXPECT_EQ(KindOf(records[rest]), RecordKind::Name);
  EXPECT_EQ(GetText(records[rest]), longName.substr(0, 255));
  const EntryRecord e = GetEntry(records[rest + 1]);
  EXPECT_EQ(e.Kind, 3);
  EXPECT_EQ(e.LineNo, 2000000000);
  EXPECT_EQ(e.Name, longName.substr(0, 255));
  EXPECT_EQ(KindOf(records[rest + 2]), RecordKind::Listing);
  EXPECT_EQ(GetText(records[rest + 2]), "");
}

// A document's rendered lines: the longest with a span on every byte (every mark and kind of
// text, the line numbers with a Value, the last span reaching the line's end), one without
// spans, an empty one; each reads back whole, and the sizes lead from one record to the next.
TEST(LineRecordsTest, RenderedLinesReadBackWithTheirSpans) {
  const std::string longest = MakeLine(255).Text;
  const uint8_t marks[] = {SpanBold,
                           SpanUnderline,
                           SpanCode,
                           SpanIdentifier,
                           SpanLineRef,
                           SpanBold | SpanUnderline,
                           SpanOfKind(TextKind::Comment),
                           SpanOfKind(TextKind::String),
                           SpanOfKind(TextKind::Directive),
                           SpanOfKind(TextKind::Number)};
  std::vector<LineSpan> every;
  for (uint16_t i = 0; i < 255; ++i) {
    const uint8_t m = marks[i % std::size(marks)];
    every.push_back(LineSpan{i, 1, m, m == SpanLineRef ? -7 - i : 0});
  }
  const std::vector<LineSpan> one = {LineSpan{0, 255, SpanIdentifier, 0}};
  struct Case {
    int32_t LineNo;
    std::string_view Text;
    const std::vector<LineSpan>* Spans;
  };
  const std::vector<LineSpan> none;
  const Case cases[] = {
      {2147483647, longest, &every}, {-1, longest, &one}, {7, "abc", &none}, {0, "", &none}};

  Received.clear();
  {
    RecordQueue queue(4096, 2, Keep, nullptr);
    for (const Case& c : cases) {
      PutRendered(queue, c.LineNo, c.Text, c.Spans->data(), c.Spans->size());
      PutText(queue, RecordKind::Message, "between");
    }
    queue.Sync();
  }

  std::vector<const unsigned char*> records;
  ForEachRecord(Received.data(), Received.size(),
                [&](const unsigned char* p) { records.push_back(p); });
  ASSERT_EQ(records.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(KindOf(records[2 * i]), RecordKind::Rendered) << i;
    LineSpan spans[255];
    PageLine r{{}, spans, 0, LineRole::Source, false, 0, {}};
    GetRendered(records[2 * i], spans, r);
    EXPECT_EQ(r.SourceLine, c.LineNo) << i;
    EXPECT_EQ(r.Text, c.Text) << i;
    ASSERT_EQ(r.SpanCount, c.Spans->size()) << i;
    for (std::size_t j = 0; j < r.SpanCount; ++j) {
      const LineSpan& want = (*c.Spans)[j];
      EXPECT_EQ(spans[j].From, want.From) << i << " " << j;
      EXPECT_EQ(spans[j].Length, want.Length) << i << " " << j;
      EXPECT_EQ(spans[j].Marks, want.Marks) << i << " " << j;
      EXPECT_EQ(spans[j].Value, want.Value) << i << " " << j;
    }
    EXPECT_EQ(GetText(records[2 * i + 1]), "between") << i;
  }
}

}  // namespace
