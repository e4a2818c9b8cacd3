// Code page 437, the character set of the cell grid, for showing it on a terminal.
#pragma once

#include <cstdint>

// The Unicode character of each code (0 shows as a blank).
extern const char32_t Cp437ToUnicode[256];

// For terminals without UTF-8: an ASCII character, or, when Acs is set, the letter of the
// terminal's line-drawing character set that stands for the code.
struct Cp437Fallback {
  char Ch;
  bool Acs;
};
Cp437Fallback Cp437ToAscii(uint8_t code);

// The code of a typed Unicode character, or -1 when code page 437 has none.
int UnicodeToCp437(char32_t ch);
