// The reserved words of the language being listed, read from tz-olm.rsv (a data file of the
// program, see FindDataFile) before every run: capitalised, sorted, and searched by binary search.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/short_string.h"

constexpr int MaxReservedWords = 250;
using ReservedWord = ShortString<20>;

extern ReservedWord ReservedWords[MaxReservedWords + 1];  // entries 1 to ReservedWordCount
extern uint8_t ReservedWordCount;

// tz-olm.rsv, and in the modern dialect tz-olm-modern.rsv after it, where FindDataFile finds them.
void LoadReservedWords();
// Loads from an explicit path.
void LoadReservedWordsFrom(std::string_view path);
// Adds the words of a second file to those loaded (the table's limit holds for both together).
void AddReservedWordsFrom(std::string_view path);
bool IsReservedWord(std::string_view token);
// The same test for a word already in capitals (no second capitalisation).
bool IsReservedCapitalised(std::string_view word);
void SortReservedWords(int first, int last);
