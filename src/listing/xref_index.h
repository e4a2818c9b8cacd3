// The cross reference of a run: the entries of the tables, and the index of every identifier
// with the lines on which it stands (XrefIndex); below it, the index as its printing sees it:
// the node of a name, the line numbers it holds, and the sorted order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "listing/xref.h"
#include "platform/block_pipe.h"
#include "platform/cache_line.h"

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

inline uint8_t* ChunkBytes(LineChunk* chunk) { return reinterpret_cast<uint8_t*>(chunk + 1); }
inline const uint8_t* ChunkBytes(const LineChunk* chunk) {
  return reinterpret_cast<const uint8_t*>(chunk + 1);
}
inline std::size_t NextChunkSize(std::size_t size) { return std::min(size * 2, LargestChunkSize); }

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
      int64_t delta = (bits & 1) != 0 ? -static_cast<int64_t>((bits + 1) >> 1)
                                      : static_cast<int64_t>(bits >> 1);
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
    if (chunk->Next != nullptr) __builtin_prefetch(chunk->Next);
    if (!decode(ChunkBytes(chunk),
                chunk == node.Chunks.Tail ? node.TailUsed : size - sizeof(LineChunk)))
      return;
    size = NextChunkSize(size);
  }
}

// Sorting by the first eight name bytes as one big-endian number (zero-padded, so a prefix comes
// first) keeps the comparisons in the array; the names are read only where those bytes tie.
struct SortPair {
  uint64_t Key;
  IdentifierNode* Node;
};

struct NodeList {
  IdentifierNode* const* Nodes;
  const SortPair* Pairs;  // the order, when there was memory for it
  const IdentifierNode& operator[](std::size_t i) const {
    return Pairs != nullptr ? *Pairs[i].Node : *Nodes[i];
  }
};

class PageWriter;

// Prints the nodes in the order given (pairs, or nodes as they stand when pairs is nullptr),
// the name column as wide as the longest identifier (measured before the cut to 64) plus 2.
void PrintSortedIndex(PageWriter& pages, const XrefPrinting& printing, std::size_t longest,
                      IdentifierNode* const* nodes, const SortPair* pairs, std::size_t count);

// The cross reference of one run at a time. The entries are added on one thread; the
// identifiers too, on one thread (maybe another), and they reach the index in batches: on a
// thread of the index's own (SetOwnThread), or on the thread that adds them. Whatever reads,
// empties or reconfigures the index waits for the batches on their way first. Whatever finds no
// memory is dropped, and the run goes on (Losses).
class XrefIndex {
 public:
  XrefIndex();
  ~XrefIndex();
  XrefIndex(const XrefIndex&) = delete;
  XrefIndex& operator=(const XrefIndex&) = delete;

  // Empty again: no entries, no identifiers, nothing lost.
  void Reset();

  // An entry of the tables, up to MaxXrefEntries.
  void AddEntry(uint8_t kind, std::string_view name, std::string_view fileName, int32_t line);
  // Entries 1 to EntryCount(); the tables may reorder them.
  int EntryCount() const { return entryCount_; }
  XrefEntry** Entries() { return entries_; }

  // An identifier as the source has it (made capitals here; reserved words, numbers and
  // character codes are left out).
  void AddIdentifier(std::string_view token, int32_t line);
  // The same for a token already in capitals whose reserved-word test is known.
  void AddCapitalisedIdentifier(std::string_view name, bool reserved, int32_t line);
  // The same for an identifier of program text (a letter or "_" first) that is no reserved
  // word, with IdentifierHash of its first MaxIdentifierLength bytes.
  void AddHashedIdentifier(std::string_view name, uint32_t hash, int32_t line);
  // The identifiers of a lexed line, in their order, each as AddHashedIdentifier (the name of
  // each at upper + Start).
  void AddLineIdentifiers(const char* upper, const LineIdentifier* identifiers, std::size_t count,
                          int32_t line);
  // The length of the longest identifier seen.
  std::size_t LongestIdentifier() const { return longest_; }

  // Whether the identifiers go into the index on a thread of its own (off, the start value:
  // on the thread that adds them, as a run on one processor does it).
  void SetOwnThread(bool on);
  // nullptr restores malloc. The index's thread calls it too, never at the same time as another
  // call of the index's.
  void SetAllocator(XrefAllocator allocator);
  XrefLosses Losses();

  // Sorts the identifiers and puts them on the pages, then lets them go (the entries stay for
  // the tables).
  void PrintIdentifiers(PageWriter& pages, const XrefPrinting& printing);

 private:
  struct ArenaBlock;
  struct Occurrence;
  static constexpr std::size_t LocalBatchSize = 8 * 1024;

  static void InsertBatch(void* index, const unsigned char* data, std::size_t size);
  void InsertRecords(const unsigned char* data, std::size_t size);
  void InsertIdentifier(std::string_view name, uint32_t hash, int32_t line);
  void FetchNode(const Occurrence& o) const;
  void* ArenaAlloc(std::size_t n);
  bool GrowTable();
  LineChunk* NewChunk(std::size_t size);
  void AppendLine(IdentifierNode& node, int32_t line);
  IdentifierNode* NewNode(std::string_view name, uint32_t hash, int32_t line);
  void ReleaseIdentifiers();
  void KeepOccurrence(std::string_view name, uint32_t hash, int32_t line);
  void QueueOccurrence(std::string_view name, uint32_t hash, int32_t line);
  void InsertLocalBatch();
  void SyncIndex();
  bool SortByKeys(SortPair* pairs, std::size_t count);

  // The entries, on the thread that adds them.
  alignas(CacheLine) XrefEntry* entries_[MaxXrefEntries + 1] = {};
  int entryCount_ = 0;
  std::atomic<std::size_t> lostEntries_{0};
  // The identifiers' adding thread's.
  alignas(CacheLine) std::size_t longest_ = 0;
  bool ownThread_ = false;
  XrefAllocator allocate_;
  // The index itself, on the thread that inserts: the nodes in a hash table (open addressing, a
  // power of two in size), nodes and line lists in an arena.
  alignas(CacheLine) ArenaBlock* blocks_ = nullptr;
  std::size_t nextBlockSize_ = 0;
  IdentifierNode** table_ = nullptr;
  std::size_t tableSize_ = 0;
  std::size_t nodeCount_ = 0;
  std::size_t lostOccurrences_ = 0;
  // The batches: to the index's thread, or gathered here for the adding thread.
  alignas(CacheLine) RecordQueue occurrences_;
  std::size_t localFill_ = 0;
  unsigned char localBatch_[LocalBatchSize];
};
