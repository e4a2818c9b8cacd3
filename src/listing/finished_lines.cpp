#include "listing/finished_lines.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "listing/line_pieces.h"

using namespace line_pieces;

namespace {

// Room for n more bytes and one more line start; false when memory runs out or the lines would
// outgrow what a start can hold.
bool GrowFinished(FinishedLines& out, std::size_t n) {
  const std::size_t limit = std::min<std::size_t>(out.Limit, FinishedLines::NoBreakBefore - 1);
  if (out.Size + n > limit) return false;
  if (out.Size + n > out.Capacity) {
    std::size_t capacity = std::max<std::size_t>({out.Capacity * 2, out.Size + n, 64 * 1024});
    capacity = std::min(capacity, limit);
    void* grown = std::realloc(out.Bytes, capacity);
    if (grown == nullptr) return false;
    out.Bytes = static_cast<unsigned char*>(grown);
    out.Capacity = capacity;
  }
  if (out.Count == out.StartCapacity) {
    std::size_t capacity = std::max<std::size_t>(out.StartCapacity * 2, 1024);
    void* grown = std::realloc(out.Starts, capacity * sizeof(uint32_t));
    if (grown == nullptr) return false;
    out.Starts = static_cast<uint32_t*>(grown);
    out.StartCapacity = capacity;
  }
  return true;
}

}  // namespace

FinishedLines::~FinishedLines() {
  std::free(Bytes);
  std::free(Starts);
}

void ClearFinishedLines(FinishedLines& lines) {
  lines.Size = 0;
  lines.Count = 0;
  lines.Failed = false;
}

void AddFinishedLine(FinishedLines& out, std::size_t blanks, std::string_view text) {
  if (out.Failed) return;
  const IndentedLine line = CutTo255(blanks, text);
  // A dot command changes the pages: only the page writer can obey it.
  if (IsDotCommand(line)) {
    out.Failed = true;
    return;
  }
  const std::size_t heldSize = out.Size;
  const std::size_t heldCount = out.Count;
  ForEachPiece(line, [&](std::size_t from, std::size_t count, Piece kind) {
    const std::size_t indent = kind == Piece::Continuation ? TenBlanks.size() : 0;
    if (out.Failed || !GrowFinished(out, indent + count + 2)) {
      out.Failed = true;
      return;
    }
    out.Starts[out.Count++] =
        static_cast<uint32_t>(out.Size) | (kind == Piece::First ? FinishedLines::NoBreakBefore : 0);
    unsigned char* p = out.Bytes + out.Size;
    std::memcpy(p, TenBlanks.data(), indent);
    CopyPiece(p + indent, line, from, count);
    out.Size += indent + count + 2;
  });
  if (out.Failed) {
    // Not a piece of the line stays: the lines held are whole ones.
    out.Size = heldSize;
    out.Count = heldCount;
  }
}

unsigned char* BeginFinishedLine(FinishedLines& out) {
  if (out.Failed || !GrowFinished(out, FinishedLines::LineRoom)) {
    out.Failed = true;
    return nullptr;
  }
  return out.Bytes + out.Size;
}

void EndFinishedLine(FinishedLines& out, std::size_t blanks, std::size_t size) {
  unsigned char* p = out.Bytes + out.Size;
  const IndentedLine line{
      blanks, std::string_view(reinterpret_cast<const char*>(p) + blanks, size - blanks)};
  if (static_cast<int>(size) <= Width() && !IsDotCommand(line)) {
    std::memset(p, ' ', blanks);
    out.Starts[out.Count++] = static_cast<uint32_t>(out.Size);
    p[size] = '\r';
    p[size + 1] = '\n';
    out.Size += size + 2;
    return;
  }
  // The index's usual wrapped line: blanks past the whole width (a name column wider than the
  // page), then a number. ForEachPiece makes it a first piece of width blanks and one
  // continuation piece, ten blanks in, when the rest fits that: made here, the text moved
  // behind the room the two pieces add (14 bytes, within LineRoom).
  const int width = Width();
  if (width > 10 && blanks >= static_cast<std::size_t>(width) && blanks > 0 &&
      static_cast<int>(size) - width <= width - 10 && out.Count + 2 <= out.StartCapacity) {
    const std::size_t w = static_cast<std::size_t>(width);
    std::memmove(p + blanks + 12, p + blanks, size - blanks);
    std::memset(p, ' ', w);
    p[w] = '\r';
    p[w + 1] = '\n';
    std::memset(p + w + 2, ' ', TenBlanks.size() + blanks - w);
    p[size + 12] = '\r';
    p[size + 13] = '\n';
    out.Starts[out.Count++] = static_cast<uint32_t>(out.Size) | FinishedLines::NoBreakBefore;
    out.Starts[out.Count++] = static_cast<uint32_t>(out.Size + w + 2);
    out.Size += size + 14;
    return;
  }
  // Wrapped, or not to be made here: the long way, from a copy.
  char text[String255::Capacity];
  std::memcpy(text, line.Text.data(), line.Text.size());
  AddFinishedLine(out, blanks, std::string_view(text, line.Text.size()));
}

