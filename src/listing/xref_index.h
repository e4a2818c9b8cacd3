// The identifier index as its printing sees it (listing/ only): the node of a name, the
// line numbers it holds, and the sorted order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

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

// Prints the nodes in the order given (pairs, or nodes as they stand when pairs is nullptr).
void PrintSortedIndex(PageWriter& pages, IdentifierNode* const* nodes, const SortPair* pairs,
                      std::size_t count);
