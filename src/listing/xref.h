// The cross-reference store: the entry table of procedures, functions, unit files and include
// files, and the index of every identifier with the lines on which it stands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <unordered_map>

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
// Entries 1 to XrefEntryCount; the tables may reorder them.
extern XrefEntry* XrefEntries[MaxXrefEntries + 1];
// Entries in use in the cross-reference entry table, 0 to MaxXrefEntries.
extern uint16_t XrefEntryCount;
extern uint8_t LongestIdentifier;

void ResetXref();
void AddXrefEntry(uint8_t kind, std::string_view name, std::string_view fileName, int32_t line);
void AddIdentifier(std::string_view token, int32_t line);
// AddIdentifier for a token already in capitals whose reserved-word test is known.
void AddCapitalisedIdentifier(std::string_view name, bool reserved, int32_t line);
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
// AddCapitalisedIdentifier for an identifier of program text (a letter or "_" first) that is no
// reserved word, with IdentifierHash of its first MaxIdentifierLength bytes.
void AddHashedIdentifier(std::string_view name, uint32_t hash, int32_t line);
// An identifier of a line's program text as the lexer finds it: where its capitals stand in the
// line, its length, and IdentifierHash of its first MaxIdentifierLength bytes.
struct LineIdentifier {
  uint8_t Start;
  uint8_t Length;
  uint32_t Hash;
};
// The identifiers of line `line` into the index, in their order, each as AddHashedIdentifier
// (the name of each at upper + Start).
void AddLineIdentifiers(const char* upper, const LineIdentifier* identifiers, std::size_t count,
                        int32_t line);
class PageWriter;
// Sorts the index and puts it on the pages, then lets it go.
void PrintIdentifierXref(PageWriter& pages);
// The lines where the names of the index's entries are declared (the run's declarations), by
// entry name, each list in order: the index prints them marked, in bold in a document and, with
// Flag, with a '*' in the blank behind each number.
struct DeclaredLines {
  std::unordered_map<std::string, std::vector<int32_t>> ByName;
  bool Flag = false;
};
// For the next PrintIdentifierXref; nullptr, none (the start value). lines must live until then.
void SetXrefDeclarations(const DeclaredLines* lines);
// Whether the index is built on a thread of its own (true, the start value) or on the thread
// that adds the identifiers, as a run on one processor does it.
void SetXrefIndexThread(bool on);
// How many threads help print a large index: -1 (the default) one fewer than the processors
// the process may use, at most 3; 0, the caller alone. The listing is the same either way.
void SetXrefPrintHelpers(int helpers);
// A printing thread puts its lines on the pages once they pass fullAt bytes, and holds at most
// limit bytes of them (beyond that it writes line by line); tests make them small. 0, 0: the
// usual sizes.
void SetXrefPrintBuffer(std::size_t fullAt, std::size_t limit);

// Where the store takes its memory (given back with free); tests put in one that fails.
// nullptr restores malloc. Whatever finds no memory is dropped, and the run goes on. The index
// may be built on a thread of its own, which calls the allocator too, never at the same time as
// another call of the index's.
using XrefAllocator = void* (*)(std::size_t size);
void SetXrefAllocator(XrefAllocator allocator);

// What the store dropped since ResetXref for want of memory: identifier occurrences (a line of a
// name, or a name that found no room, at each line it stands on) and entries of the tables. The
// table's limit of 1000 entries is no loss.
struct XrefLosses {
  std::size_t Occurrences = 0;
  std::size_t Entries = 0;
  bool Any() const { return Occurrences + Entries > 0; }
};
XrefLosses XrefLossesSoFar();
// The words for them ("memory ran out: ..."), or "" when nothing was lost.
std::string XrefLossText();
