#include "listing/xref.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>

#include "listing/listing_writer.h"
#include "platform/block_pipe.h"
#include "platform/cache_line.h"
#include "platform/processors.h"
#include "platform/terminal.h"
#include "platform/threads.h"
#include "settings/settings.h"
#include "text/strings.h"
#include "words/reserved_words.h"

XrefEntry* XrefEntries[MaxXrefEntries + 1];
alignas(CacheLine) uint8_t LongestIdentifier = 0;

namespace {

// The identifier index. A million-line source brings hundreds of thousands of names and
// millions of occurrences, often in sorted order, so names sit in a hash table (no tree to
// degenerate) and are sorted once when printed. Nodes and line lists come from an arena; an
// identifier's later lines are kept as zigzag varints of the distance to the line before, so a
// line costs one or two bytes: the first few in the node itself (most names are rare), the
// rest in chunks that double in size.

constexpr std::size_t MaxNameLength = 64;

// A chunk is this header and its bytes; the n-th chunk of a list is 32 << n bytes, up to 256.
struct LineChunk {
  LineChunk* Next;
};
constexpr std::size_t FirstChunkSize = 32;
constexpr std::size_t InlineBytes = 16;
constexpr std::size_t LargestChunkSize = 256;

uint8_t* ChunkBytes(LineChunk* chunk) { return reinterpret_cast<uint8_t*>(chunk + 1); }
const uint8_t* ChunkBytes(const LineChunk* chunk) { return reinterpret_cast<const uint8_t*>(chunk + 1); }
std::size_t NextChunkSize(std::size_t size) { return std::min(size * 2, LargestChunkSize); }

struct ChunkList {
  LineChunk* First;
  LineChunk* Tail;
};

struct IdentifierNode {
  // The lines after the first: in Inline while TailCapacity is 0, else in the chunk list.
  union {
    uint8_t Inline[InlineBytes];
    ChunkList Chunks;
  };
  int32_t FirstLine;
  int32_t LastLine;
  uint32_t Hash;
  uint8_t TailUsed;      // bytes used in Inline or in the tail chunk
  uint8_t TailCapacity;  // bytes of the tail chunk; 0 while the lines are inline
  uint8_t NameLength;
  const char* Name() const { return reinterpret_cast<const char*>(this + 1); }
  char* Name() { return reinterpret_cast<char*>(this + 1); }
  std::string_view NameView() const { return std::string_view(Name(), NameLength); }
};

struct ArenaBlock {
  ArenaBlock* Next;
  std::size_t Size;
  std::size_t Used;
};

alignas(CacheLine) ArenaBlock* Blocks = nullptr;
alignas(CacheLine) std::size_t NextBlockSize = 0;
constexpr std::size_t FirstBlockSize = 64 * 1024;
constexpr std::size_t LargestBlockSize = 4 * 1024 * 1024;

alignas(CacheLine) IdentifierNode** Table = nullptr;  // open addressing, a power of two in size
alignas(CacheLine) std::size_t TableSize = 0;
alignas(CacheLine) std::size_t NodeCount = 0;
constexpr std::size_t FirstTableSize = 4096;

void* SystemAllocate(std::size_t size) { return std::malloc(size); }

// Counted where they happen: the index's on its thread, the entries on any.
alignas(CacheLine) std::size_t LostOccurrences = 0;
alignas(CacheLine) std::atomic<std::size_t> LostEntries{0};
alignas(CacheLine) XrefAllocator Allocate = SystemAllocate;

void* ArenaAlloc(std::size_t n) {
  n = (n + 7) & ~static_cast<std::size_t>(7);
  if (Blocks == nullptr || Blocks->Size - Blocks->Used < n) {
    if (NextBlockSize == 0) NextBlockSize = FirstBlockSize;
    std::size_t size = std::max(NextBlockSize, n);
    void* raw = Allocate(sizeof(ArenaBlock) + size);
    if (raw == nullptr) return nullptr;
    auto* block = static_cast<ArenaBlock*>(raw);
    block->Next = Blocks;
    block->Size = size;
    block->Used = 0;
    Blocks = block;
    if (NextBlockSize < LargestBlockSize) NextBlockSize *= 2;
  }
  unsigned char* p = reinterpret_cast<unsigned char*>(Blocks + 1) + Blocks->Used;
  Blocks->Used += n;
  return p;
}

void ReleaseIdentifiers() {
  while (Blocks != nullptr) {
    ArenaBlock* next = Blocks->Next;
    std::free(Blocks);
    Blocks = next;
  }
  NextBlockSize = 0;
  std::free(Table);
  Table = nullptr;
  TableSize = 0;
  NodeCount = 0;
}

uint32_t HashName(std::string_view name) {
  uint32_t h = 2166136261u;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

// Doubles the table; false when there is no memory for it.
bool GrowTable() {
  std::size_t size = TableSize == 0 ? FirstTableSize : TableSize * 2;
  auto** grown = static_cast<IdentifierNode**>(Allocate(size * sizeof(IdentifierNode*)));
  if (grown == nullptr) return false;
  std::memset(grown, 0, size * sizeof(IdentifierNode*));
  for (std::size_t i = 0; i < TableSize; ++i) {
    IdentifierNode* node = Table[i];
    if (node == nullptr) continue;
    std::size_t slot = node->Hash & (size - 1);
    while (grown[slot] != nullptr) slot = (slot + 1) & (size - 1);
    grown[slot] = node;
  }
  std::free(Table);
  Table = grown;
  TableSize = size;
  return true;
}

LineChunk* NewChunk(std::size_t size) {
  auto* chunk = static_cast<LineChunk*>(ArenaAlloc(size));
  if (chunk != nullptr) chunk->Next = nullptr;
  return chunk;
}

// Appends a line after the node's last one; the occurrence is dropped when memory runs out.
void AppendLine(IdentifierNode& node, int32_t line) {
  int64_t delta = static_cast<int64_t>(line) - node.LastLine;
  uint64_t value = delta < 0 ? (static_cast<uint64_t>(-delta) << 1) - 1 : static_cast<uint64_t>(delta) << 1;
  uint8_t bytes[10];
  std::size_t n = 0;
  do {
    uint8_t b = value & 0x7F;
    value >>= 7;
    bytes[n++] = static_cast<uint8_t>(value != 0 ? b | 0x80 : b);
  } while (value != 0);

  if (node.TailCapacity == 0) {
    if (node.TailUsed + n <= InlineBytes) {
      std::memcpy(node.Inline + node.TailUsed, bytes, n);
      node.TailUsed = static_cast<uint8_t>(node.TailUsed + n);
      node.LastLine = line;
      return;
    }
    // The first chunk takes what was inline and this number with room to spare.
    LineChunk* chunk = NewChunk(FirstChunkSize);
    if (chunk == nullptr) {
      ++LostOccurrences;
      return;
    }
    std::memcpy(ChunkBytes(chunk), node.Inline, node.TailUsed);
    node.Chunks.First = chunk;
    node.Chunks.Tail = chunk;
    node.TailCapacity = static_cast<uint8_t>(FirstChunkSize - sizeof(LineChunk));
  }
  std::size_t room = node.TailCapacity - node.TailUsed;
  LineChunk* spill = nullptr;
  std::size_t spillSize = 0;
  if (room < n) {
    // Take the next chunk before writing, so that a number is never left half written.
    spillSize = NextChunkSize(node.TailCapacity + sizeof(LineChunk));
    spill = NewChunk(spillSize);
    if (spill == nullptr) {
      ++LostOccurrences;
      return;
    }
    node.Chunks.Tail->Next = spill;
  }
  std::size_t i = 0;
  for (; i < n && room > 0; ++i, --room) ChunkBytes(node.Chunks.Tail)[node.TailUsed++] = bytes[i];
  if (spill != nullptr) {
    node.Chunks.Tail = spill;
    node.TailCapacity = static_cast<uint8_t>(spillSize - sizeof(LineChunk));
    node.TailUsed = 0;
    for (; i < n; ++i) ChunkBytes(spill)[node.TailUsed++] = bytes[i];
  }
  node.LastLine = line;
}

IdentifierNode* NewNode(std::string_view name, uint32_t hash, int32_t line) {
  auto* node = static_cast<IdentifierNode*>(ArenaAlloc(sizeof(IdentifierNode) + name.size()));
  if (node == nullptr) return nullptr;
  node->FirstLine = line;
  node->LastLine = line;
  node->Hash = hash;
  node->TailUsed = 0;
  node->TailCapacity = 0;
  node->NameLength = static_cast<uint8_t>(name.size());
  std::memcpy(node->Name(), name.data(), name.size());
  return node;
}

void InsertIdentifier(std::string_view name, uint32_t hash, int32_t line) {
  if (TableSize != 0) {
    std::size_t slot = hash & (TableSize - 1);
    while (IdentifierNode* node = Table[slot]) {
      if (node->Hash == hash && node->NameView() == name) {
        if (node->LastLine != line) AppendLine(*node, line);
        return;
      }
      slot = (slot + 1) & (TableSize - 1);
    }
  }
  // A new name. Keep the table at most half full; when it cannot grow, fill it up to 7/8.
  if ((NodeCount + 1) * 2 > TableSize && !GrowTable()) {
    if ((NodeCount + 1) * 8 > TableSize * 7) {
      ++LostOccurrences;
      return;
    }
  }
  IdentifierNode* node = NewNode(name, hash, line);
  if (node == nullptr) {
    ++LostOccurrences;
    return;
  }
  std::size_t slot = hash & (TableSize - 1);
  while (Table[slot] != nullptr) slot = (slot + 1) & (TableSize - 1);
  Table[slot] = node;
  ++NodeCount;
}

// Occurrences reach the index on a thread of its own, in batches of records: the name's length
// (at most 64), the line (4 bytes) and the name. Whatever reads, empties or reconfigures the
// index waits for the batches on their way first (SyncIndex).
constexpr std::size_t RecordHead = 1 + sizeof(int32_t);

// Most of the time of an insert is spent waiting for the table slot and then the node, which
// are rarely in the cache: the batch is read a few records ahead, the slot of each record is
// fetched when it is read and its node half way to its insert.
struct Occurrence {
  std::string_view Name;
  int32_t Line;
  uint32_t Hash;
};

constexpr std::size_t Ahead = 8;  // records read ahead of the insert (a power of two)

void FetchNode(const Occurrence& o) {
  if (TableSize == 0) return;
  const IdentifierNode* node = Table[o.Hash & (TableSize - 1)];
  if (node != nullptr) __builtin_prefetch(node);
}

void InsertBatch(void*, const unsigned char* data, std::size_t size) {
  Occurrence ahead[Ahead];
  std::size_t read = 0;      // records read
  std::size_t inserted = 0;  // records inserted
  std::size_t at = 0;        // where the next record starts
  auto readOne = [&] {
    const std::size_t n = data[at];
    Occurrence& o = ahead[read % Ahead];
    std::memcpy(&o.Line, data + at + 1, sizeof o.Line);
    o.Name = std::string_view(reinterpret_cast<const char*>(data + at + RecordHead), n);
    o.Hash = HashName(o.Name);
    if (TableSize != 0) __builtin_prefetch(&Table[o.Hash & (TableSize - 1)]);
    at += RecordHead + n;
    ++read;
  };
  while (read < Ahead && at < size) readOne();
  while (inserted < read) {
    if (read - inserted > Ahead / 2) FetchNode(ahead[(inserted + Ahead / 2) % Ahead]);
    const Occurrence o = ahead[inserted % Ahead];
    ++inserted;
    if (at < size) readOne();
    InsertIdentifier(o.Name, o.Hash, o.Line);
  }
}

alignas(CacheLine) RecordQueue Occurrences(64 * 1024, 4, InsertBatch, nullptr);

void QueueOccurrence(std::string_view name, int32_t line) {
  unsigned char* record = Occurrences.Append(RecordHead + name.size());
  record[0] = static_cast<unsigned char>(name.size());
  std::memcpy(record + 1, &line, sizeof line);
  std::memcpy(record + RecordHead, name.data(), name.size());
}

void SyncIndex() { Occurrences.Sync(); }

bool IsNumberLike(std::string_view s) {
  for (char c : s) {
    if (!IsNumberChar(c)) return false;
  }
  return true;
}

// The line number right-aligned in 6 columns and one blank (longer numbers take more room).
std::size_t FormatNumber6(char* out, int32_t value) {
  char digits[11];
  const std::size_t n = FormatLong(digits, value);
  std::size_t len = n < 6 ? 6 - n : 0;
  std::memset(out, ' ', len);
  std::memcpy(out + len, digits, n);
  len += n;
  out[len++] = ' ';
  return len;
}

// The name column is as wide as the longest identifier seen (measured before the cut to 64)
// plus 2, but never so wide that a continuation line has no room left for a line number.
constexpr int MaxNameColumn = 255 - 5 - 7;

// The node's line numbers in their order, each handed to take(number), until take gives false.
template <class Take>
void ForEachLineNumber(const IdentifierNode& node, Take&& take) {
  int32_t number = node.FirstLine;
  if (!take(number)) return;
  uint64_t bits = 0;
  int shift = 0;
  auto decode = [&](const uint8_t* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      bits |= static_cast<uint64_t>(bytes[i] & 0x7F) << shift;
      shift += 7;
      if ((bytes[i] & 0x80) != 0) continue;
      int64_t delta = (bits & 1) != 0 ? -static_cast<int64_t>((bits + 1) >> 1) : static_cast<int64_t>(bits >> 1);
      number = static_cast<int32_t>(number + delta);
      if (!take(number)) return false;
      bits = 0;
      shift = 0;
    }
    return true;
  };
  if (node.TailCapacity == 0) {
    decode(node.Inline, node.TailUsed);
    return;
  }
  std::size_t size = FirstChunkSize;
  for (const LineChunk* chunk = node.Chunks.First; chunk != nullptr; chunk = chunk->Next) {
    if (!decode(ChunkBytes(chunk), chunk == node.Chunks.Tail ? node.TailUsed : size - sizeof(LineChunk))) return;
    size = NextChunkSize(size);
  }
}

// The node's lines, each handed to put(blanks, text, spans, spanCount); line holds five blanks
// before and after. With spans (room for 255), the name and every line number are noted on the
// line they stand on.
template <class Put>
void PrintNode(const IdentifierNode& node, String255& line, LineSpan* spans, Put&& put) {
  int width = std::min(LongestIdentifier + 2, MaxNameColumn);
  int limit = static_cast<int>(Settings.CharsPerLine) - 15;
  std::size_t spanCount = 0;
  if (spans != nullptr) spans[spanCount++] = LineSpan{5, node.NameLength, SpanIdentifier, 0};
  line.Append(node.NameView());
  if (node.NameLength < width) line.AppendFill(' ', static_cast<std::size_t>(width - node.NameLength));
  int col = width;
  // A continuation line is its blanks, which go to put as a count, and its numbers.
  const std::size_t indent = static_cast<std::size_t>(width + 5);
  std::size_t blanks = 0;

  auto emit = [&](int32_t value) {
    char group[16];
    std::size_t len = FormatNumber6(group, value);
    // Numbers of seven digits and more are wider than the 7 columns counted for them; on a
    // wide page they could run past the end of the line buffer, so that ends the line too.
    if (col > limit || blanks + line.Length() + len > line.Capacity) {
      put(blanks, line.View(), spans, spanCount);
      line.Clear();
      spanCount = 0;
      blanks = indent;
      col = width;
    }
    if (spans != nullptr && spanCount < String255::Capacity) {
      const std::size_t digits = LongLength(value);
      spans[spanCount++] = LineSpan{static_cast<uint16_t>(blanks + line.Length() + len - 1 - digits),
                                    static_cast<uint16_t>(digits), SpanLineRef, value};
    }
    line.Append(std::string_view(group, len));
    col += 7;
  };

  ForEachLineNumber(node, [&](int32_t number) {
    emit(number);
    return true;
  });
  put(blanks, line.View(), spans, spanCount);
  FillStr(line, ' ', 5);
}

}  // namespace

void SetXrefAllocator(XrefAllocator allocator) {
  SyncIndex();
  Allocate = allocator != nullptr ? allocator : SystemAllocate;
}

void ResetXref() {
  for (int i = 1; i <= MaxXrefEntries; ++i) {
    std::free(XrefEntries[i]);
    XrefEntries[i] = nullptr;
  }
  XrefEntryCount = 0;
  SyncIndex();
  ReleaseIdentifiers();
  LongestIdentifier = 0;
  LostOccurrences = 0;
  LostEntries.store(0);
}

std::string XrefLossText() {
  const XrefLosses lost = XrefLossesSoFar();
  if (!lost.Any()) return {};
  return "memory ran out: " + std::to_string(lost.Occurrences) + " occurrences, " + std::to_string(lost.Entries) +
         " entries not in the cross reference";
}

XrefLosses XrefLossesSoFar() {
  SyncIndex();
  XrefLosses losses;
  losses.Occurrences = LostOccurrences;
  losses.Entries = LostEntries.load();
  return losses;
}

void AddXrefEntry(uint8_t kind, std::string_view name, std::string_view fileName, int32_t line) {
  if (XrefEntryCount >= MaxXrefEntries) return;
  void* memory = Allocate(sizeof(XrefEntry));
  if (memory == nullptr) {
    ++LostEntries;
    return;
  }
  auto* entry = new (memory) XrefEntry;
  entry->Kind = kind;
  entry->Name.Assign(name);
  entry->FirstLine = line;
  entry->FileName.Assign(fileName);
  ++XrefEntryCount;
  XrefEntries[XrefEntryCount] = entry;
}

void AddIdentifier(std::string_view token, int32_t line) {
  if (token.size() > String255::Capacity) token = token.substr(0, String255::Capacity);
  if (token.empty() || token[0] == '#' || token[0] == '$') return;
  char copy[String255::Capacity];
  for (std::size_t i = 0; i < token.size(); ++i) copy[i] = UpCase(token[i]);
  std::string_view name(copy, token.size());
  AddCapitalisedIdentifier(name, IsReservedCapitalised(name), line);
}

void AddCapitalisedIdentifier(std::string_view name, bool reserved, int32_t line) {
  if (name.size() > String255::Capacity) name = name.substr(0, String255::Capacity);
  if (name.empty() || name[0] == '#' || name[0] == '$') return;
  if (reserved || IsNumberLike(name)) return;
  QueueOccurrence(name.substr(0, MaxNameLength), line);
  if (name.size() > LongestIdentifier) LongestIdentifier = static_cast<uint8_t>(name.size());
}

namespace {

// Sorting by the first eight name bytes as one big-endian number (zero-padded, so a prefix comes
// first) keeps the comparisons in the array; the names are read only where those bytes tie.
struct SortPair {
  uint64_t Key;
  IdentifierNode* Node;
};

uint64_t SortKey(const IdentifierNode& node) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, node.Name(), std::min<std::size_t>(node.NameLength, 8));
  uint64_t key = 0;
  for (unsigned char b : bytes) key = key << 8 | b;
  return key;
}

// The printing. The index is most of a large listing, and making its lines is most of the work
// of writing it: the sorted names are cut into batches, which a few threads take in turn, each
// making a batch into finished lines in a buffer of its own and then, when the batches before it
// are on the pages, putting it on them. The calling thread is one of them; it alone reports a
// failed write and lets the screen through. A thread whose batch found no memory for its lines
// writes the batch line by line when its turn comes.
constexpr std::size_t BatchNodes = 32;
// A thread whose lines outgrow FullAt (a batch of names that occur very often, a single name
// that occurs on most lines) waits for its turn and puts them on the pages before it goes on, so
// that the memory the printing takes stays small.
constexpr std::size_t DefaultFullAt = 256 * 1024;
alignas(CacheLine) std::size_t FullAt = DefaultFullAt;
alignas(CacheLine) std::size_t BufferLimit = SIZE_MAX;
constexpr int MaxPrintHelpers = 3;
alignas(CacheLine) int PrintHelpers = -1;

struct NodeList {
  IdentifierNode* const* Nodes;
  const SortPair* Pairs;  // the order, when there was memory for it
  const IdentifierNode& operator[](std::size_t i) const { return Pairs != nullptr ? *Pairs[i].Node : *Nodes[i]; }
};

// The nodes from to to, line by line; the first node's first `skip` lines are left out (they
// are on the pages already).
void PrintAtOnce(const NodeList& list, std::size_t from, std::size_t to, bool present, std::size_t skip = 0) {
  String255 line;
  FillStr(line, ' ', 5);
  // A document is told where the name and the numbers stand.
  static LineSpan spans[String255::Capacity];
  LineSpan* noted = ListingIsDocument() ? spans : nullptr;
  for (std::size_t i = from; i < to; ++i) {
    PrintNode(list[i], line, noted, [&](std::size_t blanks, std::string_view text, const LineSpan* s, std::size_t n) {
      if (skip > 0) {
        --skip;
        return;
      }
      if (noted != nullptr) {
        WriteIndentedLineAs(blanks, PageLine{text, s, n, LineRole::Xref, false, 0, {}});
      } else {
        WriteIndentedLine(blanks, text);
      }
    });
    skip = 0;
    if (present) {
      CheckListing();
      PresentIfDue();  // a long index still lets the screen and Ctrl-C through
    }
  }
}

// PrintNode with AddFinishedLine for put, each line written in place: the same bytes, made
// without a copy of every number and every line. full() runs after a line that leaves out
// holding more than FullAt bytes.
// Gives how many of the node's lines (as PrintNode hands them to put) it made: all of them,
// unless out failed.
template <class Full>
std::size_t FinishNode(const IdentifierNode& node, FinishedLines& out, Full&& full) {
  const int width = std::min(LongestIdentifier + 2, MaxNameColumn);
  const int limit = static_cast<int>(Settings.CharsPerLine) - 15;
  const std::size_t indent = static_cast<std::size_t>(width + 5);
  std::size_t made = 0;
  unsigned char* p = BeginFinishedLine(out);
  if (p == nullptr) return made;
  std::memset(p, ' ', 5);
  std::memcpy(p + 5, node.Name(), node.NameLength);
  std::size_t size = 5 + node.NameLength;
  if (node.NameLength < width) {
    std::memset(p + size, ' ', static_cast<std::size_t>(width - node.NameLength));
    size += static_cast<std::size_t>(width - node.NameLength);
  }
  std::size_t blanks = 0;
  int col = width;
  auto endLine = [&] {
    // A line over 255 is cut as the queue cuts it (only a continuation line's first number,
    // of seven digits and more, can take it there).
    EndFinishedLine(out, blanks, std::min<std::size_t>(size, String255::Capacity));
    if (out.Failed) {
      p = nullptr;
      return;
    }
    ++made;
    if (out.Size > FullAt) full();
  };
  auto emit = [&](int32_t value) {
    const std::size_t digits = LongLength(value);
    const std::size_t len = (digits < 6 ? 6 : digits) + 1;
    if (col > limit || size + len > String255::Capacity) {
      endLine();
      if (p != nullptr) p = BeginFinishedLine(out);
      if (p == nullptr) return;
      std::memset(p, ' ', indent);
      blanks = indent;
      size = indent;
      col = width;
    }
    std::memset(p + size, ' ', len);
    FormatLong(reinterpret_cast<char*>(p + size + len - 1 - digits), value);
    size += len;
    col += 7;
  };
  ForEachLineNumber(node, [&](int32_t number) {
    emit(number);
    return p != nullptr;
  });
  if (p != nullptr) endLine();
  return made;
}

struct PrintJob {
  NodeList List;
  std::size_t Count = 0;
  std::size_t Batches = 0;
  alignas(CacheLine) std::atomic<std::size_t> Next{0};  // the next batch to take
  alignas(CacheLine) std::atomic<std::size_t> Turn{0};  // the batch to go on the pages next
  std::mutex Lock;
  std::condition_variable TurnPassed;
};

void WaitForTurn(PrintJob& job, std::size_t batch) {
  // The turn mostly comes within microseconds: a short spin saves the sleep and the wake-up.
  for (int i = 0; i < 20000; ++i) {
    if (job.Turn.load(std::memory_order_acquire) == batch) return;
    CpuRelax();
  }
  std::unique_lock<std::mutex> held(job.Lock);
  while (job.Turn.load(std::memory_order_acquire) != batch) job.TurnPassed.wait(held);
}

void PassTurn(PrintJob& job, std::size_t next) {
  {
    std::lock_guard<std::mutex> held(job.Lock);
    job.Turn.store(next, std::memory_order_release);
  }
  job.TurnPassed.notify_all();
}

void PrintBatches(PrintJob& job, bool caller) {
  FinishedLines lines;
  lines.Limit = BufferLimit;
  while (true) {
    const std::size_t batch = job.Next.fetch_add(1);
    if (batch >= job.Batches) return;
    const std::size_t from = batch * BatchNodes;
    const std::size_t to = std::min(job.Count, from + BatchNodes);
    ClearFinishedLines(lines);
    // Lines already put on the pages when the buffer filled; then the turn is this thread's
    // until the batch is done.
    bool putSome = false;
    auto putNow = [&] {
      if (!putSome) WaitForTurn(job, batch);
      putSome = true;
      WriteFinishedLines(lines);
      ClearFinishedLines(lines);
    };
    std::size_t i = from;
    std::size_t made = 0;
    for (; i < to; ++i) {
      made = FinishNode(job.List[i], lines, putNow);
      if (lines.Failed) break;
    }
    if (!putSome) WaitForTurn(job, batch);
    WriteFinishedLines(lines);  // whole lines, also when the buffer failed
    // Without memory for more: the rest of the batch line by line, from the first line missing.
    if (lines.Failed) PrintAtOnce(job.List, i, to, false, made);
    PassTurn(job, batch + 1);
    if (caller) {
      CheckListing();
      PresentIfDue();
    }
  }
}

void PrintSorted(IdentifierNode* const* nodes, const SortPair* pairs, std::size_t count) {
  const NodeList list{nodes, pairs};
  int helpers = PrintHelpers;
  // On a few processors the helpers' waits for their turns cost more than they save.
  if (helpers < 0) helpers = UsableProcessors() >= 4 ? UsableProcessors() - 1 : 0;
  helpers = std::min(helpers, MaxPrintHelpers);
  if (ListingIsDocument()) helpers = 0;  // a document takes its lines one at a time, with their spans
  auto* job = helpers > 0 && count > BatchNodes ? new (std::nothrow) PrintJob : nullptr;
  if (job == nullptr) {
    PrintAtOnce(list, 0, count, true);
    return;
  }
  job->List = list;
  job->Count = count;
  job->Batches = (count + BatchNodes - 1) / BatchNodes;
  pthread_t threads[MaxPrintHelpers];
  int started = 0;
  auto helper = [](void* j) { PrintBatches(*static_cast<PrintJob*>(j), false); };
  // Fewer helpers, or none, when they cannot be made: the caller takes what is left.
  while (started < helpers && StartThread(threads[started], helper, job)) ++started;
  PrintBatches(*job, true);
  for (int i = 0; i < started; ++i) JoinThread(threads[i]);
  delete job;
  CheckListing();
}

}  // namespace

void SetXrefPrintHelpers(int helpers) { PrintHelpers = helpers; }

void SetXrefPrintBuffer(std::size_t fullAt, std::size_t limit) {
  FullAt = fullAt != 0 ? fullAt : DefaultFullAt;
  BufferLimit = limit != 0 ? limit : SIZE_MAX;
}

void PrintIdentifierXref() {
  SyncIndex();
  SyncListing();  // the index goes on the pages from here, not through the queue
  // Gather the nodes at the front of the table itself, so that printing needs no memory.
  std::size_t count = 0;
  for (std::size_t i = 0; i < TableSize; ++i) {
    if (Table[i] != nullptr) Table[count++] = Table[i];
  }
  // The table is kept at most half full, so the pairs fit where it is; only a table that could
  // not grow needs memory for them, and without it the nodes are sorted as they are.
  SortPair* pairs = nullptr;
  void* extra = nullptr;
  static_assert(sizeof(SortPair) == 2 * sizeof(IdentifierNode*));
  if (count * 2 <= TableSize) {
    pairs = reinterpret_cast<SortPair*>(Table);
  } else {
    extra = Allocate(count * sizeof(SortPair));
    pairs = static_cast<SortPair*>(extra);
  }
  if (pairs != nullptr) {
    // From the top down: pair i covers slots 2i and 2i+1, which hold no node not yet moved.
    for (std::size_t i = count; i-- > 0;) {
      IdentifierNode* node = Table[i];
      new (&pairs[i]) SortPair{SortKey(*node), node};
    }
    // By the keys alone first, so that the nodes are read only for the runs of equal keys.
    std::sort(pairs, pairs + count, [](const SortPair& a, const SortPair& b) { return a.Key < b.Key; });
    for (std::size_t i = 0; i < count;) {
      std::size_t end = i + 1;
      while (end < count && pairs[end].Key == pairs[i].Key) ++end;
      if (end - i > 1) {
        std::sort(pairs + i, pairs + end, [](const SortPair& a, const SortPair& b) {
          return a.Node->NameView() < b.Node->NameView();
        });
      }
      i = end;
    }
  } else {
    std::sort(Table, Table + count, [](const IdentifierNode* a, const IdentifierNode* b) {
      return a->NameView() < b->NameView();
    });
  }
  PrintSorted(Table, pairs, count);
  std::free(extra);
  ReleaseIdentifiers();
}
