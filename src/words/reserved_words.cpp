#include "words/reserved_words.h"

#include <algorithm>

#include "platform/files.h"
#include "platform/text_file.h"
#include "settings/settings.h"
#include "text/strings.h"
#include "ui/basics.h"

ReservedWord ReservedWords[MaxReservedWords + 1];
uint8_t ReservedWordCount = 0;

namespace {

// The reader holds a 16 KB buffer: keep it out of the stack.
TextReader RsvFile;

}  // namespace

void LoadReservedWords() {
  String255 path(ProgramDir.View());
  path.Append("tz-olm.rsv");
  LoadReservedWordsFrom(path.View());
}

void LoadReservedWordsFrom(std::string_view path) {
  ReservedWordCount = 0;
  if (!FileExists(path) || !OpenText(RsvFile, path)) {
    MessageWindow("ERROR: No Reserved Word File Found", "Reserved Words Not Defined");
    return;
  }
  while (!TextEof(RsvFile) && ReservedWordCount < MaxReservedWords) {
    ReservedWord& word = ReservedWords[++ReservedWordCount];
    ReadTextLine(RsvFile, word);
    UpperCaseStr(word);
  }
  if (!TextEof(RsvFile)) {
    String255 last("Last word included is ");
    last.Append(ReservedWords[MaxReservedWords].View());
    MessageWindow("ERROR: Too many reserved words, Max is250", last.View());
  }
  CloseText(RsvFile);
  SortReservedWords(1, ReservedWordCount);
}

// Equal entries cannot be told apart, so any sort with the byte-wise order will do.
void SortReservedWords(int first, int last) {
  if (first < 1 || last > MaxReservedWords || last <= first) return;
  std::sort(ReservedWords + first, ReservedWords + last + 1,
            [](const ReservedWord& a, const ReservedWord& b) { return a.View() < b.View(); });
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

bool SearchCapitalised(const char* key, std::size_t length) {
  int low = 1;
  int high = ReservedWordCount;
  while (low <= high) {
    int mid = (low + high) / 2;
    int order = CompareWord(key, length, ReservedWords[mid]);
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

}  // namespace

bool IsReservedWord(std::string_view token) {
  if (token.size() > ReservedWord::Capacity) return false;
  char buf[ReservedWord::Capacity];
  for (std::size_t i = 0; i < token.size(); ++i) buf[i] = UpCase(token[i]);
  return SearchCapitalised(buf, token.size());
}

bool IsReservedCapitalised(std::string_view word) {
  if (word.size() > ReservedWord::Capacity) return false;
  return SearchCapitalised(word.data(), word.size());
}
