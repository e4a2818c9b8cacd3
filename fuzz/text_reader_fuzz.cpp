// The DOS text reader against a plain form of its rules: a line ends at CR LF, a lone CR or a
// lone LF; a Ctrl-Z ends the text; a last line without an end is a line; a line longer than
// the string it is read into keeps its first bytes. Input: the string's capacity, a mode
// byte, then the file.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/text_file.h"

namespace {

constexpr std::size_t MaxInput = 1 << 16;  // several of the reader's buffers

// The bytes as GetByte gives them: a CR LF pair reads as its CR.
std::string ReferenceBytes(std::string_view bytes) {
  std::size_t z = bytes.find('\x1A');
  if (z != std::string_view::npos) bytes = bytes.substr(0, z);
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out += bytes[i];
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
  }
  return out;
}

TextReader reader;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput) return -1;
  std::size_t capacity = TakeByte(data, size);
  uint8_t mode = TakeByte(data, size);
  std::string_view file(reinterpret_cast<const char*>(data), size);
  WriteScratchFile("t.txt", file);
  EnterScratchDir();
  bool opened = OpenText(reader, "t.txt");
  LeaveScratchDir();
  FUZZ_CHECK(opened);

  if (mode % 2 == 0) {
    std::vector<std::string> expected = ReferenceLines(file);
    std::vector<char> dest(capacity + 1);
    std::size_t n = 0;
    for (const std::string& line : expected) {
      FUZZ_CHECK(ReadLineInto(reader, dest.data(), capacity, n));
      FUZZ_CHECK(std::string_view(dest.data(), n) == std::string_view(line).substr(0, capacity));
    }
    FUZZ_CHECK(!ReadLineInto(reader, dest.data(), capacity, n));
    FUZZ_CHECK(n == 0);
    FUZZ_CHECK(TextEof(reader));
  } else {
    // Byte by byte, a look ahead now and then, and a skipped line where the capacity says.
    std::string expected = ReferenceBytes(file);
    std::size_t i = 0;
    while (i < expected.size()) {
      FUZZ_CHECK(!TextEof(reader));
      if (capacity % 7 == 0 || i % (capacity + 1) != 0) {
        FUZZ_CHECK(PeekByte(reader) == static_cast<unsigned char>(expected[i]));
      }
      FUZZ_CHECK(GetByte(reader) == static_cast<unsigned char>(expected[i]));
      ++i;
      if (capacity != 0 && i % (capacity * 37 + 1) == 0) {
        SkipLine(reader);
        while (i < expected.size() && expected[i] != '\r' && expected[i] != '\n') ++i;
        if (i < expected.size()) ++i;
      }
    }
    FUZZ_CHECK(TextEof(reader));
    FUZZ_CHECK(GetByte(reader) == -1);
    FUZZ_CHECK(PeekByte(reader) == -1);
  }
  CloseText(reader);
  return 0;
}
