// The reserved words of the language being listed, read from tz-olm.rsv (a data file of the
// program, see FindDataFile) before every run: capitalised, sorted, and searched by binary search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/cache_line.h"
#include "text/short_string.h"

constexpr int MaxReservedWords = 250;
using ReservedWord = ShortString<20>;

struct ReservedWordTable;

// Into table: tz-olm.rsv, and for the modern dialect tz-olm-modern.rsv after it, where
// FindDataFile finds them from the program directory.
void LoadReservedWords(ReservedWordTable& table, std::string_view programDir, bool modern);
// Loads from an explicit path.
void LoadReservedWordsFrom(ReservedWordTable& table, std::string_view path);
// Adds the words of a second file to those loaded (the table's limit holds for both together).
void AddReservedWordsFrom(ReservedWordTable& table, std::string_view path);
bool IsReservedWord(const ReservedWordTable& table, std::string_view token);
// The same test for a word already in capitals (no second capitalisation).
bool IsReservedCapitalised(const ReservedWordTable& table, std::string_view word);
void SortReservedWords(ReservedWordTable& table, int first, int last);

// The entries again, for the look-ups of the lexer, which come one or more per token: the
// lengths of the words by their first byte, which turn most tokens away at one load, and the
// entry numbers in a small hash table. Made by SortReservedWords with the search above, and
// always in agreement with it.
struct ReservedQuickTable {
  static constexpr std::size_t SlotCount = 512;  // at least twice MaxReservedWords
  uint32_t Lengths[256];                         // bit n: an entry of n bytes starts with the byte
  uint8_t Slots[SlotCount];                      // entry numbers, 0 for none
  static std::size_t SlotOf(const char* w, std::size_t n) {
    const auto at = [w](std::size_t i) {
      return static_cast<std::size_t>(static_cast<unsigned char>(w[i]));
    };
    return (at(0) * 31 + at(n - 1) * 7 + at(n >> 1) * 131 + n * 17) & (SlotCount - 1);
  }
};

// Where the entries of each first byte stand in the sorted table: Low to High, or, when no
// entry begins with the byte, High = Low - 1.
struct ReservedByteRange {
  uint8_t Low;
  uint8_t High;
};

// The table of reserved words: the sorted entries, and the quick table and the ranges of their
// first bytes, made by SortReservedWords, which every change of the entries goes through.
struct ReservedWordTable {
  alignas(CacheLine) ReservedWord Words[MaxReservedWords + 1];  // entries 1 to Count
  alignas(CacheLine) uint8_t Count = 0;
  alignas(CacheLine) ReservedQuickTable Quick;
  alignas(CacheLine) ReservedByteRange Ranges[256];
};
// The program's table is its Session's (settings/session.h: ReservedWords()): loaded before a run
// (LoadReservedWords) and read by every thread of it, written by none while it goes on; the lexer
// looks a word up in it once or more per token.

// IsReservedCapitalised for a word of 1 or more bytes.
inline bool IsReservedQuick(const ReservedWordTable& table, const char* w, std::size_t n) {
  static_assert(ReservedWord::Capacity < 32);
  if (n > ReservedWord::Capacity ||
      (table.Quick.Lengths[static_cast<unsigned char>(w[0])] >> n & 1u) == 0)
    return false;
  for (std::size_t slot = ReservedQuickTable::SlotOf(w, n);;
       slot = (slot + 1) & (ReservedQuickTable::SlotCount - 1)) {
    const uint8_t i = table.Quick.Slots[slot];
    if (i == 0) return false;
    const ReservedWord& e = table.Words[i];
    if (e.Length() == n && std::memcmp(e.Data(), w, n) == 0) return i <= table.Count;
  }
}
