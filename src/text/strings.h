// Operations on length-counted strings. Positions count from 1; 0 means "not found", and a
// start position of 0 is taken as 1. Nothing here allocates, and nothing writes past the room
// of the string it fills: a result that does not fit is cut at the capacity.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/char_class.h"
#include "text/short_string.h"

// Decimal text of a value, a minus sign in front of a negative one.
String255 LongToStr(int32_t value);
// The same, with blanks in front up to width characters; a longer text is not cut.
String255 LongToStrWidth(int32_t value, uint16_t width);
// "00" to "99", so that each division by 100 gives two digits.
constexpr std::array<char, 200> BuildDigitPairs() {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}
inline constexpr std::array<char, 200> DigitPairs = BuildDigitPairs();
// The decimal digits of v written from the right, the last just before end (no sign, no
// blanks): for a number made in place.
inline void PutDigitsBefore(char* end, uint32_t v) {
  while (v >= 100) {
    end -= 2;
    std::memcpy(end, &DigitPairs[(v % 100) * 2], 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(end - 2, &DigitPairs[v * 2], 2);
  } else {
    end[-1] = static_cast<char>('0' + v);
  }
}
// The decimal text of LongToStr into out (room for 11 bytes); gives its length.
std::size_t FormatLong(char* out, int32_t value);
// How many characters FormatLong writes for value.
inline std::size_t LongLength(int32_t value) {
  const uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  std::size_t digits;
  if (v < 100000u) {
    digits = v < 100u ? (v < 10u ? 1 : 2) : (v < 1000u ? 3 : (v < 10000u ? 4 : 5));
  } else {
    digits =
        v < 10000000u ? (v < 1000000u ? 6 : 7) : (v < 100000000u ? 8 : (v < 1000000000u ? 9 : 10));
  }
  return (value < 0 ? 1 : 0) + digits;
}
// Appends what LongToStrWidth gives, without building it first.
template <std::size_t N>
void AppendLongWidth(ShortString<N>& s, int32_t value, std::size_t width) {
  const std::size_t n = LongLength(value);
  const std::size_t pad = n < width ? width - n : 0;
  if (s.Length() + pad + n <= N) {
    // The usual case (a line number, a count), written in place; the blanks are few.
    char* out = s.Data() + s.Length();
    for (std::size_t i = 0; i < pad; ++i) out[i] = ' ';
    s.SetLength(s.Length() + pad + FormatLong(out + pad, value));
    return;
  }
  s.AppendFill(' ', pad);
  char digits[11];
  s.Append(std::string_view(digits, FormatLong(digits, value)));  // cut at the capacity
}

template <std::size_t N>
void UpperCaseStr(ShortString<N>& s) {
  for (std::size_t i = 0; i < s.Length(); ++i) s[i] = UpCase(s[i]);
}
template <std::size_t N>
void LowerCaseStr(ShortString<N>& s) {
  for (std::size_t i = 0; i < s.Length(); ++i) s[i] = LowCase(s[i]);
}

std::size_t CountChar(std::string_view s, char ch);
// Position of the n-th ch from the left; 0 when n is 0 or there are fewer than n.
std::size_t FindCharNth(std::string_view s, char ch, std::size_t n);
// Position of the n-th ch counted from the right end.
std::size_t FindCharNthFromRight(std::string_view s, char ch, std::size_t n);
// Position of the first ch at or after start.
std::size_t FindCharFrom(std::string_view s, char ch, std::size_t start);
// Where the n-th non-overlapping occurrence of sub begins, letters compared without case.
std::size_t FindNthNoCase(std::string_view target, std::string_view sub, std::size_t n);
// Position of the first occurrence of sub in s (exact), 0 when there is none.
std::size_t FindStr(std::string_view s, std::string_view sub);

// dest := count characters of source from start; dest may be source itself.
template <std::size_t N>
void CopyStr(ShortString<N>& dest, std::string_view source, std::size_t start, std::size_t count) {
  if (start == 0) start = 1;
  if (start > source.size()) {
    dest.Clear();
    return;
  }
  dest.Assign(source.substr(start - 1, count));
}

// Removes positions start to start + count - 1 as far as they exist. A start of 0 counts
// position 0 as part of the range, so only count - 1 characters go from the front.
template <std::size_t N>
void DeleteStr(ShortString<N>& s, std::size_t start, std::size_t count) {
  std::size_t len = s.Length();
  if (count == 0 || start > len) return;
  std::size_t first = start == 0 ? 1 : start;
  std::size_t last = std::min(start + count - 1, len);
  if (last < first) return;
  std::size_t tail = len - last;
  std::memmove(s.Data() + first - 1, s.Data() + last, tail);
  s.SetLength(len - (last - first + 1));
}

// dest := source followed by blanks up to width characters.
template <std::size_t N>
void PadRight(ShortString<N>& dest, std::string_view source, std::size_t width) {
  dest.Assign(source);
  if (dest.Length() < width) dest.AppendFill(' ', width - dest.Length());
}

// dest := source centred in width characters, the odd blank on the right.
template <std::size_t N>
void CentreStr(ShortString<N>& dest, std::string_view source, std::size_t width) {
  if (source.size() >= width) {
    dest.Assign(source);
    return;
  }
  String255 out;
  std::size_t spare = width - source.size();
  out.AppendFill(' ', spare / 2);
  out.Append(source);
  out.AppendFill(' ', spare - spare / 2);
  dest.Assign(out.View());
}

template <std::size_t N>
void FillStr(ShortString<N>& s, char ch, std::size_t n) {
  s.Clear();
  s.AppendFill(ch, n);
}

// Writes source over dest from pos on, filling any gap behind dest's end with blanks.
template <std::size_t N>
void OverlayStr(ShortString<N>& dest, std::string_view source, std::size_t pos) {
  if (source.empty()) return;
  if (pos == 0) pos = 1;
  if (pos > N) return;
  String255 src(source);  // source may be part of dest
  std::size_t len = dest.Length();
  if (pos > len + 1) {
    dest.AppendFill(' ', pos - 1 - len);
    len = dest.Length();
  }
  std::size_t n = std::min(src.Length(), N - (pos - 1));
  std::memcpy(dest.Data() + pos - 1, src.Data(), n);
  dest.SetLength(std::max(len, pos - 1 + n));
}

// dest := source with each tab widened to the next multiple of tabSize; tabs vanish when
// tabSize is 0. dest may be source itself.
template <std::size_t N>
void ExpandTabs(ShortString<N>& dest, std::string_view source, std::size_t tabSize) {
  String255 out;
  for (char c : source) {
    if (out.Length() == out.Capacity) break;
    if (c != '\t') {
      out.Append(c);
    } else if (tabSize != 0) {
      out.AppendFill(' ', tabSize - out.Length() % tabSize);
    }
  }
  dest.Assign(out.View());
}

// Replaces the first n occurrences of oldCh at or after start by newCh.
template <std::size_t N>
void ReplaceChar(ShortString<N>& s, char oldCh, char newCh, std::size_t start, std::size_t n) {
  if (start == 0) start = 1;
  for (std::size_t i = start - 1; i < s.Length() && n > 0; ++i) {
    if (s[i] == oldCh) {
      s[i] = newCh;
      --n;
    }
  }
}

// Finds up to maxCount non-overlapping occurrences of search from start, then replaces them.
// When the replacement is longer, only the leading occurrences whose replacement keeps the
// result within maxLen characters are replaced.
void ReplaceAllInto(String255& out, std::string_view target, std::string_view search,
                    std::string_view replacement, std::size_t start, std::size_t maxCount,
                    std::size_t maxLen, bool& changed);

template <std::size_t N>
void ReplaceAll(ShortString<N>& target, std::string_view search, std::string_view replacement,
                std::size_t start, std::size_t maxCount, std::size_t maxLen) {
  String255 out;
  bool changed = false;
  ReplaceAllInto(out, target.View(), search, replacement, start, maxCount, std::min(maxLen, N),
                 changed);
  if (changed) target.Assign(out.View());
}

// dest := the n-th blank-separated word of s counted from the right end.
template <std::size_t N>
void WordFromRight(ShortString<N>& dest, std::string_view s, std::size_t n) {
  dest.Clear();
  if (n == 0) return;
  std::size_t end = s.size();
  while (true) {
    while (end > 0 && s[end - 1] == ' ') --end;
    if (end == 0) return;
    std::size_t begin = end;
    while (begin > 0 && s[begin - 1] != ' ') --begin;
    if (--n == 0) {
      dest.Assign(s.substr(begin, end - begin));
      return;
    }
    end = begin;
  }
}

// Reads the next token of source from pos: leading delimiters are skipped, the token ends
// before the next delimiter and pos moves behind that delimiter. pos = 0 on return says that
// source is used up.
template <std::size_t N>
void GetToken(ShortString<N>& token, std::string_view source, std::string_view delimiters,
              uint8_t& pos) {
  token.Clear();
  std::size_t p = pos == 0 ? 1 : pos;
  if (source.empty() || p > source.size()) {
    pos = 0;
    return;
  }
  if (delimiters.empty()) {
    token.Assign(source.substr(p - 1));
    pos = 0;
    return;
  }
  std::size_t first = source.find_first_not_of(delimiters, p - 1);
  if (first == std::string_view::npos) {
    pos = 0;
    return;
  }
  std::size_t next = source.find_first_of(delimiters, first);
  if (next == std::string_view::npos) {
    token.Assign(source.substr(first));
    pos = 0;
    return;
  }
  token.Assign(source.substr(first, next - first));
  pos = static_cast<uint8_t>(next + 2);  // behind the delimiter, 1-based; 256 wraps to "used up"
}
