// Character classes of the 7-bit set, one table look-up each. Codes 128 and above belong to
// no class.
#pragma once

#include <array>
#include <cstdint>

// One bit per class, so a character can be in several. All eight bits of the byte are taken; a
// further class needs a wider type here, in the table and in ClassOf.
enum : uint8_t {
  ClassLower = 0x01,
  ClassUpper = 0x02,
  ClassDigit = 0x04,
  ClassPunct = 0x08,
  ClassHexLetter = 0x10,
  ClassNumberSign = 0x20,
  ClassFileName = 0x40,
  ClassPath = 0x80,
};

// The order matters: the first four loops assign and would wipe out bits set earlier, the later
// ones add. 'E' ends as 0x02 | 0x40 | 0x10 | 0x20 = 0x72. Blank and control codes stay 0.
constexpr std::array<uint8_t, 128> BuildCharClass() {
  std::array<uint8_t, 128> t{};
  for (int c = 0x21; c <= 0x7E; ++c) t[c] = ClassPunct;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = ClassLower | ClassFileName;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = ClassUpper | ClassFileName;
  for (int c = '0'; c <= '9'; ++c) t[c] = ClassDigit | ClassFileName;
  for (int c = 'A'; c <= 'F'; ++c) t[c] |= ClassHexLetter;
  for (int c = 'a'; c <= 'f'; ++c) t[c] |= ClassHexLetter;
  for (char c : {'+', '-', '.', 'E', 'e'}) t[static_cast<unsigned char>(c)] |= ClassNumberSign;
  for (char c :
       {'@', '`', '!', '#', '$', '%', '&', '\'', '(', ')', '-', '.', '^', '_', '{', '}', '~'})
    t[static_cast<unsigned char>(c)] |= ClassFileName;
  for (char c : {'*', ':', '?', '\\'}) t[static_cast<unsigned char>(c)] |= ClassPath;
  return t;
}

inline constexpr std::array<uint8_t, 128> CharClass = BuildCharClass();

inline uint8_t ClassOf(char c) {
  // Where char is signed, a byte such as 0xE9 is negative and would index before the table.
  auto u = static_cast<unsigned char>(c);
  return u < 128 ? CharClass[u] : 0;
}
inline bool IsLetter(char c) { return (ClassOf(c) & (ClassLower | ClassUpper)) != 0; }
inline bool IsDigit(char c) { return (ClassOf(c) & ClassDigit) != 0; }
inline bool IsLetterOrDigit(char c) {
  return (ClassOf(c) & (ClassLower | ClassUpper | ClassDigit)) != 0;
}
inline bool IsHexDigit(char c) { return (ClassOf(c) & (ClassDigit | ClassHexLetter)) != 0; }
// Judges one character, not a whole number: "1E+5" passes throughout, but so does "E" alone.
inline bool IsNumberChar(char c) { return (ClassOf(c) & (ClassDigit | ClassNumberSign)) != 0; }
inline bool IsFileNameChar(char c) { return (ClassOf(c) & ClassFileName) != 0; }
inline bool IsWhiteSpace(char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

inline char UpCase(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline char LowCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
