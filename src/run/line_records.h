// The records in which a source line, and the run's other events, travel from one stage of the
// listing run to the next when the stages run on threads of their own. Every record starts with
// its kind and its whole size, so that a stage passes on what it does not handle without
// knowing its layout; each kind has one writer (Put...) and one reader (Get...) here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/block_pipe.h"
#include "run/tracker.h"
#include "listing/span_codec.h"
#include "run/line_formatter.h"
#include "text/copy_words.h"

enum class RecordKind : uint8_t {
  Line,          // a source line as the reading stage left it: its kind and text
  Lexed,         // and its tokens, its capitalised words and their flags, from the lexing stage
  Tracked,       // and what its prefix is made of, from the formatting stage (no capitals)
  Name,          // the file the lines that follow come from
  Listing,       // a line for the listing as it is (the run's dot commands)
  Entry,         // a unit or include file for the cross-reference entries
  Message,       // a text for the user
  FileStart,     // a source file's lines begin: a mark for a document's contents
  Rendered,      // a document's listing line as the rendering stage made it, with its spans
};

// A line at any of its three stages; what a stage has not filled yet is empty.
struct LineRecord {
  int32_t LineNo = 0;
  bool Prefixed = false;  // from Tracked on: the line has a prefix, made of Prefix
  PrefixState Prefix{0, false};
  LexedView Line{LexedEmpty, {}, nullptr, 0, nullptr, nullptr};
};

struct EntryRecord {
  uint8_t Kind;
  int32_t LineNo;
  std::string_view Name;
};

namespace line_records {

// [kind][size: 2 bytes], then the body.
constexpr std::size_t HeadSize = 3;
// A line's body: [line number: 4][prefixed][depth: 2][in declarations][lexed kind, and the piece
// in the high four bits][n][blanks][text: n]
// [upper: n, a Lexed record of a text line only][count][lengths: count][flags: count, these
// three from Lexed on][identifiers: a count, then IdentifierSize bytes each, a Lexed record
// only][refs: a count, then RefSize bytes each, a Tracked record only].
constexpr std::size_t LineHeadSize = 4 + 1 + 2 + 1 + 1 + 1 + 1;

inline bool HasTokens(RecordKind kind) { return kind != RecordKind::Line; }
// An identifier: [start][length][hash: 4].
constexpr std::size_t IdentifierSize = 6;
// The capitals go as far as the formatting stage, the last to read them all.
inline bool HasUpper(RecordKind kind, uint8_t lexedKind) {
  return kind == RecordKind::Lexed && lexedKind == LexedText;
}

inline unsigned char* Start(RecordQueue& to, RecordKind kind, std::size_t size) {
  unsigned char* p = to.Append(size);
  p[0] = static_cast<unsigned char>(kind);
  p[1] = static_cast<unsigned char>(size);
  p[2] = static_cast<unsigned char>(size >> 8);
  return p;
}

// Asks for the queue's bytes some records ahead of a record being written, to be written: the
// queue's blocks were last read by the next stage's thread, and a store that has to fetch its
// line holds back every store behind it, and every load that waits for one of them (the line
// just made, read back at once). A hint only: an address past the block is never touched.
inline void FetchAhead(const unsigned char* record) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  asm volatile("prefetchw (%0)" : : "r"(reinterpret_cast<uintptr_t>(record) + 1024));
#else
  (void)record;
#endif
}

inline std::string_view Clip(std::string_view text) {
  return text.size() > String255::Capacity ? text.substr(0, String255::Capacity) : text;
}

}  // namespace line_records

inline RecordKind KindOf(const unsigned char* record) { return static_cast<RecordKind>(record[0]); }
inline std::size_t SizeOf(const unsigned char* record) {
  return std::size_t{record[1]} | std::size_t{record[2]} << 8;
}

// The size of a line record of this kind.
inline std::size_t LineRecordSize(RecordKind kind, const LineRecord& r) {
  using namespace line_records;
  const std::size_t n = r.Line.Text.size();
  std::size_t size = HeadSize + LineHeadSize + n;
  if (HasUpper(kind, r.Line.Kind)) size += n;
  if (HasTokens(kind)) size += 1 + 2 * r.Line.Count;
  if (kind == RecordKind::Lexed) size += 1 + IdentifierSize * r.Line.IdentifierCount;
  if (kind == RecordKind::Tracked) size += 1 + RefSize * r.Line.RefCount;
  return size;
}

// Appends r as a record of kind (Line, Lexed or Tracked), with the parts that kind has.
inline void PutLine(RecordQueue& to, RecordKind kind, const LineRecord& r) {
  using namespace line_records;
  const std::size_t n = r.Line.Text.size();
  unsigned char* p = Start(to, kind, LineRecordSize(kind, r)) + HeadSize;
  FetchAhead(p);
  std::memcpy(p, &r.LineNo, 4);
  p[4] = r.Prefixed ? 1 : 0;
  p[5] = static_cast<unsigned char>(r.Prefix.Depth);
  p[6] = static_cast<unsigned char>(r.Prefix.Depth >> 8);
  p[7] = r.Prefix.InDeclarations ? 1 : 0;
  p[8] = static_cast<unsigned char>(r.Line.Kind | r.Line.Piece << 4);
  p[9] = static_cast<unsigned char>(n);
  p[10] = r.Line.Blanks;
  p += LineHeadSize;
  // An empty line's views may hold no pointer at all, which memcpy may not be given.
  if (n != 0) std::memcpy(p, r.Line.Text.data(), n);
  p += n;
  if (HasUpper(kind, r.Line.Kind)) {
    if (n != 0) std::memcpy(p, r.Line.Upper, n);
    p += n;
  }
  if (HasTokens(kind)) {
    const std::size_t count = r.Line.Count;
    p[0] = static_cast<unsigned char>(count);
    if (count != 0) {
      std::memcpy(p + 1, r.Line.Lengths, count);
      std::memcpy(p + 1 + count, r.Line.Flags, count);
    }
    p += 1 + 2 * count;
  }
  if (kind == RecordKind::Lexed) {
    const std::size_t ids = r.Line.IdentifierCount;
    p[0] = static_cast<unsigned char>(ids);
    for (std::size_t i = 0; i < ids; ++i) {
      const LineIdentifier& id = r.Line.Identifiers[i];
      unsigned char* at = p + 1 + IdentifierSize * i;
      at[0] = id.Start;
      at[1] = id.Length;
      std::memcpy(at + 2, &id.Hash, 4);
    }
  }
  if (kind == RecordKind::Tracked) {
    p[0] = r.Line.RefCount;
    if (r.Line.RefCount != 0) std::memcpy(p + 1, r.Line.Refs, RefSize * r.Line.RefCount);
  }
}

// The line record at record into r, every field of a line record set (what the record's kind
// does not carry is left empty), so that one LineRecord can take record after record; its views
// point into the record. A Lexed record's identifiers are read into identifiers (room for
// String255::Capacity / 2 + 1) when it is given.
[[gnu::always_inline]] inline void ReadLineRecord(const unsigned char* record, LineRecord& r,
                                                  LineIdentifier* identifiers = nullptr) {
  using namespace line_records;
  const RecordKind kind = KindOf(record);
  const unsigned char* p = record + HeadSize;
  std::memcpy(&r.LineNo, p, 4);
  r.Prefixed = p[4] != 0;
  r.Prefix.Depth = static_cast<uint16_t>(p[5] | p[6] << 8);
  r.Prefix.InDeclarations = p[7] != 0;
  r.Line.Kind = p[8] & 0x0F;
  r.Line.Piece = p[8] >> 4;
  const std::size_t n = p[9];
  r.Line.Blanks = p[10];
  p += LineHeadSize;
  r.Line.Text = std::string_view(reinterpret_cast<const char*>(p), n);
  p += n;
  r.Line.Upper = nullptr;
  if (HasUpper(kind, r.Line.Kind)) {
    r.Line.Upper = reinterpret_cast<const char*>(p);
    p += n;
  }
  r.Line.Count = 0;
  r.Line.Lengths = nullptr;
  r.Line.Flags = nullptr;
  if (HasTokens(kind)) {
    r.Line.Count = p[0];
    r.Line.Lengths = p + 1;
    r.Line.Flags = p + 1 + r.Line.Count;
    p += 1 + 2 * r.Line.Count;
  }
  r.Line.Identifiers = nullptr;
  r.Line.IdentifierCount = 0;
  if (kind == RecordKind::Lexed && identifiers != nullptr) {
    const std::size_t ids = p[0];
    for (std::size_t i = 0; i < ids; ++i) {
      const unsigned char* at = p + 1 + IdentifierSize * i;
      identifiers[i].Start = at[0];
      identifiers[i].Length = at[1];
      std::memcpy(&identifiers[i].Hash, at + 2, 4);
    }
    r.Line.Identifiers = identifiers;
    r.Line.IdentifierCount = static_cast<uint8_t>(ids);
  }
  r.Line.RefCount = 0;
  r.Line.Refs = nullptr;
  if (kind == RecordKind::Tracked) {
    r.Line.RefCount = p[0];
    r.Line.Refs = p + 1;
  }
}

inline LineRecord GetLine(const unsigned char* record, LineIdentifier* identifiers = nullptr) {
  LineRecord r;
  ReadLineRecord(record, r, identifiers);
  return r;
}

// A Rendered record: the line and its spans as the span codec writes them (at most 255
// spans, the renderer's most); a text longer than a record holds (about 64 KB less the spans)
// is cut.
inline void PutRendered(RecordQueue& to, int32_t lineNo, std::string_view text,
                        const LineSpan* spans, std::size_t count) {
  using namespace line_records;
  if (count > String255::Capacity) count = String255::Capacity;
  const std::size_t around = HeadSize + span_codec::Measure({}, spans, count);
  if (text.size() > UINT16_MAX - around) text = text.substr(0, UINT16_MAX - around);
  unsigned char* p = Start(to, RecordKind::Rendered, around + text.size()) + HeadSize;
  line_records::FetchAhead(p);
  span_codec::Encode(p, lineNo, text, spans, count);
}

// The Rendered record at record into line: its Text (a view into the record), SourceLine and
// its spans, which go to spans (room for 255).
inline void GetRendered(const unsigned char* record, LineSpan* spans, PageLine& line) {
  span_codec::Decode(record + line_records::HeadSize, line, spans);
}

// A record of kind Name, Listing, Message or FileStart; the text is cut at 255 bytes.
// A message may be longer than a line (a place and a whole file name): up to a kilobyte.
constexpr std::size_t MaxMessageSize = 1024;

inline void PutText(RecordQueue& to, RecordKind kind, std::string_view text) {
  using namespace line_records;
  text = kind == RecordKind::Message ? text.substr(0, MaxMessageSize) : Clip(text);
  unsigned char* p = Start(to, kind, HeadSize + text.size());
  if (!text.empty()) std::memcpy(p + HeadSize, text.data(), text.size());
}

inline std::string_view GetText(const unsigned char* record) {
  using namespace line_records;
  return std::string_view(reinterpret_cast<const char*>(record + HeadSize),
                          SizeOf(record) - HeadSize);
}

// An Entry record: [entry kind][line number: 4][name]; the name is cut at 255 bytes.
inline void PutEntry(RecordQueue& to, const EntryRecord& e) {
  using namespace line_records;
  const std::string_view name = Clip(e.Name);
  unsigned char* p = Start(to, RecordKind::Entry, HeadSize + 5 + name.size()) + HeadSize;
  p[0] = e.Kind;
  std::memcpy(p + 1, &e.LineNo, 4);
  if (!name.empty()) std::memcpy(p + 5, name.data(), name.size());
}

inline EntryRecord GetEntry(const unsigned char* record) {
  using namespace line_records;
  const unsigned char* p = record + HeadSize;
  EntryRecord e;
  e.Kind = p[0];
  std::memcpy(&e.LineNo, p + 1, 4);
  e.Name = std::string_view(reinterpret_cast<const char*>(p + 5), SizeOf(record) - HeadSize - 5);
  return e;
}

// Copies the record, of any kind, to the queue as it is.
inline void PassOn(const unsigned char* record, RecordQueue& to) {
  const std::size_t size = SizeOf(record);
  std::memcpy(to.Append(size), record, size);
}

// take(record) for every record of a block, in order.
template <class Take>
void ForEachRecord(const unsigned char* data, std::size_t size, Take&& take) {
  for (std::size_t i = 0; i < size; i += SizeOf(data + i)) take(data + i);
}
