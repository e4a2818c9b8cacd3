/*
 * Checks the built-in printer codes byte by byte, the number notation, the reading of definition
 * files and the copying of the emphasis codes into the options. The tests work on the session's
 * one table, settings and options, so those that read the table reset it first, and the loading
 * tests write their input into temporary directories. Expected entries are arrays of eleven
 * strings in the field order of PrinterCodes, compared as hex text so that control bytes show in a
 * failure.
 */
#include "settings/printers.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "platform/test_dir.h"
#include "settings/session.h"

using namespace std::string_view_literals;

namespace {

using Fields = std::array<std::string_view, 11>;  // PrinterName, then the ten codes in order

// The order here must match the Fields constants below, since a failure names a field only by its
// index. The views look into p, so they are to be used before the entry changes.
Fields FieldsOf(const PrinterCodes& p) {
  return {p.PrinterName.View(),     p.HighlightOnCode.View(),  p.HighlightOffCode.View(),
          p.UnderlineOnCode.View(), p.UnderlineOffCode.View(), p.CompressedOnCode.View(),
          p.Cpi10Code.View(),       p.Cpi12Code.View(),        p.Lpi6Code.View(),
          p.Lpi8Code.View(),        p.ResetCode.View()};
}

// Gives "1B 45 " for ESC E. Zero bytes show up too, as the loop runs over the view's length.
std::string Hex(std::string_view s) {
  std::string out;
  char buf[4];
  // Unsigned, so that 0xFF prints as FF and is not sign-extended to more digits than buf holds.
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Compares all eleven fields and goes on after a mismatch, so one run lists each wrong field.
void ExpectFields(const PrinterCodes& p, const Fields& want, const std::string& what) {
  Fields got = FieldsOf(p);
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(Hex(got[i]), Hex(want[i])) << what << ", field " << i;
  }
}

// The user entry as a reset leaves it, and so the expected result wherever a file sets nothing.
const Fields NotDefined = {"Not Defined", "", "", "", "", "", "", "", "", "", ""};

TEST(PrinterTableTest, BuiltInEntriesHoldTheirBytes) {
  ResetPrinterTable();
  // Spelled in hex throughout, unlike the table's own literals, so that an escape that swallowed a
  // following letter there would differ here.
  const Fields want[5] = {
      {"HP LaserJet", "\x1b\x28\x73\x33\x42", "\x1b\x28\x73\x30\x42", "\x1b\x26\x64\x44",
       "\x1b\x26\x64\x40", "\x1b\x26\x6b\x32\x53", "\x1b\x26\x6b\x30\x53", "\x1b\x26\x6b\x34\x53",
       "\x1b\x26\x6c\x36\x44", "\x1b\x26\x6c\x38\x44", "\x1b\x45"},
      {"Epson FX   ", "\x1b\x47", "\x1b\x48", "\x1b\x2d\x01"sv, "\x1b\x2d\x00"sv, "\x0f", "", "",
       "\x1b\x32", "\x1b\x30", "\x18"},
      {"IBM Graphic", "\x1b\x47", "\x1b\x48", "\x1b\x2d\x01"sv, "\x1b\x2d\x00"sv, "\x0f", "\x12",
       "\x1b\x4d", "\x1b\x32", "\x1b\x30", "\x1b\x40"},
      {"No Printer ", "", "", "", "", "", "", "", "", "", ""},
      NotDefined,
  };
  for (int m = 0; m < 5; ++m) {
    // Counts the blanks that fill up the shorter names.
    EXPECT_EQ(PrinterTable()[m].PrinterName.Length(), 11u) << "model " << m;
    ExpectFields(PrinterTable()[m], want[m], "model " + std::to_string(m));
  }
}

TEST(PrinterTableTest, ResetPutsBackTheUserEntry) {
  // Changes the first and the last field, so a reset that stopped short of either end would fail.
  PrinterTable()[UserPrinterIndex].PrinterName = "Mine";
  PrinterTable()[UserPrinterIndex].ResetCode = "x";
  ResetPrinterTable();
  ExpectFields(PrinterTable()[UserPrinterIndex], NotDefined, "after reset");
}

struct ExpandCase {
  std::string_view In;
  std::string_view Out;
};

TEST(ExpandCodeNotationTest, TurnsNumbersInAngleBracketsIntoBytes) {
  // In "<6<50>>" pass 50 makes the character 2 and so "<62>", which pass 62 turns into ">". The
  // values with a sign, a blank or a leading zero stay because the patterns are built from the
  // plain decimal number.
  const ExpandCase cases[] = {
      {"<27>E",
       "\x1b"
       "E"},
      {"<27>(s3B", "\x1b\x28\x73\x33\x42"},
      {"<27><27>", "\x1b\x1b"},
      {"<0>", "\0"sv},
      {"a<255>b",
       "a\xff"
       "b"},
      {"<1><10><100>", "\x01\x0a\x64"},
      {"<65><66>x<65>", "ABxA"},
      // Not the notation: leading zero, out of range, sign, blank, empty, unclosed.
      {"<027>", "<027>"},
      {"<256>", "<256>"},
      {"<-1>", "<-1>"},
      {"< 27>", "< 27>"},
      {"<>", "<>"},
      {"<27", "<27"},
      {"", ""},
      // Passes run upwards: a byte made by a pass completes only a later pattern.
      {"<60>65>", "A"},
      {"<6<50>>", ">"},
      {"<<50>>", "<2>"},
  };
  for (const ExpandCase& c : cases) {
    ShortString<50> v(c.In);
    ExpandCodeNotation(v);
    EXPECT_EQ(Hex(v.View()), Hex(c.Out)) << "input " << c.In;
  }
}

// File holds the exact bytes to write, line ends included, since these are part of what is tested.
struct PdfCase {
  const char* What;
  std::string File;
  Fields Want;
};

TEST(LoadPrinterDefinitionsTest, FillsTheUserEntry) {
  // Named and kept outside the table because Fields holds only views; a temporary string would be
  // gone before the comparison.
  const std::string tenFF(10, '\xff');
  // A last key without a value line counts as a pair with an empty value, so it wipes the code set
  // before it. In the case of 50 bytes, ten times "<255>" fills the limit exactly and the Z is
  // lost; the ten bytes then fit the field. The name of 300 letters is cut as a key, but the rest
  // of its line must not be taken for the value, or RESET would fall on the wrong side of a pair.
  const PdfCase cases[] = {
      {"keys in any case",
       "printer id\r\nMy Printer\r\nHighlight On\r\n<27>E\r\n",
       {"My Printer",
        "\x1b"
        "E",
        "", "", "", "", "", "", "", "", ""}},
      {"every key",
       "PRINTER ID\r\nP\r\nHIGHLIGHT ON\r\n1\r\nHIGHLIGHT OFF\r\n2\r\nUNDERLINE ON\r\n3\r\n"
       "UNDERLINE OFF\r\n4\r\nCOMPRESSED ON\r\n5\r\nCPI10\r\n6\r\nCPI12\r\n7\r\nLPI6\r\n8\r\n"
       "LPI8\r\n9\r\nRESET\r\n10\r\n",
       {"P", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
      {"blanks in a key", "HIGHLIGHT ON \r\n<27>E\r\nHIGHLIGHT  ON\r\n<27>F\r\n RESET\r\nR\r\n",
       NotDefined},
      {"the last pair wins",
       "RESET\r\nA\r\nRESET\r\nB\r\n",
       {"Not Defined", "", "", "", "", "", "", "", "", "", "B"}},
      {"a last key without value", "RESET\r\n<27>E\r\nRESET\r\n", NotDefined},
      {"a last key without line end", "RESET\r\n<27>E\r\nRESET", NotDefined},
      {"values keep 11 bytes",
       "CPI10\r\n<27>123456789012345\r\n",
       {"Not Defined", "", "", "", "", "",
        "\x1b"
        "1234567890",
        "", "", "", ""}},
      {"only 50 bytes of a line are read",
       "CPI12\r\n<255><255><255><255><255><255><255><255><255><255>Z\r\n",
       {"Not Defined", "", "", "", "", "", "", tenFF, "", "", ""}},
      {"a long comment pair keeps the pairs in step",
       "# " + std::string(300, 'x') + "\r\n# more\r\nRESET\r\nR\r\n",
       {"Not Defined", "", "", "", "", "", "", "", "", "", "R"}},
      {"a blank key line takes the next line as its value",
       "\r\nRESET\r\nRESET\r\nQ\r\n",
       {"Not Defined", "", "", "", "", "", "", "", "", "", "Q"}},
      {"notation in the name",
       "PRINTER ID\r\n<65>BC\r\n",
       {"ABC", "", "", "", "", "", "", "", "", "", ""}},
      {"lone LF and CR line ends",
       "RESET\nA\rCPI10\nB",
       {"Not Defined", "", "", "", "", "", "B", "", "", "", "A"}},
      {"Ctrl-Z ends the text",
       "RESET\r\nA\x1a\r\nCPI10\r\nB\r\n",
       {"Not Defined", "", "", "", "", "", "", "", "", "", "A"}},
      {"empty file", "", NotDefined},
      {"only Ctrl-Z", "\x1a", NotDefined},
      {"Ctrl-Z first", "\x1aRESET\r\nX\r\n", NotDefined},
  };
  for (const PdfCase& c : cases) {
    TempDir dir;
    std::string path = dir.Write("tz-olm.pdf", c.File);
    // Loading touches only the fields that the file names, so without this the codes of the case
    // before would remain.
    ResetPrinterTable();
    LoadPrinterDefinitionsFrom(path);
    ExpectFields(PrinterTable()[UserPrinterIndex], c.Want, c.What);
    // A file may change the user entry alone; the first built-in name stands for the others here.
    EXPECT_EQ(PrinterTable()[0].PrinterName, std::string_view("HP LaserJet")) << c.What;
  }
}

TEST(LoadPrinterDefinitionsTest, ReadsTheFileInProgramDir) {
  TempDir dir;
  dir.Write("tz-olm.pdf", "PRINTER ID\r\nFrom Dir\r\n");
  ResetPrinterTable();
  // The directory ends in a slash, as the tests for a missing file do it too.
  Options().ProgramDir = dir.Path + "/";
  LoadPrinterDefinitions();
  EXPECT_EQ(PrinterTable()[UserPrinterIndex].PrinterName, std::string_view("From Dir"));
}

TEST(LoadPrinterDefinitionsTest, MissingFileOrDirectoryChangesNothing) {
  TempDir dir;
  dir.Write("tz-olm.pdf/inner", "x");  // a directory by the file's name
  // The first directory does not exist; the second one does, but the name in it belongs to a
  // directory, so there is no text to read. Both must leave the user entry undefined.
  for (std::string pdir : {dir.Path + "/nothing-here/", dir.Path + "/"}) {
    ResetPrinterTable();
    Options().ProgramDir = pdir;
    LoadPrinterDefinitions();
    ExpectFields(PrinterTable()[UserPrinterIndex], NotDefined, pdir);
  }
}

TEST(LoadPrinterDefinitionsTest, SampleFileGivesTheCodesItDescribes) {
  ResetPrinterTable();
  // Read from the source tree, so a change to the sample's codes has to be made here too. Its two
  // CPI codes show that one value may hold several commands in a row.
  LoadPrinterDefinitionsFrom(TZ_SOURCE_DIR "/data/tz-olm.pdf.sample");
  const Fields want = {"ESC/P 24pin",    "\x1b\x45", "\x1b\x46",     "\x1b\x2d\x01"sv,
                       "\x1b\x2d\x00"sv, "\x0f",     "\x12\x1b\x50", "\x12\x1b\x4d",
                       "\x1b\x32",       "\x1b\x30", "\x1b\x40"};
  ExpectFields(PrinterTable()[UserPrinterIndex], want, "sample");
}

// Want lists bold on, bold off, underline on and underline off, the order in which the checks
// below read them.
struct SelectCase {
  uint8_t Model;
  std::array<std::string_view, 4> Want;  // the bold and underline codes, on and off
};

TEST(SelectPrinterCodesTest, CopiesTheChosenPrintersEmphasisCodes) {
  TempDir dir;
  // Sets only two of the four emphasis codes, so model 4 must give "b" and "u" with empty strings
  // between them. The reset code is there to show that it does not end up in any of the four.
  std::string path =
      dir.Write("tz-olm.pdf", "UNDERLINE OFF\r\nu\r\nHIGHLIGHT ON\r\nb\r\nRESET\r\nr\r\n");
  ResetPrinterTable();
  LoadPrinterDefinitionsFrom(path);
  const SelectCase cases[] = {
      {0, {"\x1b(s3B", "\x1b(s0B", "\x1b&dD", "\x1b&d@"}},
      {1, {"\x1bG", "\x1bH", "\x1b-\x01"sv, "\x1b-\x00"sv}},
      {2, {"\x1bG", "\x1bH", "\x1b-\x01"sv, "\x1b-\x00"sv}},
      {3, {"", "", "", ""}},
      {4, {"b", "", "", "u"}},
  };
  for (const SelectCase& c : cases) {
    // Marks all four options before each call: one that was not assigned would still read "stale",
    // even where the printer's code is empty.
    Options().BoldOn = "stale";
    Options().BoldOff = "stale";
    Options().UnderlineOn = "stale";
    Options().UnderlineOff = "stale";
    Settings().PrinterModel = c.Model;
    SelectPrinterCodes();
    EXPECT_EQ(Hex(Options().BoldOn.View()), Hex(c.Want[0])) << "model " << int(c.Model);
    EXPECT_EQ(Hex(Options().BoldOff.View()), Hex(c.Want[1])) << "model " << int(c.Model);
    EXPECT_EQ(Hex(Options().UnderlineOn.View()), Hex(c.Want[2])) << "model " << int(c.Model);
    EXPECT_EQ(Hex(Options().UnderlineOff.View()), Hex(c.Want[3])) << "model " << int(c.Model);
  }
}

}  // namespace
