// Code page 437, the character set of the cell grid, for showing it on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// The text encoding of a document listing: a line that is well-formed UTF-8 (no overlong forms,
// no surrogates, at most 10FFFFh) is shown as UTF-8, any other line as code page 437.
bool IsValidUtf8(std::string_view s);
// The character that starts at s[i] of well-formed UTF-8; i moves behind it.
char32_t DecodeUtf8(std::string_view s, std::size_t& i);
// Appends the character in UTF-8.
void AppendUtf8(std::string& out, char32_t c);
