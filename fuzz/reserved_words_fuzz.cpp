// The reserved-word loader over any file; the table it builds must answer IsReservedWord as a
// plain search of the file's words does. Input: the file's bytes, a 0xFF byte, then tokens
// separated by LF to look up.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "settings/session.h"
#include "words/reserved_words.h"

namespace {

constexpr std::size_t MaxInput = 16384;

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput) return -1;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t sep = all.find('\xFF');
  std::string_view file = all.substr(0, sep);
  std::string_view tokens =
      sep == std::string_view::npos ? std::string_view() : all.substr(sep + 1);

  path = WriteScratchFile("tz-olm.rsv", file);
  auto load = [] { LoadReservedWordsFrom(ReservedWords(), path); };
  FUZZ_CHECK(RunTrapped(load) == -1);
  FUZZ_CHECK(ReservedWords().Count <= MaxReservedWords);

  std::vector<std::string> table;
  for (int i = 1; i <= ReservedWords().Count; ++i)
    table.emplace_back(ReservedWords().Words[i].View());
  for (std::size_t i = 1; i < table.size(); ++i) FUZZ_CHECK(!(table[i] < table[i - 1]));  // sorted
  for (const std::string& w : table) {
    FUZZ_CHECK(w == Upper(w));
    FUZZ_CHECK(w.size() <= 20);
    FUZZ_CHECK(IsReservedWord(ReservedWords(), w));
  }
  // The table holds the first 250 lines, each cut at 20 bytes and in capitals.
  std::vector<std::string> expected;
  for (const std::string& line : ReferenceLines(file)) {
    if (expected.size() == MaxReservedWords) break;
    expected.push_back(Upper(std::string_view(line).substr(0, 20)));
  }
  std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
    return std::string_view(a).compare(b) < 0;
  });
  FUZZ_CHECK(table == expected);
  // Every token asked about is found exactly when a plain search of the table finds it.
  while (!tokens.empty()) {
    std::size_t end = tokens.find('\n');
    std::string_view t = tokens.substr(0, end);
    tokens = end == std::string_view::npos ? std::string_view() : tokens.substr(end + 1);
    if (t.size() > 255) t = t.substr(0, 255);
    std::string key = Upper(t);
    bool reserved = key.size() <= 20 && std::find(table.begin(), table.end(), key) != table.end();
    FUZZ_CHECK(IsReservedWord(ReservedWords(), t) == reserved);
  }
  return 0;
}
