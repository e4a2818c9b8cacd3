/*
 * Formats integers and searches and replaces in texts. Positions count from 1, and the searches
 * return 0 when nothing is found, so each converts between these and the zero-based string_view.
 * Results go into the caller's buffer or a String255, which silently drops what does not fit.
 */
#include "text/strings.h"

#include <array>
#include <cstring>

// Writes no terminating zero. The caller provides room for the longest result, the 11 bytes of
// "-2147483648".
std::size_t FormatLong(char* out, int32_t value) {
  // Unsigned magnitude, so that the most negative value has one too.
  uint32_t v = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  const std::size_t len = LongLength(value);
  if (value < 0) out[0] = '-';
  // Written in place from the right: a copy out of a scratch buffer just written in pieces
  // would stall on the store buffer.
  PutDigitsBefore(out + len, v);
  return len;
}

String255 LongToStr(int32_t value) {
  String255 text;
  text.SetLength(FormatLong(text.Data(), value));
  return text;
}

String255 LongToStrWidth(int32_t value, uint16_t width) {
  String255 out;
  AppendLongWidth(out, value, width);
  return out;
}

std::size_t CountChar(std::string_view s, char ch) {
  std::size_t n = 0;
  for (char c : s) n += c == ch;
  return n;
}

std::size_t FindCharNth(std::string_view s, char ch, std::size_t n) {
  if (n == 0) return 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // The count goes down only on a match, because && skips --n otherwise.
    if (s[i] == ch && --n == 0) return i + 1;
  }
  return 0;
}

std::size_t FindCharNthFromRight(std::string_view s, char ch, std::size_t n) {
  if (n == 0) return 0;
  for (std::size_t i = s.size(); i > 0; --i) {
    if (s[i - 1] == ch && --n == 0) return i;
  }
  return 0;
}

std::size_t FindCharFrom(std::string_view s, char ch, std::size_t start) {
  if (start == 0) start = 1;
  if (start > s.size()) return 0;
  std::size_t i = s.find(ch, start - 1);
  return i == std::string_view::npos ? 0 : i + 1;
}

std::size_t FindStr(std::string_view s, std::string_view sub) {
  std::size_t i = s.find(sub);
  return i == std::string_view::npos ? 0 : i + 1;
}

// Matches do not overlap, as the scan jumps over each one: in "aaaa" the second "aa" is found at
// 3, not 2.
std::size_t FindNthNoCase(std::string_view target, std::string_view sub, std::size_t n) {
  if (n == 0 || sub.empty() || sub.size() > target.size()) return 0;
  std::size_t i = 0;
  while (i + sub.size() <= target.size()) {
    std::size_t k = 0;
    while (k < sub.size() && LowCase(target[i + k]) == LowCase(sub[k])) ++k;
    if (k == sub.size()) {
      if (--n == 0) return i + 1;
      i += sub.size();
    } else {
      ++i;
    }
  }
  return 0;
}

// When nothing is replaced, changed is false and out keeps its old contents. target must not view
// out's own bytes, since out is rebuilt while target is still being read.
void ReplaceAllInto(String255& out, std::string_view target, std::string_view search,
                    std::string_view replacement, std::size_t start, std::size_t maxCount,
                    std::size_t maxLen, bool& changed) {
  changed = false;
  if (start == 0) start = 1;
  if (search.empty() || maxCount == 0 || start > target.size() ||
      target.size() - (start - 1) < search.size())
    return;

  // Search phase: every occurrence is found in the text as it was.
  std::array<std::size_t, 255> found;
  std::size_t count = 0;
  std::size_t i = start - 1;
  while (count < maxCount && count < found.size()) {
    std::size_t at = target.find(search, i);
    if (at == std::string_view::npos) break;
    found[count++] = at;
    i = at + search.size();
  }
  if (count == 0) return;

  if (replacement.size() > search.size()) {
    std::size_t grow = replacement.size() - search.size();
    // Only as many replacements as fit whole within maxLen are made, the leftmost first. With 250
    // bytes, maxLen 255 and a growth of 2, room is 5 / 2 = 2.
    std::size_t room = maxLen > target.size() ? (maxLen - target.size()) / grow : 0;
    count = std::min(count, room);
    if (count == 0) return;
  }

  // Replace phase: rebuild the text with the chosen occurrences replaced.
  out.Clear();
  std::size_t from = 0;
  for (std::size_t k = 0; k < count; ++k) {
    out.Append(target.substr(from, found[k] - from));
    out.Append(replacement);
    from = found[k] + search.size();
  }
  out.Append(target.substr(from));
  changed = true;
}
