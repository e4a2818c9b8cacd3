/*
 * Keeps the table of printer control codes and passes the chosen printer's codes on to the
 * options. A fill writes all five entries; loading then overwrites only those user fields whose
 * keys the file names, so codes from an earlier load stay unless the table is reset first. Each
 * value goes through the number notation before it is stored. SelectPrinterCodes reads the table
 * as it stands, so it has to run after the loading and again after a change of model.
 */
#include "settings/printers.h"

#include <string>

#include "platform/files.h"
#include "platform/text_file.h"
#include "settings/session.h"
#include "text/strings.h"

namespace {

// The parameters follow the field order of PrinterCodes. They share one type, so two swapped
// arguments would still compile.
PrinterCodes MakePrinter(std::string_view name, std::string_view highlightOn,
                         std::string_view highlightOff, std::string_view underlineOn,
                         std::string_view underlineOff, std::string_view compressedOn,
                         std::string_view cpi10, std::string_view cpi12, std::string_view lpi6,
                         std::string_view lpi8, std::string_view reset) {
  PrinterCodes p;
  p.PrinterName = name;
  p.HighlightOnCode = highlightOn;
  p.HighlightOffCode = highlightOff;
  p.UnderlineOnCode = underlineOn;
  p.UnderlineOffCode = underlineOff;
  p.CompressedOnCode = compressedOn;
  p.Cpi10Code = cpi10;
  p.Cpi12Code = cpi12;
  p.Lpi6Code = lpi6;
  p.Lpi8Code = lpi8;
  p.ResetCode = reset;
  return p;
}

using namespace std::string_view_literals;  // "\x00"sv keeps its zero byte

void FillPrinterTable(PrinterCodes* table) {
  // A hex escape takes in every hex digit that follows, so the E stands in a literal of its own;
  // the 2 and 0 below are split off for the same reason.
  table[0] = MakePrinter("HP LaserJet", "\x1b(s3B", "\x1b(s0B", "\x1b&dD", "\x1b&d@", "\x1b&k2S",
                         "\x1b&k0S", "\x1b&k4S", "\x1b&l6D", "\x1b&l8D",
                         "\x1b"
                         "E");
  table[1] =
      MakePrinter("Epson FX   ", "\x1bG", "\x1bH", "\x1b-\x01"sv, "\x1b-\x00"sv, "\x0f", "", "",
                  "\x1b"
                  "2",
                  "\x1b"
                  "0",
                  "\x18");
  table[2] = MakePrinter("IBM Graphic", "\x1bG", "\x1bH", "\x1b-\x01"sv, "\x1b-\x00"sv, "\x0f",
                         "\x12", "\x1bM",
                         "\x1b"
                         "2",
                         "\x1b"
                         "0",
                         "\x1b@");
  // The names are eleven characters long, the shorter ones filled up with blanks.
  table[3] = MakePrinter("No Printer ", "", "", "", "", "", "", "", "", "", "");
  table[UserPrinterIndex] = MakePrinter("Not Defined", "", "", "", "", "", "", "", "", "", "");
}

// The keys of tz-olm.pdf, in field order.
struct PdfKey {
  // The member pointer lets one loop store into whichever field the key names.
  std::string_view Key;
  PrinterCode PrinterCodes::*Field;
};

// In upper case, because the loader raises each key line before it compares the whole of it.
constexpr PdfKey PdfKeys[11] = {
    {"PRINTER ID", &PrinterCodes::PrinterName},
    {"HIGHLIGHT ON", &PrinterCodes::HighlightOnCode},
    {"HIGHLIGHT OFF", &PrinterCodes::HighlightOffCode},
    {"UNDERLINE ON", &PrinterCodes::UnderlineOnCode},
    {"UNDERLINE OFF", &PrinterCodes::UnderlineOffCode},
    {"COMPRESSED ON", &PrinterCodes::CompressedOnCode},
    {"CPI10", &PrinterCodes::Cpi10Code},
    {"CPI12", &PrinterCodes::Cpi12Code},
    {"LPI6", &PrinterCodes::Lpi6Code},
    {"LPI8", &PrinterCodes::Lpi8Code},
    {"RESET", &PrinterCodes::ResetCode},
};

}  // namespace

PrinterList::PrinterList() { FillPrinterTable(Models); }

void ResetPrinterTable() { FillPrinterTable(PrinterTable().Models); }

// Replaces <0> to <255> by the byte of that number, in place. The order shows in the result:
// "<60>65>" becomes "<65>" in pass 60 and "A" in pass 65, while "<<50>>" stays "<2>", as pass 2 is
// already over.
void ExpandCodeNotation(ShortString<50>& value) {
  // Ascending passes: a byte made by one pass may complete the pattern of a later one.
  for (int n = 0; n <= 255; ++n) {
    // Every pattern starts with '<' and only a pattern can make one, so with none left
    // no later pass can match.
    if (FindCharFrom(value.View(), '<', 1) == 0) return;
    // Five characters hold the longest pattern, "<255>".
    ShortString<5> pattern("<");
    pattern.Append(LongToStr(n).View());
    pattern.Append('>');
    char byte = static_cast<char>(n);
    // The explicit length of 1 lets the zero byte of "<0>" through.
    ReplaceAll(value, pattern.View(), std::string_view(&byte, 1), 1, 255, 50);
  }
}

// Reads pairs of lines, key then value. An unknown key still uses up its value line, which keeps
// the pairs in step, and a repeated key overwrites the earlier value. A file that is missing or
// cannot be opened leaves the table as it was.
void LoadPrinterDefinitionsFrom(std::string_view path) {
  if (!FileExists(path)) return;
  TextReader r;
  if (!OpenText(r, path)) return;
  while (!TextEof(r)) {
    ShortString<50> key;
    ShortString<50> value;
    ReadTextLine(r, key);
    UpperCaseStr(key);
    ReadTextLine(r, value);  // empty when the text ended after the key line
    // Done before the value is cut to the field's size, so "<27>" costs the field one byte and not
    // four.
    ExpandCodeNotation(value);
    for (const PdfKey& k : PdfKeys) {
      if (key.View() == k.Key) PrinterTable()[UserPrinterIndex].*k.Field = value.View();
    }
  }
  CloseText(r);
}

void LoadPrinterDefinitions() {
  LoadPrinterDefinitionsFrom(FindDataFile(Options().ProgramDir.View(), "tz-olm.pdf"));
}

void SelectPrinterCodes() {
  // A model number above 4 falls back to the user entry, which keeps the index inside the table.
  uint8_t model =
      Settings().PrinterModel <= UserPrinterIndex ? Settings().PrinterModel : UserPrinterIndex;
  const PrinterCodes& p = PrinterTable()[model];
  Options().BoldOn = p.HighlightOnCode;
  Options().BoldOff = p.HighlightOffCode;
  Options().UnderlineOn = p.UnderlineOnCode;
  Options().UnderlineOff = p.UnderlineOffCode;
}
