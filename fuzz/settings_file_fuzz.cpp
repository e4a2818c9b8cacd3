// The settings loader over any file; what it accepts must come back unchanged through a save.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "platform/run_error.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "settings/settings_file.h"

namespace {

constexpr std::size_t MaxInput = 4096;

bool SameKeptFields(const SettingsRecord& a, const SettingsRecord& b) {
  return a.Cpi == b.Cpi && a.CharsPerLine == b.CharsPerLine && a.LinesPerInch == b.LinesPerInch &&
         a.LinesPerPage == b.LinesPerPage && a.TabSize == b.TabSize &&
         a.Capitalize == b.Capitalize && a.Bold == b.Bold && a.Underline == b.Underline &&
         a.PrinterModel == b.PrinterModel && a.ConnectBeginEnd == b.ConnectBeginEnd &&
         a.CodeIndentation == b.CodeIndentation && a.IncludeFiles == b.IncludeFiles &&
         a.UnitFiles == b.UnitFiles && a.CrossReference == b.CrossReference &&
         a.LineNumbers == b.LineNumbers && a.IndentationNumbering == b.IndentationNumbering &&
         a.PageBreaksHeaders == b.PageBreaksHeaders;
}

std::string path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ResetPrinterTable();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput) return -1;
  path =
      WriteScratchFile("tz-olm.cfg", std::string_view(reinterpret_cast<const char*>(data), size));
  SetDefaultSettings();
  auto load = [] { LoadSettingsFrom("tz-olm.cfg"); };
  EnterScratchDir();
  int status = RunTrapped(load);
  LeaveScratchDir();
  // A number that cannot be read is the only way the loader may end the program.
  if (status != -1) {
    FUZZ_CHECK(status == ErrInvalidNumber);
    return 0;
  }
  FUZZ_CHECK(Settings().PrinterModel <= 4);
  FUZZ_CHECK(!Settings().LowerCase);

  SettingsRecord loaded = Settings();
  std::string saved = ScratchDir() + "/saved.cfg";
  FUZZ_CHECK(SaveSettingsTo(saved));
  SetDefaultSettings();
  Settings().Cpi ^= 0x5A;  // so that a field the file failed to set shows
  Settings().TabSize ^= 0xA5;
  Settings().Bold = !Settings().Bold;
  auto reload = [&] { LoadSettingsFrom(saved); };
  FUZZ_CHECK(RunTrapped(reload) == -1);
  FUZZ_CHECK(SameKeptFields(Settings(), loaded));
  return 0;
}
