// StripLine and ExtractIncludeName against plain forms of their rules written over
// std::string; the modern dialect's StripModernLine and ModernIncludeName against their bounds.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "run/include_directives.h"

namespace {

constexpr std::size_t MaxInput = 300;

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// 1-based position of ch at or after k, 0 when there is none.
std::size_t Find(const std::string& s, char ch, std::size_t k) {
  std::size_t at = s.find(ch, k - 1);
  return at == std::string::npos ? 0 : at + 1;
}

void EraseThrough(std::string& s, std::size_t from, std::size_t to) {
  s.erase(from - 1, to - from + 1);
}

std::string ReferenceStrip(std::string s) {
  for (std::size_t a; (a = Find(s, '\'', 1)) != 0;) {
    std::size_t b = Find(s, '\'', a + 1);
    if (b != 0)
      EraseThrough(s, a, b);
    else
      s.erase(a - 1);
  }
  if (s.find("{$I") != std::string::npos || s.find("{.") != std::string::npos) {
    std::size_t k = 1;
    while (true) {
      std::size_t p = Find(s, '{', k);
      std::size_t q = Find(s, '}', k);
      if (p == 0 && q == 0) break;
      if (p == 0) {
        EraseThrough(s, 1, q);
        k = 1;
      } else if (q == 0) {
        s.erase(p - 1);
        k = p;
      } else if (p < s.size() && (s[p] == '$' || s[p] == '.')) {
        k = q + 1;
      } else if (q > p) {
        EraseThrough(s, p, q);
        k = p;
      } else if (q == p - 1) {
        k = p;
      } else {
        s.erase(p - 1);
        k = p;
      }
    }
  } else {
    // Every brace comment goes, a stray "{" with the rest of the line, a stray "}" with the
    // text before it.
    std::string out;
    bool inComment = false;
    for (char c : s) {
      if (inComment) {
        if (c == '}') inComment = false;
      } else if (c == '{') {
        inComment = true;
      } else if (c == '}') {
        out.clear();
      } else {
        out += c;
      }
    }
    s = out;
  }
  for (char& c : s) c = Upper(c);
  return s;
}

std::string ReferenceIncludeName(const std::string& line) {
  std::string upper;
  for (char c : line) upper += Upper(c);
  std::size_t p = upper.find("{$I ");
  if (p == std::string::npos) return "";
  std::size_t q = line.find('}', p);
  std::string name = line.substr(p + 4, q == std::string::npos ? std::string::npos : q - (p + 4));
  if (name.find('.') == std::string::npos) name += ".PAS";
  return name.substr(0, 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput) return -1;
  std::string text(reinterpret_cast<const char*>(data), size < 255 ? size : 255);
  String255 line(text);
  StripLine(line);
  std::string expected = ReferenceStrip(text);
  FUZZ_CHECK(line.View() == expected);
  for (char c : line.View()) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));

  if (line.View().find("{$I ") != std::string_view::npos) {
    String255 name;
    ExtractIncludeName(line, name);
    FUZZ_CHECK(name.View() == ReferenceIncludeName(expected));
  }

  // The modern dialect's reading only takes text away, and a directive's name comes from it.
  String255 modern(text);
  StripModernLine(modern);
  FUZZ_CHECK(modern.Length() <= text.size());
  for (char c : modern.View()) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
  String255 modernName;
  const uint8_t kind = ModernIncludeName(modern, modernName);
  FUZZ_CHECK(kind == IncludeNone || kind == IncludeNamed || kind == IncludeUnnamed);
  FUZZ_CHECK(kind == IncludeNamed ? !modernName.Empty() && modern.View().find(modernName.View()) !=
                                                               std::string_view::npos
                                  : modernName.Empty());
  return 0;
}
