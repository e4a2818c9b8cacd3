#include "words/reserved_words.h"

#include <algorithm>
#include <memory>

#include "platform/cache_line.h"
#include "platform/files.h"
#include "platform/text_file.h"
#include "settings/session.h"
#include "text/strings.h"
#include "ui/basics.h"

// Global: loaded before a run, read by every thread of it and written by none meanwhile.
ReservedWordTable ReservedWords;

void LoadReservedWords() {
  LoadReservedWordsFrom(FindDataFile(Options().ProgramDir.View(), "tz-olm.rsv"));
  if (Settings().Dialect == DialectModern)
    AddReservedWordsFrom(FindDataFile(Options().ProgramDir.View(), "tz-olm-modern.rsv"));
}

namespace {

// Reads the file's words after the entries already there, up to the table's end.
void ReadWords(TextReader& file) {
  while (!TextEof(file) && ReservedWords.Count < MaxReservedWords) {
    ReservedWord& word = ReservedWords.Words[++ReservedWords.Count];
    ReadTextLine(file, word);
    UpperCaseStr(word);
  }
  if (!TextEof(file)) {
    String255 last("Last word included is ");
    last.Append(ReservedWords.Words[MaxReservedWords].View());
    MessageWindow("ERROR: Too many reserved words, Max is250", last.View());
  }
  CloseText(file);
  SortReservedWords(1, ReservedWords.Count);
}

}  // namespace

void LoadReservedWordsFrom(std::string_view path) {
  ReservedWords.Count = 0;
  // The reader holds a 16 KB buffer: keep it out of the stack.
  auto file = std::make_unique<TextReader>();
  if (!FileExists(path) || !OpenText(*file, path)) {
    MessageWindow("ERROR: No Reserved Word File Found", "Reserved Words Not Defined");
    return;
  }
  ReadWords(*file);
}

void AddReservedWordsFrom(std::string_view path) {
  auto file = std::make_unique<TextReader>();
  if (!FileExists(path) || !OpenText(*file, path)) {
    MessageWindow("ERROR: No Modern Reserved Word File", "Object Pascal Words Not Defined");
    return;
  }
  ReadWords(*file);
}

namespace {
void BuildRanges();
}  // namespace

namespace {

// The quick table of the entries as sorted: each word once, at its first (lowest) entry number.
void BuildQuickTable() {
  ReservedQuickTable& q = ReservedWords.Quick;
  std::fill(std::begin(q.Lengths), std::end(q.Lengths), 0u);
  std::fill(std::begin(q.Slots), std::end(q.Slots), uint8_t{0});
  for (int i = 1; i <= ReservedWords.Count; ++i) {
    const ReservedWord& w = ReservedWords.Words[i];
    if (w.Empty()) continue;  // an empty entry is found by the search of the sorted table
    const unsigned char first = static_cast<unsigned char>(w[0]);
    q.Lengths[first] |= 1u << w.Length();
    std::size_t slot = ReservedQuickTable::SlotOf(w.Data(), w.Length());
    bool known = false;
    while (q.Slots[slot] != 0) {
      if (ReservedWords.Words[q.Slots[slot]].View() == w.View()) known = true;
      slot = (slot + 1) & (ReservedQuickTable::SlotCount - 1);
    }
    if (!known) q.Slots[slot] = static_cast<uint8_t>(i);
  }
}

}  // namespace

// Equal entries cannot be told apart, so any sort with the byte-wise order will do. The
// first-byte index of the search is made anew here.
void SortReservedWords(int first, int last) {
  if (first >= 1 && last <= MaxReservedWords && first < last) {
    std::sort(ReservedWords.Words + first, ReservedWords.Words + last + 1,
              [](const ReservedWord& a, const ReservedWord& b) { return a.View() < b.View(); });
  }
  BuildRanges();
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

bool SearchRange(const char* key, std::size_t length, int low, int high) {
  while (low <= high) {
    int mid = (low + high) / 2;
    int order = CompareWord(key, length, ReservedWords.Words[mid]);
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
int FirstByte(int i) {
  const ReservedWord& w = ReservedWords.Words[i];
  return w.Empty() ? -1 : static_cast<unsigned char>(w[0]);
}

void BuildRanges() {
  BuildQuickTable();
  const int count = ReservedWords.Count;
  int i = 1;
  for (int c = 0; c < 256; ++c) {
    while (i <= count && FirstByte(i) < c) ++i;
    int j = i;
    while (j <= count && FirstByte(j) == c) ++j;
    ReservedWords.Ranges[c] =
        ReservedByteRange{static_cast<uint8_t>(i), static_cast<uint8_t>(j - 1)};
  }
}

bool SearchCapitalised(const char* key, std::size_t length) {
  if (length == 0) return SearchRange(key, length, 1, ReservedWords.Count);
  const ReservedByteRange& r = ReservedWords.Ranges[static_cast<unsigned char>(key[0])];
  // A count lowered since the sort leaves a sorted prefix: the ranges still hold within it.
  return SearchRange(key, length, r.Low, std::min<int>(r.High, ReservedWords.Count));
}

}  // namespace

bool IsReservedWord(std::string_view token) {
  if (token.size() > ReservedWord::Capacity) return false;
  char buf[ReservedWord::Capacity] = {};
  for (std::size_t i = 0; i < token.size(); ++i) buf[i] = UpCase(token[i]);
  return IsReservedCapitalised(std::string_view(buf, token.size()));
}

bool IsReservedCapitalised(std::string_view word) {
  if (word.size() > ReservedWord::Capacity) return false;
  if (!word.empty()) return IsReservedQuick(word.data(), word.size());
  return SearchCapitalised(word.data(), word.size());
}
