#include "words/reserved_words.h"

#include <algorithm>
#include <memory>

#include "platform/files.h"
#include "platform/text_file.h"
#include "text/strings.h"
#include "ui/basics.h"

void LoadReservedWords(ReservedWordTable& table, std::string_view programDir, bool modern) {
  LoadReservedWordsFrom(table, FindDataFile(programDir, "tz-olm.rsv"));
  if (modern) AddReservedWordsFrom(table, FindDataFile(programDir, "tz-olm-modern.rsv"));
}

namespace {

// Reads the file's words after the entries already there, up to the table's end.
void ReadWords(ReservedWordTable& table, TextReader& file) {
  while (!TextEof(file) && table.Count < MaxReservedWords) {
    ReservedWord& word = table.Words[++table.Count];
    ReadTextLine(file, word);
    UpperCaseStr(word);
  }
  if (!TextEof(file)) {
    String255 last("Last word included is ");
    last.Append(table.Words[MaxReservedWords].View());
    MessageWindow("ERROR: Too many reserved words, Max is250", last.View());
  }
  CloseText(file);
  SortReservedWords(table, 1, table.Count);
}

}  // namespace

void LoadReservedWordsFrom(ReservedWordTable& table, std::string_view path) {
  table.Count = 0;
  // The reader holds a 16 KB buffer: keep it out of the stack.
  auto file = std::make_unique<TextReader>();
  if (!FileExists(path) || !OpenText(*file, path)) {
    MessageWindow("ERROR: No Reserved Word File Found", "Reserved Words Not Defined");
    return;
  }
  ReadWords(table, *file);
}

void AddReservedWordsFrom(ReservedWordTable& table, std::string_view path) {
  auto file = std::make_unique<TextReader>();
  if (!FileExists(path) || !OpenText(*file, path)) {
    MessageWindow("ERROR: No Modern Reserved Word File", "Object Pascal Words Not Defined");
    return;
  }
  ReadWords(table, *file);
}

namespace {
void BuildRanges(ReservedWordTable& table);
}  // namespace

namespace {

// The quick table of the entries as sorted: each word once, at its first (lowest) entry number.
void BuildQuickTable(ReservedWordTable& table) {
  ReservedQuickTable& q = table.Quick;
  std::fill(std::begin(q.Lengths), std::end(q.Lengths), 0u);
  std::fill(std::begin(q.Slots), std::end(q.Slots), uint8_t{0});
  for (int i = 1; i <= table.Count; ++i) {
    const ReservedWord& w = table.Words[i];
    if (w.Empty()) continue;  // an empty entry is found by the search of the sorted table
    const unsigned char first = static_cast<unsigned char>(w[0]);
    q.Lengths[first] |= 1u << w.Length();
    std::size_t slot = ReservedQuickTable::SlotOf(w.Data(), w.Length());
    bool known = false;
    while (q.Slots[slot] != 0) {
      if (table.Words[q.Slots[slot]].View() == w.View()) known = true;
      slot = (slot + 1) & (ReservedQuickTable::SlotCount - 1);
    }
    if (!known) q.Slots[slot] = static_cast<uint8_t>(i);
  }
}

}  // namespace

// Equal entries cannot be told apart, so any sort with the byte-wise order will do. The
// first-byte index of the search is made anew here.
void SortReservedWords(ReservedWordTable& table, int first, int last) {
  if (first >= 1 && last <= MaxReservedWords && first < last) {
    std::sort(table.Words + first, table.Words + last + 1,
              [](const ReservedWord& a, const ReservedWord& b) { return a.View() < b.View(); });
  }
  BuildRanges(table);
}

namespace {

// Byte-wise order of unsigned bytes, a prefix first. Inline: most steps of the search are
// decided by the first byte, where a library call would cost more than the comparison.
int CompareWord(const char* a, std::size_t an, const ReservedWord& b) {
  const std::size_t bn = b.Length();
  const char* bp = b.Data();
  const std::size_t n = an < bn ? an : bn;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(bp[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return an < bn ? -1 : (an > bn ? 1 : 0);
}

bool SearchRange(const ReservedWordTable& table, const char* key, std::size_t length, int low,
                 int high) {
  while (low <= high) {
    int mid = (low + high) / 2;
    int order = CompareWord(key, length, table.Words[mid]);
    if (order < 0) {
      high = mid - 1;
    } else if (order > 0) {
      low = mid + 1;
    } else {
      return true;
    }
  }
  return false;
}

// The first byte of entry i, or -1 for an empty entry (they sort before all others).
int FirstByte(const ReservedWordTable& table, int i) {
  const ReservedWord& w = table.Words[i];
  return w.Empty() ? -1 : static_cast<unsigned char>(w[0]);
}

void BuildRanges(ReservedWordTable& table) {
  BuildQuickTable(table);
  const int count = table.Count;
  int i = 1;
  for (int c = 0; c < 256; ++c) {
    while (i <= count && FirstByte(table, i) < c) ++i;
    int j = i;
    while (j <= count && FirstByte(table, j) == c) ++j;
    table.Ranges[c] = ReservedByteRange{static_cast<uint8_t>(i), static_cast<uint8_t>(j - 1)};
  }
}

bool SearchCapitalised(const ReservedWordTable& table, const char* key, std::size_t length) {
  if (length == 0) return SearchRange(table, key, length, 1, table.Count);
  const ReservedByteRange& r = table.Ranges[static_cast<unsigned char>(key[0])];
  // A count lowered since the sort leaves a sorted prefix: the ranges still hold within it.
  return SearchRange(table, key, length, r.Low, std::min<int>(r.High, table.Count));
}

}  // namespace

bool IsReservedWord(const ReservedWordTable& table, std::string_view token) {
  if (token.size() > ReservedWord::Capacity) return false;
  char buf[ReservedWord::Capacity] = {};
  for (std::size_t i = 0; i < token.size(); ++i) buf[i] = UpCase(token[i]);
  return IsReservedCapitalised(table, std::string_view(buf, token.size()));
}

bool IsReservedCapitalised(const ReservedWordTable& table, std::string_view word) {
  if (word.size() > ReservedWord::Capacity) return false;
  if (!word.empty()) return IsReservedQuick(table, word.data(), word.size());
  return SearchCapitalised(table, word.data(), word.size());
}
