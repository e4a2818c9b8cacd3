// The printing of the identifier index. The index is most of a large listing, and making its
// lines is most of the work of writing it: for the text listing the sorted names are cut into
// batches, which a few threads take in turn, each making a batch into finished lines in a buffer
// of its own and then, when the batches before it are on the pages, putting it on them
// (OrderedTurns). The calling thread is one of them; it alone reports a failed write and lets
// the screen through. A thread whose batch found no memory for its lines writes the batch line
// by line when its turn comes. A document's lines go to the page writer one at a time, on the
// calling thread, with the spans of the name and the numbers.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "listing/finished_lines.h"
#include "listing/page_writer.h"
#include "listing/xref.h"
#include "listing/xref_index.h"
#include "platform/ordered_turns.h"
#include "platform/processors.h"
#include "platform/terminal.h"
#include "platform/worker_pool.h"
#include "settings/session.h"
#include "text/strings.h"

namespace {

constexpr std::size_t BatchNodes = 32;
// A thread whose lines outgrow FullAt (a batch of names that occur very often, a single name
// that occurs on most lines) waits for its turn and puts them on the pages before it goes on, so
// that the memory the printing takes stays small.
constexpr std::size_t DefaultFullAt = 256 * 1024;
constexpr int MaxPrintHelpers = 3;

// The name column is as wide as the longest identifier seen (measured before the cut to 64)
// plus 2, but never so wide that a continuation line has no room left for a line number.
constexpr int MaxNameColumn = 255 - 5 - 7;

// What every printing thread reads: the name column's width, the buffers' sizes and the
// declaring lines to mark (nullptr, none).
struct PrintSizes {
  int Width;
  std::size_t FullAt;
  std::size_t BufferLimit;
  const DeclaredLines* Declared;
};

// The one maker of an identifier's lines: five blanks, the name in its column, then the line
// numbers, each right-aligned in six columns and a blank (a longer number takes the room it
// needs); a new line, indented to the numbers, when the page has no room for the next one or the
// line would pass 255 bytes (a number of seven digits and more is wider than the 7 columns
// counted for it). The lines go to a writer:
//   Size()                       bytes of the line so far, its blanks included
//   StartFirst(name, width)      the first line, up to its first number; false: no room
//   StartNext(indent)            a continuation line of indent blanks; false: no room
//   AddNumber(value, digits, n, declares, star)
//                                the number in n bytes; declares: the name is declared on
//                                that line, star: flag it with a '*' in the blank behind
//   EndLine()                    the line is whole; false: no more lines
template <class Writer>
void MakeNodeLines(const IdentifierNode& node, int width, const DeclaredLines* declaring,
                   Writer& writer) {
  const int limit = static_cast<int>(Settings().CharsPerLine) - 15;
  const std::size_t indent = static_cast<std::size_t>(width + 5);
  if (!writer.StartFirst(node.NameView(), width)) return;
  int col = width;
  bool room = true;
  // The lines where the name is declared, met in order with the entry's.
  const std::vector<int32_t>* declared = nullptr;
  if (declaring != nullptr) {
    auto it = declaring->ByName.find(std::string(node.NameView()));
    if (it != declaring->ByName.end()) declared = &it->second;
  }
  std::size_t next = 0;
  ForEachLineNumber(node, [&](int32_t number) {
    const std::size_t digits = LongLength(number);
    const std::size_t n = (digits < 6 ? 6 : digits) + 1;
    if (col > limit || writer.Size() + n > String255::Capacity) {
      room = writer.EndLine() && writer.StartNext(indent);
      if (!room) return false;
      col = width;
    }
    bool declares = false;
    if (declared != nullptr) {
      while (next < declared->size() && (*declared)[next] < number) ++next;
      declares = next < declared->size() && (*declared)[next] == number;
    }
    writer.AddNumber(number, digits, n, declares, declares && declaring->Flag);
    col += 7;
    return true;
  });
  if (room) writer.EndLine();
}

// A writer that makes each line in a String255 and hands it to put(blanks, text, spans, count),
// which gives false when no more lines are wanted. With spans (room for 255), the name and every
// line number are noted on the line they stand on.
template <class Put>
struct StringLines {
  Put& Take;
  LineSpan* Spans;
  String255 Line;
  std::size_t Blanks = 0;
  std::size_t SpanCount = 0;

  std::size_t Size() const { return Blanks + Line.Length(); }
  bool StartFirst(std::string_view name, int width) {
    FillStr(Line, ' ', 5);
    Blanks = 0;
    SpanCount = 0;
    if (Spans != nullptr) {
      Spans[SpanCount++] = LineSpan{5, static_cast<uint16_t>(name.size()), SpanIdentifier, 0};
    }
    Line.Append(name);
    if (name.size() < static_cast<std::size_t>(width)) Line.AppendFill(' ', width - name.size());
    return true;
  }
  bool StartNext(std::size_t indent) {
    Line.Clear();
    Blanks = indent;
    SpanCount = 0;
    return true;
  }
  void AddNumber(int32_t value, std::size_t digits, std::size_t n, bool declares, bool star) {
    char group[16];
    std::memset(group, ' ', n);
    FormatLong(group + n - 1 - digits, value);
    if (star) group[n - 1] = '*';
    if (Spans != nullptr && SpanCount < String255::Capacity) {
      const uint8_t marks = declares ? SpanLineRef | SpanBold : SpanLineRef;
      Spans[SpanCount++] = LineSpan{static_cast<uint16_t>(Size() + n - 1 - digits),
                                    static_cast<uint16_t>(digits), marks, value};
    }
    Line.Append(std::string_view(group, n));
  }
  bool EndLine() { return Take(Blanks, Line.View(), Spans, SpanCount); }
};

// A writer that makes each line in place in a FinishedLines: the same bytes, without a copy of
// every number and every line. Full() runs after a line that leaves the lines holding more than
// FullAt bytes; Made counts the lines made.
template <class Full>
struct FinishedLineWriter {
  FinishedLines& Out;
  Full& WhenFull;
  std::size_t FullAt;
  unsigned char* At = nullptr;
  std::size_t Bytes = 0;
  std::size_t Blanks = 0;
  std::size_t Made = 0;

  std::size_t Size() const { return Bytes; }
  bool StartFirst(std::string_view name, int width) {
    At = BeginFinishedLine(Out);
    if (At == nullptr) return false;
    std::memset(At, ' ', 5);
    std::memcpy(At + 5, name.data(), name.size());
    Bytes = 5 + name.size();
    if (name.size() < static_cast<std::size_t>(width)) {
      std::memset(At + Bytes, ' ', width - name.size());
      Bytes += width - name.size();
    }
    Blanks = 0;
    return true;
  }
  bool StartNext(std::size_t indent) {
    At = BeginFinishedLine(Out);
    if (At == nullptr) return false;
    Blanks = indent;  // written by EndFinishedLine where the line is not wrapped
    Bytes = indent;
    return true;
  }
  void AddNumber(int32_t value, std::size_t digits, std::size_t n, bool /*declares*/, bool star) {
    // Blanks over more than the group (at most 12 bytes), which the line's room past its end
    // takes, then the digits from the right: the length is known already.
    unsigned char* group = At + Bytes;
    std::memset(group, ' ', 16);
    if (value > 0) {
      PutDigitsBefore(reinterpret_cast<char*>(group + n - 1), static_cast<uint32_t>(value));
    } else {
      FormatLong(reinterpret_cast<char*>(group + n - 1 - digits), value);
    }
    if (star) group[n - 1] = '*';
    Bytes += n;
  }
  bool EndLine() {
    // A line over 255 is cut as the queue cuts it (only a continuation line's first number, of
    // seven digits and more, can take it there).
    EndFinishedLine(Out, Blanks, std::min<std::size_t>(Bytes, String255::Capacity));
    if (Out.Failed) return false;
    ++Made;
    if (Out.Size > FullAt) WhenFull();
    return true;
  }
};

// The nodes are read in the order of their names, from all over the arena: each is asked for a
// few names ahead of its making.
constexpr std::size_t PrefetchAhead = 8;
void PrefetchNode(const NodeList& list, std::size_t i, std::size_t count) {
  if (i >= count) return;
  const char* node = reinterpret_cast<const char*>(&list[i]);
  __builtin_prefetch(node);
  __builtin_prefetch(node + 64);  // the rest of a long name
}

// The nodes from to to, line by line; the first node's first `skip` lines are left out (they
// are on the pages already).
void PrintAtOnce(PageWriter& pages, const NodeList& list, const PrintSizes& sizes, std::size_t from,
                 std::size_t to, bool present, std::size_t skip = 0) {
  // A document is told where the name and the numbers stand.
  LineSpan spans[String255::Capacity];
  LineSpan* noted = pages.IsDocument() ? spans : nullptr;
  auto put = [&](std::size_t blanks, std::string_view text, const LineSpan* s, std::size_t n) {
    if (skip > 0) {
      --skip;
    } else if (noted != nullptr) {
      pages.PutIndentedLineAs(blanks, PageLine{text, s, n, LineRole::Xref, false, 0, {}});
    } else {
      pages.PutIndentedLine(blanks, text);
    }
    return true;
  };
  StringLines<decltype(put)> writer{put, noted, String255()};
  for (std::size_t i = from; i < to; ++i) {
    PrefetchNode(list, i + PrefetchAhead, to);
    MakeNodeLines(list[i], sizes.Width, sizes.Declared, writer);
    skip = 0;
    if (present) {
      pages.Check();
      PresentIfDue();  // a long index still lets the screen and Ctrl-C through
    }
  }
}

struct PrintJob {
  PageWriter* Pages = nullptr;
  PrintSizes Sizes{};
  NodeList List;
  std::size_t Count = 0;
  OrderedTurns Batches;
};

void PrintBatches(PrintJob& job, bool caller) {
  PageWriter& pages = *job.Pages;
  const PrintSizes& sizes = job.Sizes;
  FinishedLines lines;
  lines.Limit = sizes.BufferLimit;
  std::size_t batch = 0;
  while (TakePiece(job.Batches, batch)) {
    const std::size_t from = batch * BatchNodes;
    const std::size_t to = std::min(job.Count, from + BatchNodes);
    ClearFinishedLines(lines);
    // Lines already put on the pages when the buffer filled; then the turn is this thread's
    // until the batch is done.
    bool putSome = false;
    auto putNow = [&] {
      if (!putSome) WaitForTurn(job.Batches, batch);
      putSome = true;
      pages.PutFinishedLines(lines);
      ClearFinishedLines(lines);
    };
    std::size_t i = from;
    std::size_t made = 0;
    for (; i < to; ++i) {
      PrefetchNode(job.List, i + PrefetchAhead, job.Count);
      FinishedLineWriter<decltype(putNow)> writer{lines, putNow, sizes.FullAt};
      MakeNodeLines(job.List[i], sizes.Width, sizes.Declared, writer);
      made = writer.Made;
      if (lines.Failed) break;
    }
    if (!putSome) WaitForTurn(job.Batches, batch);
    pages.PutFinishedLines(lines);  // whole lines, also when the buffer failed
    // Without memory for more: the rest of the batch line by line, from the first line missing.
    if (lines.Failed) PrintAtOnce(pages, job.List, sizes, i, to, false, made);
    PassTurn(job.Batches, batch);
    if (caller) {
      pages.Check();
      PresentIfDue();
    }
  }
}

}  // namespace

void PrintSortedIndex(PageWriter& pages, const XrefPrinting& printing, std::size_t longest,
                      IdentifierNode* const* nodes, const SortPair* pairs, std::size_t count) {
  const NodeList list{nodes, pairs};
  const PrintSizes sizes{std::min(static_cast<int>(longest) + 2, MaxNameColumn),
                         printing.FullAt != 0 ? printing.FullAt : DefaultFullAt,
                         printing.BufferLimit != 0 ? printing.BufferLimit : SIZE_MAX,
                         printing.Declared};
  int helpers = printing.Helpers;
  // On a few processors (four included: bench/README.md) the helpers' waits for their turns cost
  // more than they save. The pages go no faster than the file writer takes them, which two
  // helpers and the caller keep busy; each leaves a processor to the file writer and the run's
  // thread.
  if (helpers < 0) helpers = UsableProcessors() >= 5 ? std::min(2, UsableProcessors() - 3) : 0;
  helpers = std::min(helpers, MaxPrintHelpers);
  // A document's lines go line by line, with their spans, on the calling thread: helpers that
  // encoded the web page's lines ahead took it longer than the caller alone (bench/README.md),
  // and the PDF's putting of the lines, most of its work, waited for each batch's turn.
  // Without helpers the caller still makes a text listing's lines a batch at a time, in place
  // (FinishedLineWriter), which costs less than a line at a time through the page writer.
  auto* job = !pages.IsDocument() && count > BatchNodes ? new (std::nothrow) PrintJob : nullptr;
  if (job == nullptr) {
    PrintAtOnce(pages, list, sizes, 0, count, true);
    return;
  }
  job->Pages = &pages;
  job->Sizes = sizes;
  job->List = list;
  job->Count = count;
  job->Batches.Count = (count + BatchNodes - 1) / BatchNodes;
  WorkerPool pool("the cross reference");
  // Fewer helpers, or none, when they cannot be made: the caller takes what is left.
  pool.Start(
      helpers, [](void* j) { PrintBatches(*static_cast<PrintJob*>(j), false); }, job);
  PrintBatches(*job, true);
  pool.Join();
  delete job;
  pages.Check();
}
