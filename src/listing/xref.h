// What the cross reference is made of: the entries of procedures, functions, unit files and
// include files, the hash of an identifier, and what the index (xref_index.h) is told and tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "text/short_string.h"

enum XrefKind : uint8_t {
  XrefProcedure = 0,
  XrefFunction = 1,
  XrefUnitFile = 2,
  XrefIncludeFile = 3
};

struct XrefEntry {
  uint8_t Kind;
  ShortString<63> Name;
  int32_t FirstLine;
  ShortString<12> FileName;
};

constexpr int MaxXrefEntries = 1000;

// The hash under which the index files a name (of its first MaxIdentifierLength bytes), for a
// caller that has the bytes at hand anyway: a few multiplications, not one per byte.
constexpr std::size_t MaxIdentifierLength = 64;
inline uint32_t IdentifierHash(const char* p, std::size_t n) {
  constexpr uint64_t Mix = 0x9E3779B97F4A7C15ull;
  uint64_t h = n * Mix;
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * Mix;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    w = uint64_t{a} << 32 | b;
  } else if (n > 0) {
    const auto at = [p](std::size_t i) { return uint64_t{static_cast<unsigned char>(p[i])}; };
    w = at(0) << 16 | at(n >> 1) << 8 | at(n - 1);
  }
  h = (h ^ w ^ n) * 0xC4CEB9FE1A85EC53ull;
  return static_cast<uint32_t>(h >> 32);
}
// An identifier of a line's program text as the lexer finds it: where its capitals stand in the
// line, its length, and IdentifierHash of its first MaxIdentifierLength bytes.
struct LineIdentifier {
  uint8_t Start;
  uint8_t Length;
  uint32_t Hash;
};

// Where the index takes its memory (given back with free); tests put in one that fails.
using XrefAllocator = void* (*)(std::size_t size);

// What the index dropped since its Reset for want of memory: identifier occurrences (a line of a
// name, or a name that found no room, at each line it stands on) and entries of the tables. The
// table's limit of 1000 entries is no loss.
struct XrefLosses {
  std::size_t Occurrences = 0;
  std::size_t Entries = 0;
  bool Any() const { return Occurrences + Entries > 0; }
};
// The words for them ("memory ran out: ..."), or "" when nothing was lost.
std::string XrefLossText(const XrefLosses& lost);

// The lines where the names of the index's entries are declared (the run's declarations), by
// entry name, each list in order: the index prints them marked, in bold in a document and, with
// Flag, with a '*' in the blank behind each number.
struct DeclaredLines {
  std::unordered_map<std::string, std::vector<int32_t>> ByName;
  bool Flag = false;
};

// How the index is printed: Helpers, the threads that help print a large index (-1, the
// default: from the processors the process may use, at most 3; 0, the caller alone; the listing
// is the same either way); a printing thread puts its lines on the pages once they pass FullAt
// bytes and holds at most BufferLimit bytes of them (beyond that it writes line by line); tests
// make them small; 0: the usual sizes.
struct XrefPrinting {
  int Helpers = -1;
  std::size_t FullAt = 0;
  std::size_t BufferLimit = 0;
  // The declaring lines to mark; nullptr, none. They must live until the printing ends.
  const DeclaredLines* Declared = nullptr;
};
