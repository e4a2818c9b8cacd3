/*
 * Drives the settings file code with real files in temporary directories and compares either the
 * exact bytes saved or the whole record after a load, turned to text by Describe. Many tests are
 * tables: a case gives the file text and a Change function that edits a copy of the defaults into
 * the expected record. Loading and saving work on the bound Session, whose values outlast a single
 * test, so the tests set the defaults before they rely on a field. Errors that end the program are
 * checked with EXPECT_EXIT, in a child process.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/run_error.h"
#include "platform/test_dir.h"
#include "settings/printers.h"
#include "settings/session.h"

namespace fs = std::filesystem;

namespace {

// Every field of the record, named, so that a failure shows which one differs.
std::string Describe(const SettingsRecord& s) {
  std::string out;
  // The int parameter takes bytes and flags alike, giving text such as "Cpi=16 CharsPerLine=132 ".
  // A field left out below would differ without any comparison noticing.
  auto num = [&](const char* name, int v) {
    out += std::string(name) + "=" + std::to_string(v) + " ";
  };
  num("Cpi", s.Cpi);
  num("CharsPerLine", s.CharsPerLine);
  num("LinesPerInch", s.LinesPerInch);
  num("LinesPerPage", s.LinesPerPage);
  num("TabSize", s.TabSize);
  num("LowerCase", s.LowerCase);
  num("Capitalize", s.Capitalize);
  num("Bold", s.Bold);
  num("Underline", s.Underline);
  num("PrinterModel", s.PrinterModel);
  num("ConnectBeginEnd", s.ConnectBeginEnd);
  num("CodeIndentation", s.CodeIndentation);
  num("IncludeFiles", s.IncludeFiles);
  num("UnitFiles", s.UnitFiles);
  num("CrossReference", s.CrossReference);
  num("LineNumbers", s.LineNumbers);
  num("IndentationNumbering", s.IndentationNumbering);
  num("PageBreaksHeaders", s.PageBreaksHeaders);
  num("Dialect", s.Dialect);
  return out;
}

// Resets the session as well as returning its record. The result is a copy, so a caller can edit
// it into an expected value without touching the session.
SettingsRecord Defaults() {
  SetDefaultSettings();
  return Settings();
}

// The last line gets its CR LF too, just as SettingsText ends the lines it writes.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\r\n";
  return out;
}

// The factory defaults as the file holds them, line by line.
std::vector<std::string> DefaultLines() {
  return {"16", "132", "8", "66", "5", "1", "0", "0", "IBM Graphics",
          "1",  "5",   "1", "1",  "1", "1", "1", "1"};
}

// lineNo counts from 1 and must lie in 1 to 17, since the index is not checked.
std::vector<std::string> DefaultsWithLine(int lineNo, const std::string& text) {
  std::vector<std::string> lines = DefaultLines();
  lines[lineNo - 1] = text;
  return lines;
}

// Loads over fresh defaults, so a field that the text does not reach, or gives out of range, shows
// its default in the returned copy.
SettingsRecord LoadText(const std::string& text) {
  TempDir dir;
  std::string path = dir.Write("tz-olm.cfg", text);
  SetDefaultSettings();
  LoadSettingsFrom(path);
  return Settings();
}

// Sets an environment variable for one scope.
struct EnvVar {
  std::string Name;
  std::optional<std::string> Old;
  EnvVar(const char* name, const char* value) : Name(name) {
    // The old value is copied before the change because setenv or unsetenv may invalidate the
    // pointer getenv returned. A null value unsets the variable.
    if (const char* old = std::getenv(name)) Old = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvVar() {
    // Old without a value means the variable did not exist, which is not the same as an empty one,
    // so it is removed again.
    if (Old) {
      setenv(Name.c_str(), Old->c_str(), 1);
    } else {
      unsetenv(Name.c_str());
    }
  }
};

// Sorted because a directory iterator gives no fixed order. The tests compare the whole list to
// see that a save left no temporary file behind.
std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Root ignores permission bits; tests that rely on them are skipped where they do not hold.
bool CanStillWrite(const std::string& dir) {
  // Really creates a file, as that is what the permission bits should prevent, and removes it
  // again so that it does not turn up in Entries.
  std::string probe = dir + "/probe";
  int fd = open(probe.c_str(), O_CREAT | O_WRONLY, 0600);
  if (fd < 0) return false;
  close(fd);
  unlink(probe.c_str());
  return true;
}

// The bytes are spelled out here without Lines or DefaultLines, so a mistake in those helpers
// cannot hide a change of the file format.
TEST(SaveSettingsTest, FactoryDefaultsGiveTheDocumentedBytes) {
  TempDir dir;
  SetDefaultSettings();
  ASSERT_TRUE(SaveSettingsTo(dir / "tz-olm.cfg"));
  EXPECT_EQ(ReadAll(dir / "tz-olm.cfg"),
            "16\r\n132\r\n8\r\n66\r\n5\r\n1\r\n0\r\n0\r\nIBM Graphics\r\n1\r\n5\r\n"
            "1\r\n1\r\n1\r\n1\r\n1\r\n1\r\n");
}

// Change edits the expected record. It is a plain function pointer, so the lambdas in the table
// cannot capture anything.
struct RoundTrip {
  const char* What;
  void (*Change)(SettingsRecord&);
};

TEST(SaveSettingsTest, WrittenFileReadsBackToTheSameSettings) {
  const RoundTrip cases[] = {
      {"factory defaults", [](SettingsRecord&) {}},
      {"every option flipped, HP",
       [](SettingsRecord& s) {
         s.Cpi = 10;
         s.CharsPerLine = 80;
         s.LinesPerInch = 6;
         s.LinesPerPage = 72;
         s.TabSize = 8;
         s.Capitalize = false;
         s.Bold = true;
         s.Underline = true;
         s.PrinterModel = 0;
         s.ConnectBeginEnd = false;
         s.CodeIndentation = 9;
         s.IncludeFiles = false;
         s.UnitFiles = false;
         s.CrossReference = false;
         s.LineNumbers = false;
         s.IndentationNumbering = false;
         s.PageBreaksHeaders = false;
       }},
      {"byte extremes, Epson",
       [](SettingsRecord& s) {
         // Cpi 0 and TabSize 0 lie outside the form's ranges but must survive, because loading
         // asks no more than that a number fits a byte.
         s.Cpi = 0;
         s.CharsPerLine = 255;
         s.LinesPerPage = 255;
         s.TabSize = 0;
         s.PrinterModel = 1;
       }},
      {"no printer", [](SettingsRecord& s) { s.PrinterModel = 3; }},
      {"user printer",
       [](SettingsRecord& s) {
         // The user printer is stored by its name, not as the number 4; a line that equals none of
         // the four fixed texts is read back as 4.
         s.PrinterModel = 4;
         s.UnitFiles = false;
       }},
      {"modern dialect", [](SettingsRecord& s) { s.Dialect = DialectModern; }},
  };
  for (const RoundTrip& c : cases) {
    TempDir dir;
    // The user printer's case writes the name held in the printer table, so a name set by another
    // test must not remain there.
    ResetPrinterTable();
    // No case may change LowerCase in want: the file does not hold it, so the loaded record keeps
    // the default false.
    SettingsRecord want = Defaults();
    c.Change(want);
    Settings() = want;
    ASSERT_TRUE(SaveSettingsTo(dir / "tz-olm.cfg")) << c.What;
    // Start from values the file must overwrite.
    SetDefaultSettings();
    // No case uses 99, so a number the load fails to set shows up in the comparison.
    Settings().Cpi = 99;
    Settings().CharsPerLine = 99;
    Settings().LinesPerInch = 99;
    Settings().LinesPerPage = 99;
    Settings().TabSize = 99;
    Settings().CodeIndentation = 99;
    Settings().PrinterModel = 99;
    // The flags start as the opposite of what is wanted, for the same reason.
    Settings().Capitalize = !want.Capitalize;
    Settings().Bold = !want.Bold;
    Settings().Underline = !want.Underline;
    Settings().ConnectBeginEnd = !want.ConnectBeginEnd;
    Settings().IncludeFiles = !want.IncludeFiles;
    Settings().UnitFiles = !want.UnitFiles;
    Settings().CrossReference = !want.CrossReference;
    Settings().LineNumbers = !want.LineNumbers;
    Settings().IndentationNumbering = !want.IndentationNumbering;
    Settings().PageBreaksHeaders = !want.PageBreaksHeaders;
    // Dialect still holds the classic default here. A classic file has no 18th line that could set
    // it back from the modern one.
    LoadSettingsFrom(dir / "tz-olm.cfg");
    EXPECT_EQ(Describe(Settings()), Describe(want)) << c.What;
  }
}

// A reader can tell the dialects apart by the 18th line alone, so the first 17 lines must be the
// same in both files.
TEST(SaveSettingsTest, TheDialectLineIsWrittenOnlyForTheModernDialect) {
  TempDir dir;
  SetDefaultSettings();
  ASSERT_TRUE(SaveSettingsTo(dir / "classic.cfg"));
  Settings().Dialect = DialectModern;
  ASSERT_TRUE(SaveSettingsTo(dir / "modern.cfg"));
  EXPECT_EQ(ReadAll(dir / "classic.cfg"), Lines(DefaultLines()));
  EXPECT_EQ(ReadAll(dir / "modern.cfg"), Lines(DefaultLines()) + "1\r\n");
}

TEST(SaveSettingsTest, LowerCaseIsNotKept) {
  TempDir dir;
  SetDefaultSettings();
  ASSERT_TRUE(SaveSettingsTo(dir / "plain.cfg"));
  Settings().LowerCase = true;
  Settings().Capitalize = false;
  ASSERT_TRUE(SaveSettingsTo(dir / "lower.cfg"));
  EXPECT_EQ(ReadAll(dir / "plain.cfg"), Lines(DefaultLines()));
  EXPECT_EQ(ReadAll(dir / "lower.cfg"), Lines(DefaultsWithLine(6, "0")));
  // LowerCase is still true from the save above and loading never touches it, so it has to be
  // reset before the check.
  SetDefaultSettings();
  LoadSettingsFrom(dir / "lower.cfg");
  EXPECT_FALSE(Settings().LowerCase);
  EXPECT_FALSE(Settings().Capitalize);
}

// Name goes into the printer table; Line9 is the text expected on the printer's line, without its
// line end.
struct NameCase {
  std::string Name;
  std::string Line9;
};

// The padding is 10 minus the name's length: "LQ-2550" has 7 bytes and gets 3 blanks, while "Not
// Defined" has 11 and is written whole, not cut. Bytes replaced by blanks still count, so "A\r\nB"
// has 4 bytes and gets 6 blanks in front.
TEST(SaveSettingsTest, UserPrinterNameIsRightAlignedInTenColumns) {
  const NameCase cases[] = {
      {"Not Defined", "Not Defined"},
      {"LQ-2550", "   LQ-2550"},
      {"ABCDEFGHIJ", "ABCDEFGHIJ"},
      {"", "          "},
      // A line end or Ctrl-Z in the name would split the line; they are written as blanks.
      {"A\r\nB", "      A  B"},
      {"Z\x1a", "        Z "},
  };
  for (const NameCase& c : cases) {
    TempDir dir;
    ResetPrinterTable();
    PrinterTable()[UserPrinterIndex].PrinterName = c.Name;
    SetDefaultSettings();
    Settings().PrinterModel = 4;
    Settings().IncludeFiles = false;  // the last line, to see that the file stays in step
    ASSERT_TRUE(SaveSettingsTo(dir / "tz-olm.cfg"));
    std::string text = ReadAll(dir / "tz-olm.cfg");
    std::vector<std::string> want = DefaultsWithLine(9, c.Line9);
    want[16] = "0";
    EXPECT_EQ(text, Lines(want)) << "name '" << c.Name << "'";
    // The defaults are printer 2 and IncludeFiles true, so both checks below can pass only with
    // values that came from the file.
    SetDefaultSettings();
    LoadSettingsFrom(dir / "tz-olm.cfg");
    EXPECT_EQ(Settings().PrinterModel, 4) << "name '" << c.Name << "'";
    EXPECT_FALSE(Settings().IncludeFiles) << "name '" << c.Name << "'";
  }
}

// File is the raw text to load; Change turns the defaults into the record it should give.
struct LoadCase {
  const char* What;
  std::string File;
  void (*Change)(SettingsRecord&);
};

TEST(LoadSettingsTest, ReadsTheFileAsWritten) {
  // Some numbers in the table are chosen for the conversion. 4294967308 is 2^32 + 12, which a
  // wrapping 32-bit sum would take for 12; the sum saturates at 256 instead and the field keeps
  // its default. 31 zeros and a 7 fill the 32 bytes that count, so the x after them is dropped and
  // the value is 7, not an error.
  const LoadCase cases[] = {
      {"empty file", "", [](SettingsRecord&) {}},
      {"only Ctrl-Z", "\x1a", [](SettingsRecord&) {}},
      {"one number without line end", "10", [](SettingsRecord& s) { s.Cpi = 10; }},
      {"five lines set the page format", "10\r\n80\r\n6\r\n60\r\n8\r\n",
       [](SettingsRecord& s) {
         s.Cpi = 10;
         s.CharsPerLine = 80;
         s.LinesPerInch = 6;
         s.LinesPerPage = 60;
         s.TabSize = 8;
       }},
      {"an empty line after the fifth reads as 0 for the sixth", "10\r\n80\r\n6\r\n60\r\n8\r\n\r\n",
       [](SettingsRecord& s) {
         s.Cpi = 10;
         s.CharsPerLine = 80;
         s.LinesPerInch = 6;
         s.LinesPerPage = 60;
         s.TabSize = 8;
         // The text is not yet at its end when the sixth item starts, so it is read: it skips the
         // line end, finds no number and takes 0, which is No. The items after it meet the end of
         // the text and keep their defaults.
         s.Capitalize = false;
       }},
      {"only blanks left: the next field reads 0", "10\r\n  \t ",
       [](SettingsRecord& s) {
         s.Cpi = 10;
         // Trailing blanks count as text left to read, so this field becomes 0 where a file ending
         // right after the 10 would keep 132.
         s.CharsPerLine = 0;
       }},
      {"an empty first line shifts the values up", "\r\n10\r\n80\r\n6\r\n",
       [](SettingsRecord& s) {
         // A number item skips empty lines before its number, so items follow the numbers found
         // and not the line count.
         s.Cpi = 10;
         s.CharsPerLine = 80;
         s.LinesPerInch = 6;
       }},
      {"blanks before and a word after a number", "16\r\n   132 words here\r\n",
       [](SettingsRecord& s) { s.CharsPerLine = 132; }},
      {"control bytes and tabs count as blanks",
       "\x01\t\x1f"
       "12\r\n",
       [](SettingsRecord& s) { s.Cpi = 12; }},
      {"lone CR and LF line ends", "10\r80\n6",
       [](SettingsRecord& s) {
         s.Cpi = 10;
         s.CharsPerLine = 80;
         s.LinesPerInch = 6;
       }},
      {"Ctrl-Z ends the text",
       "10\r\n\x1a"
       "80\r\n",
       [](SettingsRecord& s) { s.Cpi = 10; }},
      {"no range check within a byte", "11\r\n132\r\n8\r\n66\r\n0\r\n",
       [](SettingsRecord& s) {
         // 11 is no choice on the form and 0 is below its smallest tab size, yet both fit a byte
         // and are taken.
         s.Cpi = 11;
         s.TabSize = 0;
       }},
      {"sign and hexadecimal", "+12\r\n$FF\r\n$0c\r\n-0\r\n",
       [](SettingsRecord& s) {
         // $FF is 15 * 16 + 15 = 255 and $0c is 12, small letters allowed. A minus puts a number
         // out of range only when its value is not 0, so -0 is a valid 0.
         s.Cpi = 12;
         s.CharsPerLine = 255;
         s.LinesPerInch = 12;
         s.LinesPerPage = 0;
       }},
      {"out of range keeps the default",
       Lines({"256", "-1", "$100", "1234567890123456789012345678901234567890", "4294967308", "0"}),
       [](SettingsRecord& s) { s.Capitalize = false; }},
      {"only the first 32 bytes of a number count", std::string(31, '0') + "7x\r\n",
       [](SettingsRecord& s) { s.Cpi = 7; }},
      {"Yes only for 1",
       Lines({"16", "132", "8", "66", "5", "2", "01", "$1", "IBM Graphics", "-0", "5", "1", "0"}),
       [](SettingsRecord& s) {
         // The text is compared as a number: 2 and -0 are No, while 01 and $1 both have the value
         // 1 and are Yes. The file ends after LineNumbers, so the later flags stay at their
         // defaults.
         s.Capitalize = false;
         s.Bold = true;
         s.Underline = true;
         s.ConnectBeginEnd = false;
         s.LineNumbers = false;
       }},
      {"a signed 1 is 1", Lines({"16", "132", "8", "66", "5", "1", "+1"}),
       [](SettingsRecord& s) { s.Bold = true; }},
      {"a Yes/No out of range keeps the default",
       Lines({"16", "132", "8", "66", "5", "300", "256"}), [](SettingsRecord&) {}},
      {"text after the 18th line is ignored",
       Lines(DefaultsWithLine(17, "0")) + "1\r\ngarbage\r\n99\r\n",
       [](SettingsRecord& s) {
         // The loop over the items ends after the 18th, so "garbage" is never converted; read as a
         // number it would end the program.
         s.IncludeFiles = false;
         s.Dialect = DialectModern;
       }},
      {"a file of 17 lines gives the classic dialect", Lines(DefaultLines()),
       [](SettingsRecord&) {}},
      {"an 18th line of 1 gives the modern dialect", Lines(DefaultLines()) + "1\r\n",
       [](SettingsRecord& s) { s.Dialect = DialectModern; }},
      {"an 18th line other than 1 gives the classic dialect", Lines(DefaultLines()) + "2\r\n",
       [](SettingsRecord&) {}},
      {"an 18th line out of range keeps the dialect", Lines(DefaultLines()) + "257\r\n",
       [](SettingsRecord&) {}},
      {"a 10,000-byte numeric line", "12" + std::string(10000, ' ') + "junk\r\n80\r\n",
       [](SettingsRecord& s) {
         // The number ends at its first blank and the rest of the line is skipped, so "junk" is
         // not converted and 80 is still the second value.
         s.Cpi = 12;
         s.CharsPerLine = 80;
       }},
      {"a 10,000-byte printer line",
       Lines(DefaultsWithLine(9, "HP LaserJet " + std::string(10000, 'x'))),
       [](SettingsRecord& s) { s.PrinterModel = 4; }},
  };
  for (const LoadCase& c : cases) {
    SettingsRecord want = Defaults();
    c.Change(want);
    EXPECT_EQ(Describe(LoadText(c.File)), Describe(want)) << c.What;
  }
}

struct PrinterLineCase {
  std::string Line9;
  int Model;
};

// Blanks and letter case count: "Epson FX" lacks its four trailing blanks, and "IBM Graphics " is
// one byte too long. That 13th byte still fits the reader's buffer, so the line is not cut down to
// a match. An empty line is an answer here and gives 4, whereas a number item would skip it.
TEST(LoadSettingsTest, PrinterLineMatchesTheFixedTextsWhole) {
  const PrinterLineCase cases[] = {
      {"HP LaserJet ", 0},
      {"Epson FX    ", 1},
      {"IBM Graphics", 2},
      {"None        ", 3},
      {"Epson FX", 4},
      {"IBM Graphics ", 4},
      {"ibm graphics", 4},
      {"HP LaserJet", 4},
      {"Not Defined", 4},
      {"   LQ-2550", 4},
      {"", 4},
  };
  for (const PrinterLineCase& c : cases) {
    std::vector<std::string> lines = DefaultsWithLine(9, c.Line9);
    lines[9] = "0";  // ConnectBeginEnd: the line after is still read as its own
    SettingsRecord got = LoadText(Lines(lines));
    EXPECT_EQ(got.PrinterModel, c.Model) << "line 9 '" << c.Line9 << "'";
    EXPECT_FALSE(got.ConnectBeginEnd) << "line 9 '" << c.Line9 << "'";
  }
}

// One path does not exist and the other is a directory bearing the file's name. Loading must
// return quietly for both and not end the program.
TEST(LoadSettingsTest, MissingFileOrDirectoryKeepsDefaults) {
  TempDir dir;
  fs::create_directory(dir / "tz-olm.cfg");
  for (const std::string& path : {dir / "none.cfg", dir / "tz-olm.cfg"}) {
    SetDefaultSettings();
    LoadSettingsFrom(path);
    EXPECT_EQ(Describe(Settings()), Describe(Defaults())) << path;
  }
}

// In the first case the junk follows the 18th line and is not read. In the second the line ends
// are skipped until 12 is found. In the third the nines are out of range, so Cpi keeps its
// default, but the whole number is still consumed and 80 goes to CharsPerLine.
TEST(LoadSettingsTest, HugeFilesEndInTime) {
  TempDir dir;
  const std::size_t tenMB = 10 * 1024 * 1024;
  struct Big {
    const char* What;
    std::string File;
    void (*Change)(SettingsRecord&);
  };
  const Big cases[] = {
      {"a full file and 10 MB of junk",
       Lines(DefaultsWithLine(1, "10")) + "0\r\n" + std::string(tenMB, 'j'),
       [](SettingsRecord& s) { s.Cpi = 10; }},
      {"10 MB of line ends before a number", std::string(tenMB, '\n') + "12",
       [](SettingsRecord& s) { s.Cpi = 12; }},
      {"a 10 MB number", std::string(tenMB, '9') + "\r\n80\r\n",
       [](SettingsRecord& s) { s.CharsPerLine = 80; }},
  };
  for (const Big& c : cases) {
    SettingsRecord want = Defaults();
    c.Change(want);
    EXPECT_EQ(Describe(LoadText(c.File)), Describe(want)) << c.What;
  }
}

// Line is the line, counted from 1, on which the bad text itself stands.
struct BadCase {
  const char* What;
  std::string File;
  int Line;
};

TEST(LoadSettingsDeathTest, InvalidNumberEndsTheProgramWithError106) {
  const BadCase cases[] = {
      {"a word", "16\r\n132\r\nabc\r\n", 3},
      {"number text after blank lines", "16\r\n\r\n\r\n  zz\r\n", 4},
      {"a dollar alone", "$\r\n", 1},
      {"a sign alone", "16\r\n-\r\n", 2},
      {"digits then a letter", "12a\r\n", 1},
      {"a decimal point", "1.5\r\n", 1},
      {"not a hexadecimal digit", "$G\r\n", 1},
      {"40 bytes, a letter among the first 32", "1234x" + std::string(35, '5') + "\r\n", 1},
      {"binary bytes", std::string("\x00\x07\xff\xfe\x80\x01", 6), 1},
      {"a Yes/No line", Lines({"16", "132", "8", "66", "5", "yes"}), 6},
      {"after 10 MB of line ends", std::string(10 * 1024 * 1024, '\n') + "zz",
       10 * 1024 * 1024 + 1},
  };
  for (const BadCase& c : cases) {
    TempDir dir;
    std::string path = dir.Write("tz-olm.cfg", c.File);
    // A regular expression, hence the escaped dots. The message names the file without its
    // directory, so the temporary path does not appear.
    std::string message = "^Runtime error 106 at LoadSettings, tz-olm\\.cfg line " +
                          std::to_string(c.Line) + "\\.\n$";
    // The load ends its process, so it runs in a child and the loop can go on with the next case.
    EXPECT_EXIT(LoadSettingsFrom(path), testing::ExitedWithCode(106), message) << c.What;
  }
}

TEST(AtomicSaveTest, ReplacesTheOldFileAndKeepsItsPermissions) {
  TempDir dir;
  std::string path = dir.Write("tz-olm.cfg", "old contents\r\n");
  // The new contents must come back under this same mode, whatever mode a newly created file would
  // get.
  chmod(path.c_str(), 0640);
  SetDefaultSettings();
  Settings().Cpi = 10;
  ASSERT_TRUE(SaveSettingsTo(path));
  EXPECT_EQ(ReadAll(path), Lines(DefaultsWithLine(1, "10")));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A temporary file left beside the target would show as a second entry.
  EXPECT_EQ(Entries(dir.Path), std::vector<std::string>{"tz-olm.cfg"});
}

// A settings file kept elsewhere (managed dotfiles) through a symbolic link, relative or
// absolute, or a chain of two: the save replaces the file the link points to, atomically, and
// the link stays a link. (The link itself was replaced by a regular file.)
TEST(AtomicSaveTest, ASymbolicLinkIsSavedThrough) {
  for (const char* kind : {"relative", "absolute", "chain"}) {
    TempDir dir;
    std::string real = dir.Write("dotfiles/tz-olm.cfg", "old contents\r\n");
    chmod(real.c_str(), 0600);
    fs::create_directory(dir / "prog");
    std::string link = dir / "prog/tz-olm.cfg";
    // A relative target is resolved from the directory holding the link, prog, and not from the
    // current one.
    if (std::string(kind) == "relative") fs::create_symlink("../dotfiles/tz-olm.cfg", link);
    if (std::string(kind) == "absolute") fs::create_symlink(real, link);
    if (std::string(kind) == "chain") {
      // The link leads to middle and middle to the real file, so following a single step would not
      // reach it.
      fs::create_symlink("../dotfiles/tz-olm.cfg", dir / "prog/middle");
      fs::create_symlink("middle", link);
    }
    SetDefaultSettings();
    Settings().Cpi = 10;
    ASSERT_TRUE(SaveSettingsTo(link)) << kind;
    EXPECT_TRUE(fs::is_symlink(link)) << kind;
    EXPECT_EQ(ReadAll(real), Lines(DefaultsWithLine(1, "10"))) << kind;
    struct stat st;
    ASSERT_EQ(stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << kind;
    // The directory of the real file is the one to look in for leftovers, since that is where the
    // replacement takes place.
    EXPECT_EQ(Entries(dir / "dotfiles"), std::vector<std::string>{"tz-olm.cfg"}) << kind;
  }
}

TEST(AtomicSaveTest, TargetThatIsADirectoryStaysAndNoTemporaryIsLeft) {
  TempDir dir;
  // The file inside makes the directory non-empty, and reading it back shows that nothing was
  // removed to make room.
  dir.Write("tz-olm.cfg/keep", "kept");
  SetDefaultSettings();
  // Cleared so that a value found after the call was set by the failed save.
  errno = 0;
  EXPECT_FALSE(SaveSettingsTo(dir / "tz-olm.cfg"));
  EXPECT_NE(errno, 0);
  EXPECT_EQ(ReadAll(dir / "tz-olm.cfg/keep"), "kept");
  EXPECT_EQ(Entries(dir.Path), std::vector<std::string>{"tz-olm.cfg"});
}

// SaveSettingsTo creates no directories; SaveSettings does that itself, and just for the
// configuration directory.
TEST(AtomicSaveTest, MissingDirectoryFails) {
  TempDir dir;
  SetDefaultSettings();
  EXPECT_FALSE(SaveSettingsTo(dir / "gone/tz-olm.cfg"));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(Entries(dir.Path).empty());
}

TEST(AtomicSaveTest, ReadOnlyDirectoryKeepsTheOldFile) {
  TempDir dir;
  std::string path = dir.Write("tz-olm.cfg", "old contents\r\n");
  // The file itself stays writable. It is the directory that refuses new entries, which is enough
  // to stop an atomic save, and the old contents must survive that.
  chmod(dir.Path.c_str(), 0555);
  if (CanStillWrite(dir.Path)) GTEST_SKIP() << "permission bits do not bind this user";
  SetDefaultSettings();
  EXPECT_FALSE(SaveSettingsTo(path));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadAll(path), "old contents\r\n");
  EXPECT_EQ(Entries(dir.Path), std::vector<std::string>{"tz-olm.cfg"});
}

// SaveSettings and LoadSettings on Options().ProgramDir, with the configuration directory as
// fallback.
class SettingsPlaceTest : public testing::Test {
 protected:
  // The paths in the environment depend on Root, so the two EnvVar members first save and unset
  // the variables and SetUp fills them in. Their destructors restore the old values even when a
  // test has changed the variables directly.
  TempDir Root;
  EnvVar Xdg{"XDG_CONFIG_HOME", nullptr};
  EnvVar Home{"HOME", nullptr};
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", (Root / "xdg").c_str(), 1);
    setenv("HOME", (Root / "home").c_str(), 1);
    // Only prog is created. The xdg and home directories do not exist yet, so a test can tell by
    // their presence whether a save went there.
    fs::create_directory(Root / "prog");
    // The trailing slash is needed because the file name is appended to ProgramDir as it stands.
    Options().ProgramDir = Root / "prog/";
    SetDefaultSettings();
  }
  std::string ConfigFile() { return Root / "xdg/tz-olm/tz-olm.cfg"; }
};

TEST_F(SettingsPlaceTest, WritableProgramDirHoldsTheFile) {
  Settings().Cpi = 10;
  SaveSettings();
  EXPECT_EQ(ReadAll(Root / "prog/tz-olm.cfg"), Lines(DefaultsWithLine(1, "10")));
  EXPECT_FALSE(fs::exists(Root / "xdg"));
}

// Both places hold a file, and the different Cpi values tell which one was read.
TEST_F(SettingsPlaceTest, ProgramDirIsReadFirstWhenWritable) {
  Root.Write("prog/tz-olm.cfg", "10\r\n");
  Root.Write("xdg/tz-olm/tz-olm.cfg", "12\r\n");
  LoadSettings();
  EXPECT_EQ(Settings().Cpi, 10);
}

TEST_F(SettingsPlaceTest, MissingProgramDirFallsBackToTheConfigDirectory) {
  // A directory that does not exist counts as not writable, so both saving and loading turn to the
  // configuration directory. The save has to create that directory first.
  Options().ProgramDir = Root / "no-such-dir/";
  Settings().Cpi = 12;
  SaveSettings();
  EXPECT_EQ(ReadAll(ConfigFile()), Lines(DefaultsWithLine(1, "12")));
  // Brings Cpi back to 16, so that the 12 below must come from the file.
  SetDefaultSettings();
  LoadSettings();
  EXPECT_EQ(Settings().Cpi, 12);
}

TEST_F(SettingsPlaceTest, HomeConfigWhenXdgIsUnsetOrRelative) {
  Options().ProgramDir = Root / "no-such-dir/";
  // XDG_CONFIG_HOME counts only as an absolute path; unset, relative and empty all lead to .config
  // under HOME. The cast gives the three list elements one type, without which the list's type
  // could not be deduced.
  for (const char* xdg : {static_cast<const char*>(nullptr), "relative/dir", ""}) {
    if (xdg == nullptr) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", xdg, 1);
    }
    // Removes the file of the round before, so the one read below was written in this round.
    fs::remove_all(Root / "home");
    Settings().Cpi = 10;
    SaveSettings();
    EXPECT_EQ(ReadAll(Root / "home/.config/tz-olm/tz-olm.cfg"), Lines(DefaultsWithLine(1, "10")))
        << (xdg ? xdg : "(unset)");
  }
}

TEST_F(SettingsPlaceTest, ReadOnlyProgramDirUsesTheConfigDirectory) {
  Root.Write("prog/tz-olm.cfg", "10\r\n");
  chmod((Root / "prog").c_str(), 0555);
  if (CanStillWrite(Root / "prog")) GTEST_SKIP() << "permission bits do not bind this user";
  // Without a file of its own in the configuration directory, the shipped one is read.
  LoadSettings();
  EXPECT_EQ(Settings().Cpi, 10);
  // The save cannot go beside the program, so it makes the user's own file and leaves the shipped
  // one at 10. From then on that file exists and the next load prefers it.
  Settings().Cpi = 12;
  SaveSettings();
  EXPECT_EQ(ReadAll(Root / "prog/tz-olm.cfg"), "10\r\n");
  SetDefaultSettings();
  LoadSettings();
  EXPECT_EQ(Settings().Cpi, 12);
}

TEST_F(SettingsPlaceTest, FailureEverywhereIsReported) {
  // A file where the configuration directory should be.
  Root.Write("xdg", "in the way");
  // With no program directory to write to and a regular file in the way of the other place,
  // creating the configuration directory fails with ENOTDIR. The message names the configuration
  // file, because the path is switched before the directory is made.
  Options().ProgramDir = Root / "no-such-dir/";
  EXPECT_EXIT(
      SaveSettings(), testing::ExitedWithCode(RunErrorFromErrno(ENOTDIR, true)),
      "^Runtime error [0-9]+ at SaveSettings, " + Root.Path + "/xdg/tz-olm/tz-olm\\.cfg\\.\n$");
  EXPECT_EQ(ReadAll(Root / "xdg"), "in the way");
}

// A program whose word list is found only in ../share/tz-olm is an installed one: its
// settings are the user's, in the configuration directory, though its own directory can be
// written (as root's PREFIX/bin can), and a file beside it is not read. A program with the
// list beside it keeps its settings there, a share directory above it or not. (An installed
// program run as root saved PREFIX/bin/tz-olm.cfg.)
TEST_F(SettingsPlaceTest, AnInstalledProgramKeepsTheUsersSettings) {
  // Beside and Shared say where a word list is put; InConfig says whether the settings belong in
  // the configuration directory. Of the four cases just one does: list absent beside the program
  // and present under share. With no list at all the program does not count as installed.
  const struct {
    const char* What;
    bool Beside, Shared;
    bool InConfig;
  } cases[] = {
      {"installed", false, true, true},
      {"a folder of its own under a share directory", true, true, false},
      {"a folder of its own", true, false, false},
      {"no word list anywhere", false, false, false},
  };
  for (const auto& c : cases) {
    // Both trees are cleared so that neither a word list nor a saved file from the case before
    // decides this one.
    fs::remove_all(Root / "prefix");
    fs::remove_all(Root / "xdg");
    fs::create_directories(Root / "prefix/bin");
    Options().ProgramDir = Root / "prefix/bin/";
    if (c.Beside) Root.Write("prefix/bin/tz-olm.rsv", "BEGIN\r\n");
    if (c.Shared) Root.Write("prefix/share/tz-olm/tz-olm.rsv", "BEGIN\r\n");
    Root.Write("prefix/bin/tz-olm.cfg", "10\r\n");
    SetDefaultSettings();
    LoadSettings();
    // The file beside the program says 10. The installed program ignores it and has no file of its
    // own yet, so it keeps the default 16.
    EXPECT_EQ(Settings().Cpi, c.InConfig ? 16 : 10) << c.What;
    Settings().Cpi = 12;
    SaveSettings();
    // For the installed program the file beside it must still be the untouched "10"; for the
    // others it is replaced by a full file with Cpi 12.
    EXPECT_EQ(ReadAll(Root / "prefix/bin/tz-olm.cfg"),
              c.InConfig ? "10\r\n" : Lines(DefaultsWithLine(1, "12")))
        << c.What;
    EXPECT_EQ(fs::exists(ConfigFile()), c.InConfig) << c.What;
    if (!c.InConfig) continue;
    EXPECT_EQ(ReadAll(ConfigFile()), Lines(DefaultsWithLine(1, "12"))) << c.What;
    SetDefaultSettings();
    LoadSettings();
    EXPECT_EQ(Settings().Cpi, 12) << c.What;
  }
}

// The place is chosen by whether the directory can be written, not by whether the save works. When
// the save then fails, here with EISDIR on a directory of the file's name, the error is reported
// and the configuration directory is not tried.
TEST_F(SettingsPlaceTest, UnwritableTargetInProgramDirIsReported) {
  Root.Write("prog/tz-olm.cfg/keep", "kept");
  EXPECT_EXIT(SaveSettings(), testing::ExitedWithCode(RunErrorFromErrno(EISDIR, true)),
              "^Runtime error [0-9]+ at SaveSettings, " + Root.Path + "/prog/tz-olm\\.cfg\\.\n$");
  EXPECT_EQ(Entries(Root / "prog"), std::vector<std::string>{"tz-olm.cfg"});
  EXPECT_FALSE(fs::exists(Root / "xdg"));
}

}  // namespace

// The ending must be complete, with its dot, and stand last: "PDF" has no dot, "X.PDF.LST" ends in
// something else and "X.HTMLX" has a letter too many. The empty name and ".PD" are shorter than
// any ending and must be turned away before characters are compared.
TEST(OutputFormatTest, TheOutputNameChoosesTheFormat) {
  const struct {
    const char* name;
    uint8_t format;
  } cases[] = {
      {"SHAPES.PDF", FormatPdf},  {"shapes.pdf", FormatPdf}, {"DIR/X.Pdf", FormatPdf},
      {"X.HTM", FormatHtml},      {"x.html", FormatHtml},    {"X.HTML", FormatHtml},
      {"SHAPES.LST", FormatText}, {"PDF", FormatText},       {"X.PDF.LST", FormatText},
      {"X.HTMLX", FormatText},    {"", FormatText},          {".PD", FormatText},
  };
  for (const auto& c : cases) EXPECT_EQ(OutputFormatForName(c.name), c.format) << c.name;
}
