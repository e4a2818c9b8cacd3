// The printer definition loader over any file, and the angle-bracket notation against a plain
// form of its rule. Input: a value of up to 50 bytes, a 0xFF byte, then the file's bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "settings/printers.h"
#include "settings/session.h"

namespace {

constexpr std::size_t MaxInput = 8192;

// Replaces the codes number by number, from <0> to <255>, each pass working on the result of the
// one before. The order therefore matters: "<60>65>" becomes "<65>" in pass 60, as byte 60 is '<',
// and then "A" in pass 65. Numbers are matched without leading zeros, so "<065>" stays as it is.
std::string ReferenceExpand(std::string value) {
  for (int n = 0; n <= 255; ++n) {
    std::string pattern = "<" + std::to_string(n) + ">";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = value.find(pattern, from)) != std::string::npos;) {
      out += value.substr(from, at - from);
      out += static_cast<char>(n);
      from = at + pattern.size();
    }
    value = out + value.substr(from);
  }
  return value;
}

std::string path;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput) return -1;
  std::string_view all(reinterpret_cast<const char*>(data), size);
  std::size_t sep = all.find('\xFF');
  // With no separator sep is npos, the largest size, so the value is the first 50 bytes at most
  // and the file is the whole input.
  std::string value(all.substr(0, std::min<std::size_t>(sep, 50)));
  std::string_view file = sep == std::string_view::npos ? all : all.substr(sep + 1);

  ShortString<50> v(value);
  ExpandCodeNotation(v);
  FUZZ_CHECK(v.View() == ReferenceExpand(value));

  ResetPrinterTable();
  // Copied after the reset and before the load, so the comparison below sees only what this file
  // changed.
  PrinterCodes builtIn[UserPrinterIndex];
  for (int i = 0; i < UserPrinterIndex; ++i) builtIn[i] = PrinterTable()[i];
  path = WriteScratchFile("tz-olm.pdf", file);
  auto load = [] { LoadPrinterDefinitionsFrom(path); };
  FUZZ_CHECK(RunTrapped(load) == -1);
  // Only the user's entry may change.
  for (int i = 0; i < UserPrinterIndex; ++i) {
    FUZZ_CHECK(PrinterTable()[i].PrinterName.View() == builtIn[i].PrinterName.View());
    FUZZ_CHECK(PrinterTable()[i].ResetCode.View() == builtIn[i].ResetCode.View());
    FUZZ_CHECK(PrinterTable()[i].HighlightOnCode.View() == builtIn[i].HighlightOnCode.View());
  }
  // The upper bound is included, so the user's entry, as just loaded, is selected and checked too.
  for (int model = 0; model <= UserPrinterIndex; ++model) {
    Settings().PrinterModel = static_cast<uint8_t>(model);
    SelectPrinterCodes();
    FUZZ_CHECK(Options().BoldOn.View() == PrinterTable()[model].HighlightOnCode.View());
    FUZZ_CHECK(Options().UnderlineOff.View() == PrinterTable()[model].UnderlineOffCode.View());
  }
  return 0;
}
