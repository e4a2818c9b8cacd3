#include "text/copy_words.h"

#include <gtest/gtest.h>

#include <string>

// Every length a line piece can have, at every alignment of source and target: the bytes
// arrive, and none before or after the target changes.
TEST(CopyInWords, CopiesExactlyTheBytesAtEveryLengthAndAlignment) {
  std::string source(300, '\0');
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<char>('!' + i % 90);
  for (std::size_t n = 0; n <= 260; ++n) {
    for (std::size_t at : {0, 1, 3, 7, 13}) {
      std::string target(n + 64, '#');
      CopyInWords(&target[16 + at % 8], &source[at], n);
      const std::string want =
          std::string(16 + at % 8, '#') + source.substr(at, n) + std::string(48 - at % 8, '#');
      ASSERT_EQ(target, want) << "n " << n << ", at " << at;
    }
  }
}
