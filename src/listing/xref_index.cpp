#include "listing/xref_index.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "settings/session.h"
#include "text/copy_words.h"
#include "text/strings.h"
#include "words/reserved_words.h"

// A block of the arena: its header, then its bytes.
struct XrefIndex::ArenaBlock {
  ArenaBlock* Next;
  std::size_t Size;
  std::size_t Used;
};

namespace {

constexpr std::size_t FirstBlockSize = 64 * 1024;
constexpr std::size_t LargestBlockSize = 4 * 1024 * 1024;

constexpr std::size_t FirstTableSize = 4096;

void* SystemAllocate(std::size_t size) { return std::malloc(size); }

static_assert(MaxIdentifierLength == MaxNameLength);

uint32_t HashName(std::string_view name) { return IdentifierHash(name.data(), name.size()); }

// a and b, n bytes each, are the same: inline, for the short names of the index, where a library
// call would cost more than the comparison.
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
  const auto load8 = [](const char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  const auto load4 = [](const char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8)
      if (load8(a + i) != load8(b + i)) return false;
    return load8(a + n - 8) == load8(b + n - 8);
  }
  if (n >= 4) return load4(a) == load4(b) && load4(a + n - 4) == load4(b + n - 4);
  for (std::size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Occurrences reach the index in batches of records: the name's length (at most 64), the line
// (4 bytes), the name's hash (4 bytes) and the name; on a thread of its own, or on the caller's
// (SetXrefIndexThread), a batch at a time all the same, so that the look-ups of a batch overlap.
// Whatever reads, empties or reconfigures the index inserts or waits for the batches on their
// way first (SyncIndex).
constexpr std::size_t RecordHead = 1 + sizeof(int32_t) + sizeof(uint32_t);

constexpr std::size_t Ahead = 8;  // records read ahead of the insert (a power of two)

bool IsNumberLike(std::string_view s) {
  for (char c : s) {
    if (!IsNumberChar(c)) return false;
  }
  return true;
}

// A number's letters (E, E1), which are no name.
bool IsNumberLetters(std::string_view name) {
  if (name[0] != 'E') return false;
  std::size_t i = 1;
  while (i < name.size() && IsNumberChar(name[i])) ++i;
  return i == name.size();
}

uint64_t SortKey(const IdentifierNode& node) {
  unsigned char bytes[8] = {};
  std::memcpy(bytes, node.Name(), std::min<std::size_t>(node.NameLength, 8));
  uint64_t key = 0;
  for (unsigned char b : bytes) key = key << 8 | b;
  return key;
}

}  // namespace

// Most of the time of an insert is spent waiting for the table slot and then the node, which
// are rarely in the cache: the batch is read a few records ahead, the slot of each record is
// fetched when it is read and its node half way to its insert.
struct XrefIndex::Occurrence {
  std::string_view Name;
  int32_t Line;
  uint32_t Hash;
};

void* XrefIndex::ArenaAlloc(std::size_t n) {
  n = (n + 7) & ~static_cast<std::size_t>(7);
  if (blocks_ == nullptr || blocks_->Size - blocks_->Used < n) {
    if (nextBlockSize_ == 0) nextBlockSize_ = FirstBlockSize;
    std::size_t size = std::max(nextBlockSize_, n);
    void* raw = allocate_(sizeof(ArenaBlock) + size);
    if (raw == nullptr) return nullptr;
    auto* block = static_cast<ArenaBlock*>(raw);
    block->Next = blocks_;
    block->Size = size;
    block->Used = 0;
    blocks_ = block;
    if (nextBlockSize_ < LargestBlockSize) nextBlockSize_ *= 2;
  }
  unsigned char* p = reinterpret_cast<unsigned char*>(blocks_ + 1) + blocks_->Used;
  blocks_->Used += n;
  return p;
}

void XrefIndex::ReleaseIdentifiers() {
  while (blocks_ != nullptr) {
    ArenaBlock* next = blocks_->Next;
    std::free(blocks_);
    blocks_ = next;
  }
  nextBlockSize_ = 0;
  std::free(table_);
  table_ = nullptr;
  tableSize_ = 0;
  nodeCount_ = 0;
}

// Doubles the table; false when there is no memory for it.
bool XrefIndex::GrowTable() {
  std::size_t size = tableSize_ == 0 ? FirstTableSize : tableSize_ * 2;
  auto** grown = static_cast<IdentifierNode**>(allocate_(size * sizeof(IdentifierNode*)));
  if (grown == nullptr) return false;
  std::memset(grown, 0, size * sizeof(IdentifierNode*));
  for (std::size_t i = 0; i < tableSize_; ++i) {
    IdentifierNode* node = table_[i];
    if (node == nullptr) continue;
    std::size_t slot = node->Hash & (size - 1);
    while (grown[slot] != nullptr) slot = (slot + 1) & (size - 1);
    grown[slot] = node;
  }
  std::free(table_);
  table_ = grown;
  tableSize_ = size;
  return true;
}

LineChunk* XrefIndex::NewChunk(std::size_t size) {
  auto* chunk = static_cast<LineChunk*>(ArenaAlloc(size));
  if (chunk != nullptr) chunk->Next = nullptr;
  return chunk;
}

// Appends a line after the node's last one; the occurrence is dropped when memory runs out.
void XrefIndex::AppendLine(IdentifierNode& node, int32_t line) {
  int64_t delta = static_cast<int64_t>(line) - node.LastLine;
  uint64_t value =
      delta < 0 ? (static_cast<uint64_t>(-delta) << 1) - 1 : static_cast<uint64_t>(delta) << 1;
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
      ++lostOccurrences_;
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
      ++lostOccurrences_;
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

IdentifierNode* XrefIndex::NewNode(std::string_view name, uint32_t hash, int32_t line) {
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

void XrefIndex::InsertIdentifier(std::string_view name, uint32_t hash, int32_t line) {
  if (tableSize_ != 0) {
    std::size_t slot = hash & (tableSize_ - 1);
    while (IdentifierNode* node = table_[slot]) {
      if (node->Hash == hash && node->NameLength == name.size() &&
          SameBytes(node->Name(), name.data(), name.size())) {
        if (node->LastLine != line) AppendLine(*node, line);
        return;
      }
      slot = (slot + 1) & (tableSize_ - 1);
    }
  }
  // A new name. Keep the table at most half full; when it cannot grow, fill it up to 7/8.
  if ((nodeCount_ + 1) * 2 > tableSize_ && !GrowTable()) {
    if ((nodeCount_ + 1) * 8 > tableSize_ * 7) {
      ++lostOccurrences_;
      return;
    }
  }
  IdentifierNode* node = NewNode(name, hash, line);
  if (node == nullptr) {
    ++lostOccurrences_;
    return;
  }
  std::size_t slot = hash & (tableSize_ - 1);
  while (table_[slot] != nullptr) slot = (slot + 1) & (tableSize_ - 1);
  table_[slot] = node;
  ++nodeCount_;
}

void XrefIndex::FetchNode(const Occurrence& o) const {
  if (tableSize_ == 0) return;
  const IdentifierNode* node = table_[o.Hash & (tableSize_ - 1)];
  if (node != nullptr) __builtin_prefetch(node);
}

void XrefIndex::InsertBatch(void* index, const unsigned char* data, std::size_t size) {
  static_cast<XrefIndex*>(index)->InsertRecords(data, size);
}

void XrefIndex::InsertRecords(const unsigned char* data, std::size_t size) {
  Occurrence ahead[Ahead];
  std::size_t read = 0;      // records read
  std::size_t inserted = 0;  // records inserted
  std::size_t at = 0;        // where the next record starts
  auto readOne = [&] {
    const std::size_t n = data[at];
    Occurrence& o = ahead[read % Ahead];
    std::memcpy(&o.Line, data + at + 1, sizeof o.Line);
    std::memcpy(&o.Hash, data + at + 1 + sizeof o.Line, sizeof o.Hash);
    o.Name = std::string_view(reinterpret_cast<const char*>(data + at + RecordHead), n);
    if (tableSize_ != 0) __builtin_prefetch(&table_[o.Hash & (tableSize_ - 1)]);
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

void XrefIndex::InsertLocalBatch() {
  if (localFill_ == 0) return;
  InsertRecords(localBatch_, localFill_);
  localFill_ = 0;
}

void XrefIndex::QueueOccurrence(std::string_view name, uint32_t hash, int32_t line) {
  const std::size_t size = RecordHead + name.size();
  unsigned char* record;
  if (ownThread_) {
    record = occurrences_.Append(size);
  } else {
    if (localFill_ + size > LocalBatchSize) InsertLocalBatch();
    record = localBatch_ + localFill_;
    localFill_ += size;
  }
  record[0] = static_cast<unsigned char>(name.size());
  std::memcpy(record + 1, &line, sizeof line);
  std::memcpy(record + 1 + sizeof line, &hash, sizeof hash);
  std::memcpy(record + RecordHead, name.data(), name.size());
}

void XrefIndex::SyncIndex() {
  occurrences_.Sync();
  InsertLocalBatch();
}

XrefIndex::XrefIndex()
    : allocate_(SystemAllocate), occurrences_(512 * 1024, 4, InsertBatch, this) {}

XrefIndex::~XrefIndex() {
  occurrences_.End();
  InsertLocalBatch();
  for (int i = 1; i <= MaxXrefEntries; ++i) std::free(entries_[i]);
  ReleaseIdentifiers();
}

void XrefIndex::SetOwnThread(bool on) {
  SyncIndex();
  ownThread_ = on;
}

void XrefIndex::SetAllocator(XrefAllocator allocator) {
  SyncIndex();
  allocate_ = allocator != nullptr ? allocator : SystemAllocate;
}

void XrefIndex::Reset() {
  for (int i = 1; i <= MaxXrefEntries; ++i) {
    std::free(entries_[i]);
    entries_[i] = nullptr;
  }
  entryCount_ = 0;
  SyncIndex();
  ReleaseIdentifiers();
  longest_ = 0;
  lostOccurrences_ = 0;
  lostEntries_.store(0);
}

std::string XrefLossText(const XrefLosses& lost) {
  if (!lost.Any()) return {};
  return "memory ran out: " + std::to_string(lost.Occurrences) + " occurrences, " +
         std::to_string(lost.Entries) + " entries not in the cross reference";
}

XrefLosses XrefIndex::Losses() {
  SyncIndex();
  XrefLosses losses;
  losses.Occurrences = lostOccurrences_;
  losses.Entries = lostEntries_.load();
  return losses;
}

void XrefIndex::AddEntry(uint8_t kind, std::string_view name, std::string_view fileName,
                         int32_t line) {
  if (entryCount_ >= MaxXrefEntries) return;
  void* memory = allocate_(sizeof(XrefEntry));
  if (memory == nullptr) {
    ++lostEntries_;
    return;
  }
  auto* entry = new (memory) XrefEntry;
  entry->Kind = kind;
  entry->Name.Assign(name);
  entry->FirstLine = line;
  entry->FileName.Assign(fileName);
  ++entryCount_;
  entries_[entryCount_] = entry;
}

void XrefIndex::AddIdentifier(std::string_view token, int32_t line) {
  if (token.size() > String255::Capacity) token = token.substr(0, String255::Capacity);
  if (token.empty() || token[0] == '#' || token[0] == '$') return;
  char copy[String255::Capacity];
  for (std::size_t i = 0; i < token.size(); ++i) copy[i] = UpCase(token[i]);
  std::string_view name(copy, token.size());
  AddCapitalisedIdentifier(name, IsReservedCapitalised(ReservedWords(), name), line);
}

// An occurrence of a name that is one (at most 255 bytes), its hash made of the first
// MaxNameLength bytes.
void XrefIndex::KeepOccurrence(std::string_view name, uint32_t hash, int32_t line) {
  QueueOccurrence(name.substr(0, MaxNameLength), hash, line);
  if (name.size() > longest_) longest_ = name.size();
}

void XrefIndex::AddCapitalisedIdentifier(std::string_view name, bool reserved, int32_t line) {
  if (name.size() > String255::Capacity) name = name.substr(0, String255::Capacity);
  if (name.empty() || name[0] == '#' || name[0] == '$') return;
  if (reserved || IsNumberLike(name)) return;
  KeepOccurrence(name, HashName(name.substr(0, MaxNameLength)), line);
}

void XrefIndex::AddHashedIdentifier(std::string_view name, uint32_t hash, int32_t line) {
  if (name.size() > String255::Capacity) name = name.substr(0, String255::Capacity);
  if (IsNumberLetters(name)) return;
  KeepOccurrence(name, hash, line);
}

// The records of the whole line are made in one room of the batch, asked for once, each name
// copied in words: a library call for each name, and the batch's fill read and written again
// around each record, took more than the copies.
void XrefIndex::AddLineIdentifiers(const char* upper, const LineIdentifier* identifiers,
                                   std::size_t count, int32_t line) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const LineIdentifier& id = identifiers[i];
    if (!IsNumberLetters(std::string_view(upper + id.Start, id.Length)))
      size += RecordHead + std::min<std::size_t>(id.Length, MaxNameLength);
  }
  if (size == 0) return;
  unsigned char* record;
  if (ownThread_) {
    record = occurrences_.Append(size);
  } else {
    if (size > LocalBatchSize) {
      // More than the batch holds: one record at a time.
      for (std::size_t i = 0; i < count; ++i) {
        const LineIdentifier& id = identifiers[i];
        AddHashedIdentifier(std::string_view(upper + id.Start, id.Length), id.Hash, line);
      }
      return;
    }
    if (localFill_ + size > LocalBatchSize) InsertLocalBatch();
    record = localBatch_ + localFill_;
    localFill_ += size;
  }
  std::size_t longest = longest_;
  for (std::size_t i = 0; i < count; ++i) {
    const LineIdentifier& id = identifiers[i];
    const char* name = upper + id.Start;
    if (IsNumberLetters(std::string_view(name, id.Length))) continue;
    const std::size_t n = std::min<std::size_t>(id.Length, MaxNameLength);
    record[0] = static_cast<unsigned char>(n);
    std::memcpy(record + 1, &line, sizeof line);
    std::memcpy(record + 1 + sizeof line, &id.Hash, sizeof id.Hash);
    CopyInWords(reinterpret_cast<char*>(record + RecordHead), name, n);
    record += RecordHead + n;
    longest = std::max<std::size_t>(longest, id.Length);
  }
  longest_ = longest;
}

// The pairs in the order of their keys, equal keys as they stood: eight bits at a time from the
// lowest, each pass moving them between the pairs and a second array (a byte that all keys
// share takes no pass). False, the pairs as they were, without memory for the second array.
bool XrefIndex::SortByKeys(SortPair* pairs, std::size_t count) {
  if (count < 2) return true;
  auto* other = static_cast<SortPair*>(allocate_(count * sizeof(SortPair)));
  if (other == nullptr) return false;
  std::size_t counts[8][256];
  std::memset(counts, 0, sizeof counts);
  for (std::size_t i = 0; i < count; ++i) {
    const uint64_t key = pairs[i].Key;
    for (int b = 0; b < 8; ++b) ++counts[b][(key >> (8 * b)) & 0xFF];
  }
  SortPair* from = pairs;
  SortPair* to = other;
  for (int b = 0; b < 8; ++b) {
    std::size_t* at = counts[b];
    if (at[(from[0].Key >> (8 * b)) & 0xFF] == count) continue;
    std::size_t sum = 0;
    for (int v = 0; v < 256; ++v) {
      const std::size_t n = at[v];
      at[v] = sum;
      sum += n;
    }
    for (std::size_t i = 0; i < count; ++i) to[at[(from[i].Key >> (8 * b)) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != pairs) std::memcpy(static_cast<void*>(pairs), from, count * sizeof(SortPair));
  std::free(other);
  return true;
}

void XrefIndex::PrintIdentifiers(PageWriter& pages, const XrefPrinting& printing) {
  SyncIndex();
  // Gather the nodes at the front of the table itself, so that printing needs no memory.
  std::size_t count = 0;
  for (std::size_t i = 0; i < tableSize_; ++i) {
    if (table_[i] != nullptr) table_[count++] = table_[i];
  }
  // The table is kept at most half full, so the pairs fit where it is; only a table that could
  // not grow needs memory for them, and without it the nodes are sorted as they are.
  SortPair* pairs = nullptr;
  void* extra = nullptr;
  static_assert(sizeof(SortPair) == 2 * sizeof(IdentifierNode*));
  if (count * 2 <= tableSize_) {
    pairs = reinterpret_cast<SortPair*>(table_);
  } else {
    extra = allocate_(count * sizeof(SortPair));
    pairs = static_cast<SortPair*>(extra);
  }
  if (pairs != nullptr) {
    // From the top down: pair i covers slots 2i and 2i+1, which hold no node not yet moved.
    for (std::size_t i = count; i-- > 0;) {
      if (i >= 8) __builtin_prefetch(table_[i - 8]);  // the nodes lie all over the arena
      IdentifierNode* node = table_[i];
      new (&pairs[i]) SortPair{SortKey(*node), node};
    }
    // By the keys alone first, so that the nodes are read only for the runs of equal keys.
    if (!SortByKeys(pairs, count))
      std::sort(pairs, pairs + count,
                [](const SortPair& a, const SortPair& b) { return a.Key < b.Key; });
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
    std::sort(table_, table_ + count, [](const IdentifierNode* a, const IdentifierNode* b) {
      return a->NameView() < b->NameView();
    });
  }
  PrintSortedIndex(pages, printing, longest_, table_, pairs, count);
  std::free(extra);
  ReleaseIdentifiers();
}
