// The listing writer under any page settings. Input: 8 bytes of settings, then lines of the
// listing line stream separated by LF. Without page breaks and dot commands the file must hold
// every line whole, or cut into non-empty pieces whose continuations are indented 10 blanks.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "listing/page_writer.h"
#include "settings/printers.h"
#include "settings/session.h"

namespace {

constexpr std::size_t MaxInput = 1 << 15;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Input {
  const uint8_t* Data;
  std::size_t Size;
  std::vector<std::string>* Lines;
  bool* Plain;
  std::string* Out;
};

void OneRun(const Input& in) {
  const uint8_t* d = in.Data;
  std::size_t n = in.Size;
  SetDefaultSettings();
  Settings().CharsPerLine = TakeByte(d, n);
  Settings().LinesPerPage = TakeByte(d, n);
  Settings().Cpi = TakeByte(d, n);
  Settings().LinesPerInch = TakeByte(d, n);
  Settings().PrinterModel = TakeByte(d, n) % 5;
  uint8_t flags = TakeByte(d, n);
  uint8_t mainLength = TakeByte(d, n);
  Settings().PageBreaksHeaders = flags & 1;
  bool plain = (flags & 6) == 6;  // no page breaks, no dot commands: the file can be read back
  if (plain) Settings().PageBreaksHeaders = false;
  *in.Plain = plain;

  std::string mainName = std::string(mainLength, 'M') + ".PAS";
  static TextWriter file;  // kept from run to run, as a run keeps its own
  PageWriter pages(nullptr, file, ListingDate{1990, 8, 4});
  pages.Open(mainName.substr(0, 255), *in.Out);
  std::string_view rest(reinterpret_cast<const char*>(d), n);
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string line(rest.substr(0, std::min<std::size_t>(end, 255)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    std::erase(line, '\r');
    if (plain && line.rfind("{.", 0) == 0) line[0] = '(';
    if (plain) in.Lines->push_back(line);
    pages.PutLine(line);
  }
  pages.Close();
}

// Splits the listing at CR LF.
std::vector<std::string> FileLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find("\r\n", pos);
    FUZZ_CHECK(end != std::string::npos);  // every line ends with CR LF
    lines.push_back(bytes.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ResetPrinterTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput) return -1;
  std::vector<std::string> lines;
  bool plain = false;
  std::string out = ScratchDir() + "/out.lst";
  Input in{data, size, &lines, &plain, &out};
  auto body = [&] { OneRun(in); };
  if (RunTrapped(body) != -1) FuzzFail("the listing writer ended the program");
  if (!plain) return 0;

  std::string bytes = ReadAll(out);
  // The file starts with the printer codes and two line ends; no line of ours holds CR LF.
  std::size_t start = bytes.find("\r\n\r\n");
  FUZZ_CHECK(start != std::string::npos);
  std::vector<std::string> written = FileLines(bytes.substr(start + 4));
  std::size_t w = 0;
  for (const std::string& line : lines) {
    FUZZ_CHECK(w < written.size());
    std::string whole = written[w++];
    FUZZ_CHECK(!whole.empty() || line.empty());
    if (line.size() > Settings().CharsPerLine) {
      FUZZ_CHECK(!whole.empty());
      while (whole.size() < line.size()) {
        FUZZ_CHECK(w < written.size());
        const std::string& piece = written[w++];
        FUZZ_CHECK(piece.size() > 10 && piece.compare(0, 10, std::string(10, ' ')) == 0);
        whole += piece.substr(10);
      }
    }
    FUZZ_CHECK(whole == line);
  }
  FUZZ_CHECK(w == written.size());
  return 0;
}
