#include "app/batch.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "form/prompts.h"
#include "platform/files.h"
#include "run/listing_run.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "settings/printers.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "text/strings.h"
#include "words/reserved_words.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitCannotRead = 1;
constexpr int ExitUsage = 2;

constexpr char Usage[] =
    "Usage: tz-olm [INPUT [OUTPUT]]\n"
    "\n"
    "Without arguments, tz-olm runs full-screen and asks for the file names and options.\n"
    "With INPUT, it writes one listing of the Pascal source INPUT (\".PAS\" added when the\n"
    "name has no full stop) to OUTPUT (\".LST\" likewise), by default INPUT's name with the\n"
    "extension \".LST\". An existing OUTPUT is overwritten. The options are those of the\n"
    "settings file tz-olm.cfg beside the program, which is read but not written.\n"
    "\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

void Complain(const std::string& text) {
  std::fprintf(stderr, "tz-olm: %s\n", text.c_str());
  std::fflush(stderr);
}

// As the prompts take a name: capitals, and the default extension when it has no full stop.
std::string NormalisedName(std::string_view typed, std::string_view extension) {
  std::string name(typed);
  for (char& c : name) c = UpCase(c);
  if (name.find('.') == std::string::npos) name += extension;
  return name;
}

// INPUT's name with the extension of its last component replaced by ".LST".
std::string DefaultOutputName(const std::string& input) {
  std::size_t last = input.find_last_of(":\\/");
  std::size_t start = last == std::string::npos ? 0 : last + 1;
  std::size_t dot = input.rfind('.');
  std::string name = dot != std::string::npos && dot >= start ? input.substr(0, dot) : input;
  return name + ".LST";
}

// A name the listing run can hold whole, and whose last component is a valid file name.
bool AcceptableName(const std::string& name) {
  if (name.size() > String255::Capacity) {
    Complain(name.substr(0, 40) + "... is too long a file name.");
    return false;
  }
  if (!IsValidFileName(name)) {
    Complain(name + " is an invalid file name.");
    return false;
  }
  return true;
}

}  // namespace

void PrepareBatchListing(std::string_view programDir) {
  DetectVideo();
  RestoreCursorShape();
  InitWindows(7, true);
  SetDefaultSettings();
  ProgramDir = programDir;
  LoadSettings();
  // Lower Case is never kept in the settings file, so the two case options cannot clash here.
  ResetPrinterTable();
  LoadPrinterDefinitions();
  SelectPrinterCodes();
  LoadReservedWords();
}

int BatchMain(int argc, char** argv) {
  std::string names[2];
  int count = 0;
  bool optionsDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && (arg == "--help" || arg == "-h")) {
      std::fputs(Usage, stdout);
      return ExitOk;
    } else if (!optionsDone && arg == "--version") {
      std::puts("tz-olm 2.1");
      return ExitOk;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      Complain("unknown option " + std::string(arg) + " (try --help)");
      return ExitUsage;
    } else if (count == 2) {
      Complain("too many file names (try --help)");
      return ExitUsage;
    } else {
      names[count++] = std::string(arg);
    }
  }
  if (count == 0) {
    Complain("no input file named (try --help)");
    return ExitUsage;
  }

  std::string input = NormalisedName(names[0], ".PAS");
  if (!AcceptableName(input)) return ExitUsage;
  std::string output = count == 2 ? NormalisedName(names[1], ".LST") : DefaultOutputName(input);
  if (!AcceptableName(output)) return ExitUsage;

  if (!FileExists(input)) {
    Complain("cannot read " + input);
    return ExitCannotRead;
  }
  if (OutputIsSource(output, input)) {
    Complain(output + " is the input file; the listing is not written over it.");
    return ExitUsage;
  }

  PrepareBatchListing(ExecutableDir());
  if (!ListingRun(input, output)) {
    Complain(output + " is a source file of the run; it is left as it was, and no listing is written.");
    return ExitUsage;
  }
  return ExitOk;
}
