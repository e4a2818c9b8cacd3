// The string helpers against plain forms of their rules written over std::string.
// Input: an operation byte, three parameter bytes, then two texts separated by a 0xFF byte.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "text/strings.h"

namespace {

// Four parameter bytes, two texts of 255 and the separator make 515, so longer inputs also
// exercise the cut to 255.
constexpr std::size_t MaxInput = 600;

// Changes only A to Z; bytes above 127 stay as they are, whatever the locale.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string Cut(std::string s, std::size_t n = 255) { return s.size() > n ? s.substr(0, n) : s; }

// Positions count from 1 and 0 means not found, as in the other searches here. n goes down only on
// a match: the second 'a' of "banana" gives 4.
std::size_t RefFindCharNth(const std::string& s, char ch, unsigned n) {
  if (n == 0) return 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (s[i] == ch && --n == 0) return i + 1;
  return 0;
}

// Counts matches from the right but still gives the position from the left.
std::size_t RefFindCharNthFromRight(const std::string& s, char ch, unsigned n) {
  if (n == 0) return 0;
  for (std::size_t i = s.size(); i > 0; --i)
    if (s[i - 1] == ch && --n == 0) return i;
  return 0;
}

// A start of 0 means 1; a start beyond the end gives 0, as the loop never runs.
std::size_t RefFindCharFrom(const std::string& s, char ch, unsigned start) {
  if (start == 0) start = 1;
  for (std::size_t i = start; i <= s.size(); ++i)
    if (s[i - 1] == ch) return i;
  return 0;
}

std::size_t RefFindNthNoCase(const std::string& target, const std::string& sub, unsigned n) {
  if (n == 0 || sub.empty() || sub.size() > target.size()) return 0;
  std::string t = Lower(target), s = Lower(sub);
  std::size_t from = 0;
  while (true) {
    std::size_t at = t.find(s, from);
    if (at == std::string::npos) return 0;
    if (--n == 0) return at + 1;
    // Steps over the whole match, so matches do not overlap: in "aaaa" the second "AA" is at 3 and
    // there is no third.
    from = at + s.size();
  }
}

// Start 0 reads as 1, and substr shortens a count that runs past the end.
std::string RefCopy(const std::string& s, unsigned start, unsigned count) {
  if (start == 0) start = 1;
  if (start > s.size()) return "";
  return s.substr(start - 1, count);
}

// Start 0 is not moved to 1 here, unlike in RefCopy: the range then covers positions 0 to count -
// 1, so start 0 and count 3 turn "abcde" into "cde".
std::string RefDelete(std::string s, unsigned start, unsigned count) {
  if (count == 0 || start > s.size()) return s;
  std::string out;
  for (std::size_t pos = 1; pos <= s.size(); ++pos)
    if (pos < start || pos > start + count - 1) out += s[pos - 1];
  return out;
}

// An odd spare blank goes to the right: "abc" in width 6 gets one blank before and two after.
std::string RefCentre(const std::string& s, unsigned width) {
  if (s.size() >= width) return s;
  std::size_t spare = width - s.size();
  return std::string(spare / 2, ' ') + s + std::string(spare - spare / 2, ' ');
}

// A gap before pos is filled with blanks: "X" at 5 over "ab" gives "ab", two blanks and "X". An
// empty src returns first and so pads nothing, and writing stops at position 255.
std::string RefOverlay(std::string dest, const std::string& src, unsigned pos) {
  if (src.empty()) return dest;
  if (pos == 0) pos = 1;
  if (dest.size() < pos - 1) dest.append(pos - 1 - dest.size(), ' ');
  for (std::size_t i = 0; i < src.size() && pos - 1 + i < 255; ++i) {
    std::size_t at = pos - 1 + i;
    if (at < dest.size())
      dest[at] = src[i];
    else
      dest += src[i];
  }
  return dest;
}

// Tab stops are measured on the expanded text: with tab 8, a tab after "ab" adds 6 blanks, and one
// already at a stop adds 8. A tab size of 0 drops the tabs, which also keeps the remainder from
// dividing by zero.
std::string RefExpandTabs(const std::string& s, unsigned tab) {
  std::string out;
  for (char c : s) {
    if (c != '\t')
      out += c;
    else if (tab != 0)
      out.append(tab - out.size() % tab, ' ');
  }
  return Cut(out);
}

// n limits the replacements made, not the bytes looked at.
std::string RefReplaceChar(std::string s, char from, char to, unsigned start, unsigned n) {
  if (start == 0) start = 1;
  for (std::size_t i = start - 1; i < s.size() && n > 0; ++i)
    if (s[i] == from) {
      s[i] = to;
      --n;
    }
  return s;
}

std::string RefReplaceAll(const std::string& s, const std::string& search, const std::string& repl,
                          unsigned start, unsigned maxCount, unsigned maxLen) {
  if (start == 0) start = 1;
  // The size is compared with start - 1 before the subtraction, which would otherwise wrap round
  // in unsigned arithmetic.
  if (search.empty() || maxCount == 0 || s.size() < start - 1 ||
      s.size() - (start - 1) < search.size())
    return s;
  // Matches are all found in the original text, so replacement text is never searched, even when
  // it contains the search string.
  std::vector<std::size_t> found;
  for (std::size_t at = start - 1; found.size() < maxCount;) {
    at = s.find(search, at);
    if (at == std::string::npos) break;
    found.push_back(at);
    at += search.size();
  }
  std::size_t use = found.size();
  // Only a longer replacement can run out of room, and then the leftmost matches that fit are
  // replaced. With 10 bytes, a growth of 2 and maxLen 15, two fit (14) and a third (16) does not.
  if (repl.size() > search.size()) {
    std::size_t grow = repl.size() - search.size();
    use = 0;
    while (use < found.size() && s.size() + (use + 1) * grow <= maxLen) ++use;
  }
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < use; ++i) {
    out += s.substr(from, found[i] - from);
    out += repl;
    from = found[i] + search.size();
  }
  out += s.substr(from);
  return out;
}

// Only blanks part words, and a run of them makes no empty word; a tab belongs to its word. n = 1
// is the last word, and 0 or too large an n gives an empty string.
std::string RefWordFromRight(const std::string& s, unsigned n) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : s) {
    if (c == ' ') {
      if (!cur.empty()) words.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  if (n == 0 || n > words.size()) return "";
  return words[words.size() - n];
}

// Skips leading delimiters, takes bytes up to the next one and gives the position after it, or 0
// when the text is used up. "ab,cd" with "," from 1 gives "ab" and 4; from 4 it gives "cd" and 0.
void RefGetToken(const std::string& s, const std::string& delims, unsigned pos, std::string& token,
                 unsigned& newPos) {
  auto isDelim = [&](char c) { return delims.find(c) != std::string::npos; };
  std::size_t p = pos == 0 ? 1 : pos;
  token.clear();
  if (s.empty() || p > s.size()) {
    newPos = 0;
    return;
  }
  if (delims.empty()) {
    token = s.substr(p - 1);
    newPos = 0;
    return;
  }
  while (p <= s.size() && isDelim(s[p - 1])) ++p;
  if (p > s.size()) {
    newPos = 0;
    return;
  }
  std::size_t e = p;
  while (e <= s.size() && !isDelim(s[e - 1])) ++e;
  token = s.substr(p - 1, e - p);
  // The cast matches the one-byte position passed to GetToken: a delimiter at position 255 makes
  // 256, which wraps to 0.
  newPos = e > s.size() ? 0 : static_cast<uint8_t>(e + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput) return -1;
  // Missing bytes read as 0, so even an empty input runs operation 0 on empty texts.
  uint8_t op = TakeByte(data, size);
  uint8_t a = TakeByte(data, size);
  uint8_t b = TakeByte(data, size);
  uint8_t c = TakeByte(data, size);
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t sep = all.find('\xFF');
  std::string x = Cut(std::string(all.substr(0, sep)));
  std::string y = sep == std::string_view::npos ? "" : Cut(std::string(all.substr(sep + 1)));
  // Operations that work in place change sx, while x keeps the original for the reference form.
  String255 sx(x);
  String255 out;
  char ch = static_cast<char>(a);

  switch (op % 19) {
    case 0:
      FUZZ_CHECK(CountChar(x, ch) == static_cast<std::size_t>(std::count(x.begin(), x.end(), ch)));
      break;
    case 1:
      FUZZ_CHECK(FindCharNth(x, ch, b) == RefFindCharNth(x, ch, b));
      break;
    case 2:
      FUZZ_CHECK(FindCharNthFromRight(x, ch, b) == RefFindCharNthFromRight(x, ch, b));
      break;
    case 3:
      FUZZ_CHECK(FindCharFrom(x, ch, b) == RefFindCharFrom(x, ch, b));
      break;
    case 4:
      FUZZ_CHECK(FindNthNoCase(x, y, b) == RefFindNthNoCase(x, y, b));
      break;
    case 5: {
      std::size_t at = x.find(y);
      // An empty search string is left out, so no rule is checked for it.
      if (!y.empty()) FUZZ_CHECK(FindStr(x, y) == (at == std::string::npos ? 0 : at + 1));
      break;
    }
    case 6:
      CopyStr(out, x, a, b);
      FUZZ_CHECK(out.View() == RefCopy(x, a, b));
      CopyStr(sx, sx.View(), a, b);  // dest and source the same string
      FUZZ_CHECK(sx.View() == RefCopy(x, a, b));
      break;
    case 7:
      DeleteStr(sx, a, b);
      FUZZ_CHECK(sx.View() == RefDelete(x, a, b));
      break;
    case 8: {
      PadRight(out, x, a);
      std::string expected = x.size() >= a ? x : x + std::string(a - x.size(), ' ');
      FUZZ_CHECK(out.View() == expected);
      break;
    }
    case 9:
      CentreStr(out, x, a);
      FUZZ_CHECK(out.View() == RefCentre(x, a));
      break;
    case 10:
      FillStr(out, ch, b);
      FUZZ_CHECK(out.View() == std::string(b, ch));
      break;
    case 11:
      OverlayStr(sx, y, a);
      FUZZ_CHECK(sx.View() == RefOverlay(x, y, a));
      break;
    case 12:
      ExpandTabs(out, x, a);
      FUZZ_CHECK(out.View() == RefExpandTabs(x, a));
      ExpandTabs(sx, sx.View(), a);
      FUZZ_CHECK(sx.View() == RefExpandTabs(x, a));
      break;
    case 13:
      // The count is c ^ a, which makes a further value from bytes already in use.
      ReplaceChar(sx, ch, static_cast<char>(b), c, static_cast<uint8_t>(c ^ a));
      FUZZ_CHECK(sx.View() ==
                 RefReplaceChar(x, ch, static_cast<char>(b), c, static_cast<uint8_t>(c ^ a)));
      break;
    case 14: {
      // Search and replacement are the first bytes of y, split at a; maxLen at most the room.
      std::size_t split = std::min<std::size_t>(a % 8, y.size());
      std::string search = y.substr(0, split);
      std::string repl = y.substr(split, b % 8);
      // Never below the length of x, so the limit cannot be broken before anything is replaced.
      unsigned maxLen = std::max<unsigned>(c, static_cast<unsigned>(x.size()));
      ReplaceAll(sx, search, repl, c % 16, b, maxLen);
      FUZZ_CHECK(sx.View() == RefReplaceAll(x, search, repl, c % 16, b, maxLen));
      break;
    }
    case 15:
      WordFromRight(out, x, a);
      FUZZ_CHECK(out.View() == RefWordFromRight(x, a));
      break;
    case 16: {
      std::string delims = y.substr(0, b % 4);
      // GetToken moves pos on, so the reference takes the start from a.
      uint8_t pos = a;
      GetToken(out, x, delims, pos);
      std::string token;
      unsigned expectedPos = 0;
      RefGetToken(x, delims, a, token, expectedPos);
      FUZZ_CHECK(out.View() == token);
      FUZZ_CHECK(pos == expectedPos);
      break;
    }
    case 17: {
      // Four bytes fill all 32 bits, so negative numbers come up too: a = 0x80 with the rest 0 is
      // -2147483648, which has no positive counterpart.
      int32_t v = static_cast<int32_t>(
          static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
          static_cast<uint32_t>(c) << 8 | static_cast<uint8_t>(x.empty() ? 0 : x[0]));
      std::string digits = std::to_string(v);
      FUZZ_CHECK(LongToStr(v).View() == digits);
      // The width can go up to 65535, far beyond the 255 bytes kept. The blanks come first, so the
      // cut takes digits: 65536 in width 256 ends in "6553".
      uint16_t width = static_cast<uint16_t>(b << 8 | c);
      std::string padded =
          digits.size() >= width ? digits : std::string(width - digits.size(), ' ') + digits;
      FUZZ_CHECK(LongToStrWidth(v, width).View() == Cut(padded));
      break;
    }
    case 18: {
      String255 up(x), low(x);
      UpperCaseStr(up);
      LowerCaseStr(low);
      std::string u = x;
      for (char& k : u)
        if (k >= 'a' && k <= 'z') k = static_cast<char>(k - 32);
      FUZZ_CHECK(up.View() == u);
      FUZZ_CHECK(low.View() == Lower(x));
      break;
    }
  }
  return 0;
}
