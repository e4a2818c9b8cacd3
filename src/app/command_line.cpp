/*
 * Turns the arguments of a batch run into a CommandLine, and lays the choices in it over the
 * settings in force. ParseCommandLine builds getopt_long's option list from the tables, checks
 * each value as it meets it and returns at the first error; it changes no settings. ApplyOverrides
 * then copies the choices into Settings() and Options(). Both work from the same tables: a row's
 * index is its place in Numbers or Flags and also part of its getopt code, so the order of the
 * rows matters.
 */
#include "app/command_line.h"

#include <getopt.h>

#include <cstdint>
#include <cstring>

#include "app/batch_messages.h"
#include "listing/pdf_backend.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "text/short_string.h"

namespace batch {


// The ranges, choices and option names in this text are written by hand and do not follow the
// tables below; a change to a table or to the option list has to be made here too.
const char Usage[] =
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
    "                         (2: landscape unless --portrait; fit and --portrait: one\n"
    "                         above the other)\n"
    "      --color            for pdf: comments, strings, directives and numbers in colour\n"
    "      --declarations     flag with * the lines of the cross reference where each\n"
    "                         name is declared\n"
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

const char Version[] =
    "tz-olm 2.1\n"
    "Copyright (C) 2026 the tz-olm authors. Free to copy and change; no warranty.\n";

namespace {

constexpr int NumberCount = CommandLine::NumberCount;
constexpr int FlagCount = CommandLine::FlagCount;

// One row is all a numeric option needs: the parser checks against Low, High and Choices, and
// ApplyOverrides writes through the member pointer Field. High is a byte, so an accepted number
// fits its field. What is the end of the error message, after "--NAME=VALUE: ".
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
// CommandLine::Numbers is indexed by position in this table. A new row needs the count in
// CommandLine raised with it, and the build stops until the two agree.
static_assert(sizeof NumberOptions / sizeof NumberOptions[0] == NumberCount);

// The two spellings of a yes/no option lead to one field. Each spelling has its own range of
// getopt codes, and the parser turns them into 1 and 0 in the same entry of Flags.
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
static_assert(sizeof FlagOptions / sizeof FlagOptions[0] == FlagCount);
// These two must name the rows of "lower-case" and "capitalize" in FlagOptions. Nothing checks
// that: if the rows move, the rule that only one of them may be chosen would be applied to other
// flags.
constexpr int LowerCaseFlag = 0;
constexpr int CapitalizeFlag = 1;

// A word an option accepts and the byte it stands for. Lookup compares exactly, so letter case
// counts, and the order of a table's rows is the order in which an error message lists the words.
struct Named {
  const char* Name;
  uint8_t Value;
};
const Named Printers[] = {
    {"hp", 0}, {"epson", 1}, {"ibm", 2}, {"none", 3}, {"user", UserPrinterIndex}};
const Named Formats[] = {{"text", FormatText}, {"pdf", FormatPdf}, {"html", FormatHtml}};
const Named Dialects[] = {{"classic", DialectClassic}, {"modern", DialectModern}};
// Only the word that is no real paper stands here; the parser passes other names on to PaperKnown.
const Named Papers[] = {{"fit", PaperFit}};

// The codes getopt_long gives back for the long options without a letter.
enum : int {
  // Starting at 1000 keeps these codes clear of the letters o, q and h and of getopt's own '?' and
  // ':'. Each table has a range of 100, so it can hold up to 100 rows before its codes run into
  // the next range. For example "bars", at index 4, gives 1104 for --bars and 1204 for --no-bars.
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
  OptDeclarations,
  OptUnitPath,
  OptSettings,
  OptSaveSettings,
  OptVersion,
  OptEach,
};

// Takes decimal digits only: empty text, a sign or a space is refused. The result can still be too
// big for a byte (300 passes), so the caller must check the range. On failure value is left as it
// was.
bool ParseByte(const char* text, int& value) {
  if (*text == '\0') return false;
  int v = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Stops at the fourth significant digit, long before a long row of digits could overflow the
    // int.
    if (v > 999) return false;
  }
  value = v;
  return true;
}

// Leaves value alone when no name matches, so a failed lookup does not disturb an earlier choice.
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
    // No separator before the first name, " or " before the last, a comma between the others:
    // Formats gives "text, pdf or html", Dialects "classic or modern".
    list += i == 0 ? "" : (i + 1 == N ? " or " : ", ");
    list += table[i].Name;
  }
  return list;
}

// The usage error of --OPTION=TEXT when TEXT is none of the table's names.
template <std::size_t N>
std::string NotAmong(const Named (&table)[N], const char* option, std::string_view text) {
  // For --format=doc this gives "--format=doc: the format must be text, pdf or html".
  return std::string("--") + option + "=" + std::string(text) + ": the " + option + " must be " +
         Choices(table);
}

}  // namespace

// Returns 0, or the status to end with once the message has been given; cl then holds only what
// came before the error.
int ParseCommandLine(int argc, char** argv, CommandLine& cl) {
  // -1 stands for "not given". It has to differ from 0, which a flag gets from its --no- form,
  // because ApplyOverrides leaves a setting alone only when its entry is negative.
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
  // The long forms of o, q and h give back the letter, so both spellings end in the same case
  // below. getopt_long also takes an unambiguous beginning of a long name, so a new option can
  // make a shortened one ambiguous. A full name wins over a longer one: --pages is not mistaken
  // for --pages-per-sheet.
  options.push_back({"output", required_argument, nullptr, 'o'});
  options.push_back({"printer", required_argument, nullptr, OptPrinter});
  options.push_back({"format", required_argument, nullptr, OptFormat});
  options.push_back({"dialect", required_argument, nullptr, OptDialect});
  options.push_back({"paper", required_argument, nullptr, OptPaper});
  options.push_back({"landscape", no_argument, nullptr, OptLandscape});
  options.push_back({"portrait", no_argument, nullptr, OptPortrait});
  options.push_back({"pages-per-sheet", required_argument, nullptr, OptPagesPerSheet});
  options.push_back({"color", no_argument, nullptr, OptColor});
  options.push_back({"declarations", no_argument, nullptr, OptDeclarations});
  options.push_back({"unit-path", required_argument, nullptr, OptUnitPath});
  options.push_back({"settings", required_argument, nullptr, OptSettings});
  options.push_back({"save-settings", no_argument, nullptr, OptSaveSettings});
  options.push_back({"quiet", no_argument, nullptr, 'q'});
  options.push_back({"help", no_argument, nullptr, 'h'});
  options.push_back({"version", no_argument, nullptr, OptVersion});
  options.push_back({"each", no_argument, nullptr, OptEach});
  // getopt_long has no count of the options and stops at this zero entry, so it must stay last.
  options.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;  // the messages are the program's own
  optind = 0;  // a fresh scan (tests call this more than once)
  int code;
  // The leading ':' in the letters makes a missing value come back as ':' instead of '?', so that
  // it gets a message of its own.
  while ((code = getopt_long(argc, argv, ":o:qh", options.data(), nullptr)) != -1) {
    // optarg is null for an option without a value, and a std::string must not be made from null.
    const std::string arg = optarg != nullptr ? optarg : "";
    const std::string given = optind > 0 && optind <= argc ? argv[optind - 1] : "";
    if (code >= OptNumber && code < OptNumber + NumberCount) {
      const NumberOption& o = NumberOptions[code - OptNumber];
      int v = 0;
      bool ok = ParseByte(optarg, v) && v >= o.Low && v <= o.High;
      // The range alone is not enough here: --cpi=11 lies between 10 and 16 but is not among 10,
      // 12 and 16.
      if (ok && !o.Choices.empty()) {
        ok = false;
        for (uint8_t c : o.Choices) ok = ok || c == v;
      }
      if (!ok) return UsageError("--" + std::string(o.Name) + "=" + arg + ": " + o.What);
      // The code less its base is the row: --lines=66 comes as 1003, so Numbers[3] becomes 66.
      // When an option is repeated, the last one stands.
      cl.Numbers[code - OptNumber] = v;
    } else if (code >= OptFlag && code < OptFlag + FlagCount) {
      cl.Flags[code - OptFlag] = 1;
    } else if (code >= OptNoFlag && code < OptNoFlag + FlagCount) {
      // Both spellings write the same entry, so the later one wins: --xref --no-xref leaves 0.
      cl.Flags[code - OptNoFlag] = 0;
    } else {
      switch (code) {
        case 'o':
          if (cl.HaveOutput) return UsageError("more than one --output");
          cl.Output = arg;
          cl.HaveOutput = true;
          break;
        case OptPrinter:
          if (!Lookup(Printers, optarg, cl.Printer))
            return UsageError(NotAmong(Printers, "printer", arg));
          break;
        case OptFormat:
          if (!Lookup(Formats, optarg, cl.Format))
            return UsageError(NotAmong(Formats, "format", arg));
          break;
        case OptDialect:
          if (!Lookup(Dialects, optarg, cl.Dialect))
            return UsageError(NotAmong(Dialects, "dialect", arg));
          break;
        case OptPaper:
          // "fit" is looked up first and needs no name. A name left by an earlier --paper does no
          // harm then, since ApplyOverrides copies it only for PaperNamed.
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
          // Compared as text, so "01" is refused too and the single digit can be converted
          // directly.
          if (arg != "1" && arg != "2") {
            return UsageError("--pages-per-sheet=" + arg + ": the pages per sheet must be 1 or 2");
          }
          cl.PagesPerSheet = arg[0] - '0';
          break;
        case OptColor:
          cl.Color = true;
          break;
        case OptDeclarations:
          cl.Declarations = true;
          break;
        case OptUnitPath:
          if (arg.empty()) return UsageError("--unit-path needs a directory");
          if (arg.size() > String255::Capacity) return UsageError("--unit-path: too long a name");
          // ApplyOverrides stores the directories one after another with no check of its own, and
          // relies on this limit.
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
          // Only noted here, as the version is: the scan goes on, and a bad option after --help is
          // still a usage error.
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
            // For a value that was not wanted, getopt_long leaves the option's own code in optopt.
            // The value is cut from the message: --xref=1 is reported as "option --xref takes no
            // value".
            return UsageError("option " + given.substr(0, given.find('=')) + " takes no value");
          }
          // optopt holds the letter of an unknown short option but is 0 for an unknown long one,
          // where the word itself is shown instead.
          if (optopt != 0 && optopt < 256 && !StartsWith(given, "--")) {
            return UsageError(std::string("unknown option -") + static_cast<char>(optopt));
          }
          return UsageError("unknown option " + given);
      }
    }
  }
  // GNU getopt_long has by now moved the names behind the options, so options may stand among them
  // (unless POSIXLY_CORRECT is set). Whatever follows "--" is a name, and so is a lone "-".
  for (int i = optind; i < argc; ++i) cl.Names.emplace_back(argv[i]);
  // Checked after the scan, because a later option can take back an earlier one: --lower-case
  // --no-lower-case --capitalize is accepted.
  if (cl.Flags[LowerCaseFlag] == 1 && cl.Flags[CapitalizeFlag] == 1) {
    return UsageError("--lower-case and --capitalize cannot both be chosen");
  }
  return 0;
}

// Expects a cl that ParseCommandLine has accepted: the casts to a byte rest on its range checks.
// It must run after the settings file has been loaded, so that the options given win over the
// file's.
void ApplyOverrides(const CommandLine& cl) {
  for (int i = 0; i < NumberCount; ++i) {
    if (cl.Numbers[i] >= 0) {
      Settings().*NumberOptions[i].Field = static_cast<uint8_t>(cl.Numbers[i]);
    }
  }
  for (int i = 0; i < FlagCount; ++i) {
    if (cl.Flags[i] >= 0) Settings().*FlagOptions[i].Field = cl.Flags[i] == 1;
  }
  // Both would mean neither: the one asked for wins over the settings file's.
  if (cl.Flags[LowerCaseFlag] == 1) Settings().Capitalize = false;
  // At most one of these two lines acts, as the parser refuses both flags together. The --no-
  // forms change only their own field.
  if (cl.Flags[CapitalizeFlag] == 1) Settings().LowerCase = false;
  if (cl.Printer >= 0) Settings().PrinterModel = static_cast<uint8_t>(cl.Printer);
  if (cl.Dialect >= 0) Settings().Dialect = static_cast<uint8_t>(cl.Dialect);
  if (cl.Paper >= 0) Options().PaperChoice = static_cast<uint8_t>(cl.Paper);
  if (cl.Paper == PaperNamed) Options().PaperName = cl.PaperName;
  if (cl.Orientation >= 0) Options().SheetChoice.Orientation = static_cast<uint8_t>(cl.Orientation);
  if (cl.PagesPerSheet >= 0)
    Options().SheetChoice.PagesPerSheet = static_cast<uint8_t>(cl.PagesPerSheet);
  // Can only switch colour on; without --color the value already in Options() stays.
  if (cl.Color) Options().SheetChoice.Color = true;
  // Set even when the option was not given, so a value from before does not survive. The same goes
  // for the unit paths, whose count starts again at 0: applying a second command line replaces the
  // directories instead of adding to them.
  Options().Declarations = cl.Declarations;
  Options().UnitPathCount = 0;
  for (const std::string& dir : cl.UnitPaths) Options().UnitPaths[Options().UnitPathCount++] = dir;
}

}  // namespace batch
