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

void LoadReservedWords();
// Loads from an explicit path (LoadReservedWords uses the tz-olm.rsv that FindDataFile finds).
void LoadReservedWordsFrom(std::string_view path);
bool IsReservedWord(std::string_view token);
// The same test for a word already in capitals (no second capitalisation).
bool IsReservedCapitalised(std::string_view word);
void SortReservedWords(int first, int last);
