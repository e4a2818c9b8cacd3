#include "app/batch.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "form/prompts.h"
#include "listing/listing_writer.h"
#include "listing/pdf_backend.h"
#include "listing/xref.h"
#include "platform/files.h"
#include "platform/run_error.h"
#include "platform/terminal.h"
#include "platform/text_file.h"
#include "run/listing_run.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "settings/printers.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#include "text/strings.h"
#include "ui/basics.h"
#include "words/reserved_words.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitCannotRead = 1;
constexpr int ExitUsage = 2;
// The listing was made, but memory ran out and the cross reference lacks some of its data.
constexpr int ExitDataDropped = 8;

// The names the run uses for the standard streams: the title of a listing of standard input,
// and an output name no typed name can become (a typed "-" would be "-.LST").
constexpr std::string_view StdinTitle = "STDIN";
constexpr std::string_view StdoutName = "-";

constexpr char Usage[] =
    "Usage: tz-olm [OPTION]... INPUT... [OUTPUT]\n"
    "       tz-olm [OPTION]... -o OUTPUT INPUT...\n"
    "       tz-olm [OPTION]... --each INPUT...\n"
    "       tz-olm [OPTION]... --save-settings\n"
    "       tz-olm\n"
    "\n"
    "Writes a listing of the Pascal source INPUT (\".PAS\" added when the name has\n"
    "no full stop) to OUTPUT (\".LST\" likewise), by default INPUT's name with the\n"
    "extension \".LST\". An existing OUTPUT is overwritten. INPUT - reads standard\n"
    "input (its title is STDIN; the listing then goes to standard output unless\n"
    "OUTPUT is named); OUTPUT - writes standard output. The options are those of\n"
    "the settings file tz-olm.cfg, which is read but not written; the options\n"
    "below change them for this run only. Without arguments, tz-olm runs\n"
    "full-screen and asks for the file names and options.\n"
    "\n"
    "Several inputs make one listing, named after the first: each input after the\n"
    "first starts on a new page, as a unit's source does, and one cross reference\n"
    "covers them all. The first name is always an input; a later name is an input\n"
    "when it ends in .PAS, .PP, .P, .INC, .LPR or .DPR (any letter case), and the\n"
    "last name is OUTPUT when it does not; with -o every name is an input. No file\n"
    "the run reads, and no name with those extensions, is written as OUTPUT.\n"
    "\n"
    "  -o, --output=FILE      write the listing to FILE (- for standard output)\n"
    "      --each             one listing for each INPUT, named after it, as if\n"
    "                         each were listed alone (no OUTPUT then)\n"
    "      --cpi=N            characters per inch: 10, 12 or 16\n"
    "      --width=N          characters per line: 40 to 255\n"
    "      --lpi=N            lines per inch: 6 or 8\n"
    "      --lines=N          lines per page: 10 to 255\n"
    "      --tab=N            tab size: 1 to 10\n"
    "      --lower-case       reserved words in small letters (--capitalize off)\n"
    "      --capitalize       reserved words in capitals\n"
    "      --bold             reserved words in the printer's bold\n"
    "      --underline        reserved words underlined\n"
    "      --printer=MODEL    hp, epson, ibm, none or user (the one of tz-olm.pdf)\n"
    "      --bars             bars connect each BEGIN with its END\n"
    "      --indent=N         code formatting indentation: 1 to 9\n"
    "      --includes         follow include files\n"
    "      --units            list the sources of the units used\n"
    "      --xref             cross reference and tables at the end\n"
    "      --line-numbers     a line number in front of each line\n"
    "      --nesting-numbers  a nesting number in front of each line\n"
    "      --pages            page breaks and headers\n"
    "                         each yes/no option also as --no-... (--no-xref, ...)\n"
    "      --format=FORMAT    text, pdf or html (default: from OUTPUT's extension)\n"
    "      --dialect=DIALECT  classic or modern\n"
    "      --paper=PAPER      for pdf: a paper libpaper knows (a4, a3, a5, b5, letter,\n"
    "                         legal, tabloid, ...) or fit (default: the system's)\n"
    "      --landscape        for pdf: the paper turned sideways\n"
    "      --portrait         for pdf: the paper upright (the default for one page a sheet)\n"
    "      --pages-per-sheet=N  for pdf: 1 or 2 listing pages side by side on a sheet\n"
    "                         (2: landscape unless --portrait)\n"
    "      --color            for pdf: comments, strings, directives and numbers in colour\n"
    "      --unit-path=DIR    also look for unit sources in DIR (may be repeated)\n"
    "      --settings=FILE    read the settings from FILE instead of tz-olm.cfg\n"
    "      --save-settings    write the options in force to the settings file; stop\n"
    "  -q, --quiet            no progress line and no summary on the terminal\n"
    "  -h, --help             show this text\n"
    "      --version          show the version\n"
    "\n"
    "Exit status: 0 done; 1 the input cannot be read; 2 usage error or invalid\n"
    "name; 8 the listing was made but its cross reference lacks data (memory ran\n"
    "out); otherwise the number of the error that stopped the run:\n"
    "  2 file not found, 3 path not found, 5 access denied, 100 disk read error,\n"
    "  101 disk write error (a full disk too), 103 file not open (a closed\n"
    "  standard output), 106 invalid number in the settings file, 203 out of\n"
    "  memory.\n";

constexpr char Version[] =
    "tz-olm 2.1\n"
    "Copyright (C) 2026 the tz-olm authors. Free to copy and change; no warranty.\n";

// --- Messages -------------------------------------------------------------------------------

std::string OutputName;         // the run's output, as the run names it
std::string GivenSettingsFile;  // the file of --settings, as given

bool ProgressShown = false;  // the progress line stands on the terminal

void ClearProgress() {
  if (!ProgressShown) return;
  ProgressShown = false;
  (void)!write(STDERR_FILENO, "\r\033[K", 4);
}

// A message as the terminal is to show it: a control character that came with a name the run
// met (a NUL, an escape, a carriage return in an include name) shows as '?', so that the message
// is whole, ends its line and sets no mode of the terminal. The message's own line ends stay.
std::string PrintableMessage(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F) c = '?';
  }
  return shown;
}

// One message, in one write so that nothing comes between its pieces.
void Complain(std::string_view text) {
  ClearProgress();
  const std::string line = "tz-olm: " + PrintableMessage(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int UsageError(std::string_view text) {
  Complain(std::string(text) + "\nTry 'tz-olm --help' for more information.");
  return ExitUsage;
}

// What a box would show, as the batch entry's message.
void ReportBoxLine(std::string_view line) { Complain(line); }

std::string Shown(std::string_view name) {
  if (name == StdoutName) return "standard output";
  return std::string(name);
}

const char* ErrorWords(int code) {
  switch (code) {
    case ErrFileNotFound:
      return "file not found";
    case ErrPathNotFound:
      return "path not found";
    case ErrAccessDenied:
      return "access denied";
    case ErrDiskRead:
      return "disk read error";
    case ErrDiskWrite:
      return "disk write error";
    case ErrFileNotOpen:
      return "file not open";
    case ErrInvalidNumber:
      return "invalid numeric format";
    case ErrHeapOverflow:
      return "out of memory";
    default:
      return "error";
  }
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// A place "NAME line N" of a failed read: NAME and N apart; false for any other place.
bool SplitLinePlace(std::string_view place, std::string_view& name, std::string_view& line) {
  std::size_t at = place.rfind(" line ");
  if (at == std::string_view::npos || at + 6 == place.size()) return false;
  for (char c : place.substr(at + 6)) {
    if (c < '0' || c > '9') return false;
  }
  name = place.substr(0, at);
  line = place.substr(at + 6);
  return true;
}

std::string FailedAction(int code, std::string_view place) {
  std::string_view name;
  std::string_view line;
  if (StartsWith(place, "OpenListing, ")) return "cannot create " + Shown(place.substr(13));
  if (StartsWith(place, "the font ")) return "cannot use " + std::string(place);  // a PDF's face
  if (StartsWith(place, "SaveSettings, ")) {
    return "cannot write the settings file " + std::string(place.substr(14));
  }
  if (StartsWith(place, "LoadSettings, ")) {
    place.remove_prefix(14);
    if (SplitLinePlace(place, name, line)) {
      // The place names the file by its last component; --settings's is shown as given.
      if (!GivenSettingsFile.empty()) name = GivenSettingsFile;
      return "the settings file " + std::string(name) + ", line " + std::string(line);
    }
    return "the settings file " + std::string(place);
  }
  if (SplitLinePlace(place, name, line)) {
    return "cannot read " + Shown(name) + " (line " + std::string(line) + ")";
  }
  if (code == ErrHeapOverflow) return "no memory left for the run (" + std::string(place) + ")";
  // The writers name the file they write, and nothing else.
  if (place == OutputName) return "cannot write " + Shown(place);
  return std::string(place);
}

// The run-time error report of the batch entry: what failed, in words, with the error number.
void ReportRunError(int code, std::string_view place) {
  std::string text = "tz-olm: " + PrintableMessage(FailedAction(code, place)) + ": " +
                     ErrorWords(code) + " (error " + std::to_string(code) + ")\n";
  if (ProgressShown) text = "\r\033[K" + text;
  ProgressShown = false;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t w = write(STDERR_FILENO, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

// --- Progress and summary -------------------------------------------------------------------

long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

long long RunStartMs = 0;
long long ProgressShownMs = 0;
std::string ProgressTitle;

std::size_t TerminalWidth() {
  winsize ws{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col;
  return 80;
}

// The one progress line: shown once the run has taken half a second, then four times a second.
void ShowBatchProgress() {
  long long now = NowMs();
  if (now - RunStartMs < 500) return;
  if (ProgressShown && now - ProgressShownMs < 250) return;
  RunProgress p = CurrentRunProgress();
  std::string text = "tz-olm: " + ProgressTitle + ":";
  if (p.Percent >= 0) text += " " + std::to_string(p.Percent) + "%,";
  text += " " + std::to_string(p.Lines) + (p.Lines == 1 ? " line, " : " lines, ") +
          std::to_string(p.Files) + (p.Files == 1 ? " file" : " files");
  // A line longer than the terminal would wrap, and the return would not clear it.
  std::size_t width = TerminalWidth() - 1;
  if (text.size() > width) text.resize(width);
  text = "\r" + text + "\033[K";
  (void)!write(STDERR_FILENO, text.data(), text.size());
  ProgressShown = true;
  ProgressShownMs = now;
}

// --- Options ---------------------------------------------------------------------------------

struct NumberOption {
  const char* Name;
  uint8_t SettingsRecord::*Field;
  uint8_t Low;
  uint8_t High;
  const char* What;
  std::vector<uint8_t> Choices;  // empty: every number from Low to High
};

const NumberOption NumberOptions[] = {
    {"cpi", &SettingsRecord::Cpi, 10, 16, "characters per inch must be 10, 12 or 16", {10, 12, 16}},
    {"width", &SettingsRecord::CharsPerLine, 40, 255, "characters per line must be 40 to 255", {}},
    {"lpi", &SettingsRecord::LinesPerInch, 6, 8, "lines per inch must be 6 or 8", {6, 8}},
    {"lines", &SettingsRecord::LinesPerPage, 10, 255, "lines per page must be 10 to 255", {}},
    {"tab", &SettingsRecord::TabSize, 1, 10, "the tab size must be 1 to 10", {}},
    {"indent", &SettingsRecord::CodeIndentation, 1, 9, "the indentation must be 1 to 9", {}},
};
constexpr int NumberCount = sizeof NumberOptions / sizeof NumberOptions[0];

struct FlagOption {
  const char* Name;
  const char* NoName;
  bool SettingsRecord::*Field;
};

const FlagOption FlagOptions[] = {
    {"lower-case", "no-lower-case", &SettingsRecord::LowerCase},
    {"capitalize", "no-capitalize", &SettingsRecord::Capitalize},
    {"bold", "no-bold", &SettingsRecord::Bold},
    {"underline", "no-underline", &SettingsRecord::Underline},
    {"bars", "no-bars", &SettingsRecord::ConnectBeginEnd},
    {"includes", "no-includes", &SettingsRecord::IncludeFiles},
    {"units", "no-units", &SettingsRecord::UnitFiles},
    {"xref", "no-xref", &SettingsRecord::CrossReference},
    {"line-numbers", "no-line-numbers", &SettingsRecord::LineNumbers},
    {"nesting-numbers", "no-nesting-numbers", &SettingsRecord::IndentationNumbering},
    {"pages", "no-pages", &SettingsRecord::PageBreaksHeaders},
};
constexpr int FlagCount = sizeof FlagOptions / sizeof FlagOptions[0];
constexpr int LowerCaseFlag = 0;
constexpr int CapitalizeFlag = 1;

struct Named {
  const char* Name;
  uint8_t Value;
};
const Named Printers[] = {
    {"hp", 0}, {"epson", 1}, {"ibm", 2}, {"none", 3}, {"user", UserPrinterIndex}};
const Named Formats[] = {{"text", FormatText}, {"pdf", FormatPdf}, {"html", FormatHtml}};
const Named Dialects[] = {{"classic", DialectClassic}, {"modern", DialectModern}};
const Named Papers[] = {{"fit", PaperFit}};

// The codes getopt_long gives back for the long options without a letter.
enum : int {
  OptNumber = 1000,           // + index into NumberOptions
  OptFlag = OptNumber + 100,  // + index into FlagOptions
  OptNoFlag = OptFlag + 100,  // + index into FlagOptions
  OptPrinter = OptNoFlag + 100,
  OptFormat,
  OptDialect,
  OptPaper,
  OptLandscape,
  OptPortrait,
  OptPagesPerSheet,
  OptColor,
  OptUnitPath,
  OptSettings,
  OptSaveSettings,
  OptVersion,
  OptEach,
};

// What the command line asks for; -1 for a value it leaves to the settings file.
struct CommandLine {
  std::vector<std::string> Names;
  std::string Output;  // -o
  bool HaveOutput = false;
  int Numbers[NumberCount];
  int Flags[FlagCount];
  int Printer = -1;
  int Format = -1;
  int Dialect = -1;
  int Paper = -1;
  std::string PaperName;  // Paper is PaperNamed
  int Orientation = -1;
  int PagesPerSheet = -1;
  bool Color = false;
  std::vector<std::string> UnitPaths;
  std::string SettingsFile;
  bool HaveSettingsFile = false;
  bool SaveSettings = false;
  bool Each = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
};

bool ParseByte(const char* text, int& value) {
  if (*text == '\0') return false;
  int v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 999) return false;
  }
  value = v;
  return true;
}

template <std::size_t N>
bool Lookup(const Named (&table)[N], const char* text, int& value) {
  for (const Named& n : table) {
    if (std::strcmp(n.Name, text) == 0) {
      value = n.Value;
      return true;
    }
  }
  return false;
}

template <std::size_t N>
std::string Choices(const Named (&table)[N]) {
  std::string list;
  for (std::size_t i = 0; i < N; ++i) {
    list += i == 0 ? "" : (i + 1 == N ? " or " : ", ");
    list += table[i].Name;
  }
  return list;
}

// Fills cl from argv; 0, or the status to end with after the message it gave.
int ParseCommandLine(int argc, char** argv, CommandLine& cl) {
  for (int& n : cl.Numbers) n = -1;
  for (int& f : cl.Flags) f = -1;
  std::vector<option> options;
  for (int i = 0; i < NumberCount; ++i) {
    options.push_back({NumberOptions[i].Name, required_argument, nullptr, OptNumber + i});
  }
  for (int i = 0; i < FlagCount; ++i) {
    options.push_back({FlagOptions[i].Name, no_argument, nullptr, OptFlag + i});
    options.push_back({FlagOptions[i].NoName, no_argument, nullptr, OptNoFlag + i});
  }
  options.push_back({"output", required_argument, nullptr, 'o'});
  options.push_back({"printer", required_argument, nullptr, OptPrinter});
  options.push_back({"format", required_argument, nullptr, OptFormat});
  options.push_back({"dialect", required_argument, nullptr, OptDialect});
  options.push_back({"paper", required_argument, nullptr, OptPaper});
  options.push_back({"landscape", no_argument, nullptr, OptLandscape});
  options.push_back({"portrait", no_argument, nullptr, OptPortrait});
  options.push_back({"pages-per-sheet", required_argument, nullptr, OptPagesPerSheet});
  options.push_back({"color", no_argument, nullptr, OptColor});
  options.push_back({"unit-path", required_argument, nullptr, OptUnitPath});
  options.push_back({"settings", required_argument, nullptr, OptSettings});
  options.push_back({"save-settings", no_argument, nullptr, OptSaveSettings});
  options.push_back({"quiet", no_argument, nullptr, 'q'});
  options.push_back({"help", no_argument, nullptr, 'h'});
  options.push_back({"version", no_argument, nullptr, OptVersion});
  options.push_back({"each", no_argument, nullptr, OptEach});
  options.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;  // the messages are the program's own
  optind = 0;  // a fresh scan (tests call this more than once)
  int code;
  while ((code = getopt_long(argc, argv, ":o:qh", options.data(), nullptr)) != -1) {
    const std::string arg = optarg != nullptr ? optarg : "";
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (code >= OptNumber && code < OptNumber + NumberCount) {
      const NumberOption& o = NumberOptions[code - OptNumber];
      int v = 0;
      bool ok = ParseByte(optarg, v) && v >= o.Low && v <= o.High;
      if (ok && !o.Choices.empty()) {
        ok = false;
        for (uint8_t c : o.Choices) ok = ok || c == v;
      }
      if (!ok) return UsageError("--" + std::string(o.Name) + "=" + arg + ": " + o.What);
      cl.Numbers[code - OptNumber] = v;
    } else if (code >= OptFlag && code < OptFlag + FlagCount) {
      cl.Flags[code - OptFlag] = 1;
    } else if (code >= OptNoFlag && code < OptNoFlag + FlagCount) {
      cl.Flags[code - OptNoFlag] = 0;
    } else {
      switch (code) {
        case 'o':
          if (cl.HaveOutput) return UsageError("more than one --output");
          cl.Output = arg;
          cl.HaveOutput = true;
          break;
        case OptPrinter:
          if (!Lookup(Printers, optarg, cl.Printer)) {
            return UsageError("--printer=" + arg + ": the printer must be " + Choices(Printers));
          }
          break;
        case OptFormat:
          if (!Lookup(Formats, optarg, cl.Format)) {
            return UsageError("--format=" + arg + ": the format must be " + Choices(Formats));
          }
          break;
        case OptDialect:
          if (!Lookup(Dialects, optarg, cl.Dialect)) {
            return UsageError("--dialect=" + arg + ": the dialect must be " + Choices(Dialects));
          }
          break;
        case OptPaper:
          if (Lookup(Papers, optarg, cl.Paper)) break;
          if (!PaperKnown(arg)) {
            return UsageError("--paper=" + arg + ": the paper must be fit or one of " +
                              KnownPaperNames());
          }
          cl.Paper = PaperNamed;
          cl.PaperName = arg;
          break;
        case OptLandscape:
        case OptPortrait:
          cl.Orientation = code == OptLandscape ? SheetLandscape : SheetPortrait;
          break;
        case OptPagesPerSheet:
          if (arg != "1" && arg != "2") {
            return UsageError("--pages-per-sheet=" + arg + ": the pages per sheet must be 1 or 2");
          }
          cl.PagesPerSheet = arg[0] - '0';
          break;
        case OptColor:
          cl.Color = true;
          break;
        case OptUnitPath:
          if (arg.empty()) return UsageError("--unit-path needs a directory");
          if (arg.size() > String255::Capacity) return UsageError("--unit-path: too long a name");
          if (cl.UnitPaths.size() == MaxUnitPaths) {
            return UsageError("more than " + std::to_string(MaxUnitPaths) + " --unit-path options");
          }
          cl.UnitPaths.push_back(arg);
          break;
        case OptSettings:
          if (cl.HaveSettingsFile) return UsageError("more than one --settings");
          if (arg.empty()) return UsageError("--settings needs a file name");
          cl.SettingsFile = arg;
          cl.HaveSettingsFile = true;
          break;
        case OptSaveSettings:
          cl.SaveSettings = true;
          break;
        case 'q':
          cl.Quiet = true;
          break;
        case 'h':
          cl.Help = true;
          break;
        case OptVersion:
          cl.Version = true;
          break;
        case OptEach:
          cl.Each = true;
          break;
        case ':':
          return UsageError("option " + given + " needs a value");
        default:
          // An unknown option, or a value given to one that takes none.
          if (optopt >= OptNumber) {
            return UsageError("option " + given.substr(0, given.find('=')) + " takes no value");
          }
          if (optopt != 0 && optopt < 256 && !StartsWith(given, "--")) {
            return UsageError(std::string("unknown option -") + static_cast<char>(optopt));
          }
          return UsageError("unknown option " + given);
      }
    }
  }
  for (int i = optind; i < argc; ++i) cl.Names.emplace_back(argv[i]);
  if (cl.Flags[LowerCaseFlag] == 1 && cl.Flags[CapitalizeFlag] == 1) {
    return UsageError("--lower-case and --capitalize cannot both be chosen");
  }
  return 0;
}

// The settings file's values, then the command line's, for this run.
void ApplyOverrides(const CommandLine& cl) {
  for (int i = 0; i < NumberCount; ++i) {
    if (cl.Numbers[i] >= 0) {
      Settings.*NumberOptions[i].Field = static_cast<uint8_t>(cl.Numbers[i]);
    }
  }
  for (int i = 0; i < FlagCount; ++i) {
    if (cl.Flags[i] >= 0) Settings.*FlagOptions[i].Field = cl.Flags[i] == 1;
  }
  // Both would mean neither: the one asked for wins over the settings file's.
  if (cl.Flags[LowerCaseFlag] == 1) Settings.Capitalize = false;
  if (cl.Flags[CapitalizeFlag] == 1) Settings.LowerCase = false;
  if (cl.Printer >= 0) Settings.PrinterModel = static_cast<uint8_t>(cl.Printer);
  if (cl.Dialect >= 0) Settings.Dialect = static_cast<uint8_t>(cl.Dialect);
  if (cl.Paper >= 0) PaperChoice = static_cast<uint8_t>(cl.Paper);
  if (cl.Paper == PaperNamed) PaperName = cl.PaperName;
  if (cl.Orientation >= 0) SheetChoice.Orientation = static_cast<uint8_t>(cl.Orientation);
  if (cl.PagesPerSheet >= 0) SheetChoice.PagesPerSheet = static_cast<uint8_t>(cl.PagesPerSheet);
  if (cl.Color) SheetChoice.Color = true;
  UnitPathCount = 0;
  for (const std::string& dir : cl.UnitPaths) UnitPaths[UnitPathCount++] = dir;
}

// --- Names -----------------------------------------------------------------------------------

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

// A name as a message shows it: control bytes, which would break the line, as '?'.
std::string Printable(std::string_view name) {
  std::string shown(name);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = '?';
  return shown;
}

// A name the listing run can hold whole, whose last component is a valid file name, and which
// holds no control byte anywhere (its drive and directories are not judged otherwise).
bool AcceptableName(const std::string& name) {
  if (name.size() > String255::Capacity) {
    Complain(Printable(name.substr(0, 40)) + "... is too long a file name.");
    return false;
  }
  if (!IsValidFileName(name) || Printable(name) != name) {
    Complain(Printable(name) + " is an invalid file name.");
    return false;
  }
  return true;
}

// The extensions of Pascal sources: a later name that has one is an input, and no output may.
bool HasSourceExtension(std::string_view name) {
  const std::size_t last = name.find_last_of("/\\");
  if (last != std::string_view::npos) name.remove_prefix(last + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = UpCase(c);
  for (std::string_view known : {"PAS", "PP", "P", "INC", "LPR", "DPR"})
    if (extension == known) return true;
  return false;
}

// True, after saying so, when name is a symbolic link whose end (existing or not) has the
// extension of a Pascal source: what is written under name would land on that file.
bool LeadsToSource(const std::string& name, std::string_view what) {
  const std::string target = WriteTarget(name);
  if (!HasSourceExtension(target)) return false;
  Complain(Printable(name) + " is a link to " + Printable(target) + ", which has the extension " +
           "of a Pascal source; the " + std::string(what) + " is not written there");
  return true;
}

// An existing file's name as the disk spells it, for a message: the run's capitals may name no
// file at all (/HOME/ME/MY.CFG for /home/me/my.cfg). Any other name as it is.
std::string OnDisk(const std::string& name) {
  std::string path = ResolveExisting(name);
  return path.empty() ? name : path;
}

// The system's reason for an errno, as a message ends with it: "is a directory".
std::string Reason(int err) {
  if (err == EISDIR) return "is a directory";
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = LowCase(text[0]);
  return text;
}

// Why input (the typed name as the run names it) cannot be read, or "" when it can: the name as
// given (with the name looked for, when that differs in more than letter case) and the reason.
std::string InputProblem(const std::string& typed, const std::string& input) {
  if (FileExists(input)) return "";
  std::string shown = Printable(typed);
  std::string path = ResolveExisting(input);
  if (path.empty()) {
    struct stat st;
    if (stat(typed.c_str(), &st) == 0) path = typed;  // "/tmp": there as typed, as what it is
  }
  if (path != typed && NormalisedName(typed, "") != input) shown += " (" + Printable(input) + ")";
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return shown + ": " + Reason(ENOENT);
  if (S_ISDIR(st.st_mode)) return shown + ": " + Reason(EISDIR);
  if (!S_ISREG(st.st_mode)) return shown + ": not a regular file";
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return shown + ": " + Reason(errno);
  close(fd);
  return shown + ": cannot be read";
}

// "-", and the system's names of the stream (/dev/stdin, /dev/stdout), stand for it.
bool IsStreamName(std::string_view name, int fd) {
  if (name == "-") return true;
  if (fd == STDIN_FILENO) return name == "/dev/stdin" || name == "/dev/fd/0";
  return name == "/dev/stdout" || name == "/dev/fd/1";
}

// An existing entry of the name as typed that is neither a file nor a directory.
bool IsDeviceName(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// True when descriptor fd is a regular file that is the file name resolves to.
bool DescriptorIsFile(int fd, const std::string& name) {
  struct stat a, b;
  std::string path = ResolveExisting(name);
  return !path.empty() && fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && stat(path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// --- Standard streams ------------------------------------------------------------------------

bool StdinClosed = false;
bool StdoutClosed = false;

// A standard stream that is closed would be taken by the next file opened: /dev/null holds its
// place, and a closed standard output is remembered as such.
void HoldStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) StdinClosed = true;
    if (fd == STDOUT_FILENO) StdoutClosed = true;
    int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

// Writes text to standard output; the status to end with (a closed or full one is an error).
int WriteStdout(const char* text) {
  int err = 0;
  if (StdoutClosed) {
    err = EBADF;
  } else if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    err = errno;
  }
  if (err == 0) return ExitOk;
  int code = RunErrorFromErrno(err, true);
  Complain("cannot write standard output: " + std::string(ErrorWords(code)) + " (error " +
           std::to_string(code) + ")");
  return code;
}

// --- The steps of a run ----------------------------------------------------------------------

void StartBatch(std::string_view programDir) {
  DetectVideo();
  RestoreCursorShape();
  InitWindows(7, true);
  SetDefaultSettings();
  ProgramDir = programDir;
}

void LoadDataFiles() {
  ResetPrinterTable();
  LoadPrinterDefinitions();
  SelectPrinterCodes();
  LoadReservedWords();
}

// The settings file of --settings: one that is missing or cannot be read is an error (status
// the error's number), except that --save-settings may make a new one.
int LoadNamedSettings(const CommandLine& cl) {
  const std::string& path = cl.SettingsFile;
  struct stat st;
  int err = 0;
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    if (err == ENOENT && cl.SaveSettings) return 0;
  } else if (!S_ISREG(st.st_mode)) {
    err = EISDIR;
  } else if (access(path.c_str(), R_OK) != 0) {
    err = errno;
  }
  if (err != 0) {
    int code = RunErrorFromErrno(err, false);
    Complain("cannot read the settings file " + path + ": " + ErrorWords(code) + " (error " +
             std::to_string(code) + ")");
    return code;
  }
  LoadSettingsFrom(path);
  return 0;
}

int SaveTheSettings(const CommandLine& cl) {
  if (!cl.HaveSettingsFile) {
    SaveSettings();  // reports its own failure
    return ExitOk;
  }
  if (!SaveSettingsTo(cl.SettingsFile)) {
    RunTimeError(RunErrorFromErrno(errno, true), "SaveSettings, " + cl.SettingsFile);
  }
  return ExitOk;
}

// One listing of the run: its inputs as the run names them (and as they were typed) and its
// output.
struct Job {
  std::vector<std::string> Inputs;
  std::vector<std::string> Typed;
  std::string Output;
};

// The jobs of the command line's names: one listing of all the inputs, or with --each one for
// each. 0, or the status to end with after the message it gave.
int PlanJobs(CommandLine& cl, std::vector<Job>& jobs) {
  if (cl.Names.empty()) return UsageError("no input file named");
  // The first name is an input; a later one too when it has a source's extension (or after
  // -o); the last one without is the output; one in between without is a mistake.
  std::vector<std::string> typed{cl.Names[0]};
  for (std::size_t i = 1; i < cl.Names.size(); ++i) {
    const std::string& name = cl.Names[i];
    if (cl.HaveOutput || HasSourceExtension(name)) {
      typed.push_back(name);
    } else if (i + 1 == cl.Names.size()) {
      if (cl.Each)
        return UsageError("--each names each listing itself: no output name (" + Printable(name) +
                          ")");
      cl.Output = name;
      cl.HaveOutput = true;
    } else {
      return UsageError(Printable(name) +
                        " is not a Pascal source (.PAS, .PP, .P, .INC, .LPR, .DPR), and only "
                        "the last name can be the output: name the output with -o");
    }
  }
  if (cl.Each && cl.HaveOutput) return UsageError("--each and --output cannot both be given");
  std::vector<std::string> inputs;
  for (const std::string& name : typed) {
    if (IsStreamName(name, STDIN_FILENO)) {
      if (typed.size() > 1) return UsageError("standard input can only be listed alone");
      inputs.emplace_back(StdinTitle);
      continue;
    }
    inputs.push_back(NormalisedName(name, ".PAS"));
    if (!AcceptableName(inputs.back())) return ExitUsage;
  }
  const bool fromStdin = inputs[0] == StdinTitle && IsStreamName(typed[0], STDIN_FILENO);
  std::string output;
  if (cl.HaveOutput && IsStreamName(cl.Output, STDOUT_FILENO)) {
    output = StdoutName;
  } else if (cl.HaveOutput) {
    // A device or FIFO takes the listing under its own name ("/dev/lp0" must not become a new
    // file "/dev/lp0.lst").
    const bool device = IsDeviceName(cl.Output);
    output = NormalisedName(cl.Output, device ? "" : ".LST");
    if (!AcceptableName(output)) return ExitUsage;
    if (!device && HasSourceExtension(output)) {
      Complain(Printable(output) + " has the extension of a Pascal source; the listing is " +
               "not written under it (name another output)");
      return ExitUsage;
    }
    if (!device && LeadsToSource(output, "listing")) return ExitUsage;
  } else if (!cl.Each) {
    output = fromStdin ? std::string(StdoutName) : DefaultOutputName(inputs[0]);
  }
  if (cl.Each) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string alone = fromStdin ? std::string(StdoutName) : DefaultOutputName(inputs[i]);
      // Two inputs of one name but the extension (X.PAS, X.INC) would have one listing, the
      // later one written over the earlier.
      for (const Job& earlier : jobs) {
        if (alone != StdoutName && WriteTarget(earlier.Output) == WriteTarget(alone))
          return UsageError("--each would list " + Printable(earlier.Typed[0]) + " and " +
                            Printable(typed[i]) + " both in " + Printable(alone) +
                            ": list them in two runs");
      }
      jobs.push_back(Job{{inputs[i]}, {typed[i]}, alone});
    }
  } else {
    jobs.push_back(Job{inputs, typed, output});
  }
  return 0;
}

// Refuses what a job must not do before anything is read or written: an input that cannot be
// read (status 1), an output that is one of the run's inputs (2).
int CheckJob(const Job& job, const std::vector<Job>& all) {
  const bool fromStdin = job.Inputs[0] == StdinTitle && IsStreamName(job.Typed[0], STDIN_FILENO);
  if (fromStdin && StdinClosed) {
    Complain("cannot read standard input: file not open");
    return ExitCannotRead;
  }
  for (std::size_t i = 0; i < job.Inputs.size() && !fromStdin; ++i) {
    if (std::string problem = InputProblem(job.Typed[i], job.Inputs[i]); !problem.empty()) {
      Complain(problem);
      return ExitCannotRead;
    }
  }
  const std::string& output = job.Output;
  if (output == StdoutName) {
    if (StdoutClosed) return WriteStdout("");
    for (const std::string& input : job.Inputs) {
      if (!fromStdin && DescriptorIsFile(STDOUT_FILENO, input)) {
        Complain("standard output is the input file " + Printable(input) +
                 "; the listing is not written over it.");
        return ExitUsage;
      }
    }
    return 0;
  }
  if (fromStdin && DescriptorIsFile(STDIN_FILENO, output)) {
    Complain("standard input is the output file " + Printable(output) +
             "; it is not written over.");
    return ExitUsage;
  }
  // With --each, no listing may take the place of any input of the command line.
  for (const Job& other : all) {
    for (const std::string& input : other.Inputs) {
      if (input != StdinTitle && OutputIsSource(output, input)) {
        Complain(Printable(OnDisk(output)) + " is the input file " + Printable(OnDisk(input)) +
                 "; the listing is not written over it.");
        return ExitUsage;
      }
    }
  }
  return 0;
}

// An output that is one of the files the run has read by now (the settings file, the reserved
// words, the printer file) or will read (a PDF's fonts): status 2, nothing written.
int CheckOutputIsNoDataFile(const std::string& output) {
  if (output == StdoutName) return 0;
  struct stat st;
  const std::string path = ResolveExisting(output);
  bool read = !path.empty() && stat(path.c_str(), &st) == 0 && WasReadByRun(st.st_dev, st.st_ino);
  if (!read && OutputFormat == FormatPdf) {
    std::string regular, bold, problem;
    if (FindPdfFonts(regular, bold, problem))
      read = SameFile(output, regular) || SameFile(output, bold);
  }
  if (!read) return 0;
  Complain(Printable(OnDisk(output)) +
           " is one of the files the run reads (settings, data or fonts); " +
           "the listing is not written over it.");
  return ExitUsage;
}

// The format of a job's output; false after the message when it cannot be made.
bool ChooseFormat(const CommandLine& cl, const std::string& output, uint8_t& format) {
  format = FormatText;
  if (cl.Format >= 0) {
    format = static_cast<uint8_t>(cl.Format);
  } else if (output != StdoutName) {
    format = OutputFormatForName(output);
  }
  if (!FormatBuilt(format)) {
    const std::string name = format == FormatPdf ? "pdf" : "html";
    if (cl.Format >= 0) {
      Complain("the " + name + " format is not built into this tz-olm yet");
    } else {
      Complain(output + " asks for the " + name + " format, which is not built into this " +
               "tz-olm yet (--format=text writes a text listing under that name)");
    }
    return false;
  }
  // A page comes with a folder of parts beside it when it is long: it needs a name.
  if (format == FormatHtml && output == StdoutName) {
    Complain("the html format is written to a file, not to standard output (name one with -o)");
    return false;
  }
  return true;
}

// Makes the listing of one job (the settings and data files loaded); the status it ends with.
int RunJob(const CommandLine& cl, const Job& job, uint8_t format) {
  OutputFormat = format;
  const std::string& output = job.Output;
  const bool fromStdin = job.Inputs[0] == StdinTitle && IsStreamName(job.Typed[0], STDIN_FILENO);
  SetStandardStreamNames(fromStdin ? StdinTitle : std::string_view(),
                         output == StdoutName ? StdoutName : std::string_view());
  const bool onTerminal = !cl.Quiet && isatty(STDERR_FILENO) == 1;
  // A listing that goes to the terminal itself would be broken up by the progress line.
  if (onTerminal && !(output == StdoutName && isatty(STDOUT_FILENO) == 1)) {
    ProgressTitle = job.Inputs[0];
    RunStartMs = NowMs();
    SetHeadlessProgressHook(ShowBatchProgress);
  }
  OutputName = output;
  const bool listed = ListingRun(job.Inputs, output);
  SetHeadlessProgressHook(nullptr);
  ClearProgress();
  if (!listed) {
    Complain(Printable(OnDisk(output)) +
             " is a source file of the run; it is left as it was, and no listing is " +
             "written.");
    return ExitUsage;
  }
  if (onTerminal) {
    int32_t lines = static_cast<int32_t>(static_cast<uint32_t>(LineCounter) - 1u);
    // The file as it is named on the disk (the run's names are in capitals).
    std::string written = output == StdoutName ? std::string() : ResolveExisting(output);
    std::string summary = (written.empty() ? Shown(output) : written) + ": " +
                          std::to_string(lines) + (lines == 1 ? " line" : " lines");
    if (Settings.PageBreaksHeaders) {
      summary += ", " + std::to_string(PageNo) + (PageNo == 1 ? " page" : " pages");
    }
    Complain(summary);
  }
  if (std::string lost = XrefLossText(); !lost.empty()) {
    Complain(lost);
    return ExitDataDropped;
  }
  return ExitOk;
}

}  // namespace

void PrepareBatchListing(std::string_view programDir) {
  StartBatch(programDir);
  LoadSettings();
  // Lower Case is never kept in the settings file, so the two case options cannot clash here.
  LoadDataFiles();
}

int BatchMain(int argc, char** argv) {
  HoldStandardStreams();
  CommandLine cl;
  if (int status = ParseCommandLine(argc, argv, cl); status != 0) return status;
  if (cl.Help) return WriteStdout(Usage);
  if (cl.Version) return WriteStdout(Version);
  if (cl.Dialect >= 0 && !DialectBuilt(static_cast<uint8_t>(cl.Dialect))) {
    Complain("the modern dialect is not built into this tz-olm yet");
    return ExitUsage;
  }

  std::vector<Job> jobs;
  std::vector<uint8_t> formats;
  if (cl.SaveSettings) {
    if (!cl.Names.empty() || cl.HaveOutput || cl.Each) {
      return UsageError("--save-settings takes no file names");
    }
    if (cl.HaveSettingsFile && HasSourceExtension(cl.SettingsFile)) {
      Complain(Printable(cl.SettingsFile) + " has the extension of a Pascal source; the " +
               "settings are not written under it");
      return ExitUsage;
    }
    if (cl.HaveSettingsFile && LeadsToSource(cl.SettingsFile, "settings")) return ExitUsage;
  } else {
    if (int status = PlanJobs(cl, jobs); status != 0) return status;
    for (const Job& job : jobs) {
      formats.push_back(FormatText);
      if (!ChooseFormat(cl, job.Output, formats.back())) return ExitUsage;
    }
    for (const Job& job : jobs)
      if (int status = CheckJob(job, jobs); status != 0) return status;
  }

  SetHeadlessReporter(ReportBoxLine);
  SetRunErrorReporter(ReportRunError);
  SetRunMessageReasons(true);
  SetRunMessagePlaces(true);
  if (SourceDateEpochInvalid()) {
    Complain("SOURCE_DATE_EPOCH is not a number of seconds; today's date is used");
  }
  StartBatch(ExecutableDir());
  if (cl.HaveSettingsFile) {
    GivenSettingsFile = cl.SettingsFile;
    if (int status = LoadNamedSettings(cl); status != 0) return status;
  } else {
    LoadSettings();
  }
  ApplyOverrides(cl);
  if (!DialectBuilt(Settings.Dialect)) {
    Complain(
        "the settings file asks for the modern dialect, which is not built into this "
        "tz-olm yet");
    return ExitUsage;
  }
  if (cl.SaveSettings) {
    ResetPrinterTable();
    LoadPrinterDefinitions();  // the user printer's name is kept in the file
    return SaveTheSettings(cl);
  }
  LoadDataFiles();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    OutputFormat = formats[i];
    if (int status = CheckOutputIsNoDataFile(jobs[i].Output); status != 0) return status;
  }

  // With --each, every input is listed; the status is the first that is not 0.
  int status = ExitOk;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const int ended = RunJob(cl, jobs[i], formats[i]);
    if (status == ExitOk) status = ended;
  }
  return status;
}
