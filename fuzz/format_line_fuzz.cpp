// The road of a source line: formatter, block-structure tracker, cross-reference store and
// listing writer, under settings taken from the input. Input: 20 bytes of settings, then
// source lines separated by LF.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "listing/page_writer.h"
#include "listing/xref_index.h"
#include "listing/xref_tables.h"
#include "run/tracker.h"
#include "run/line_formatter.h"
#include "run/listing_run.h"
#include "run/unit_queue.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "words/reserved_words.h"

namespace {

constexpr std::size_t MaxInput = 1 << 16;

constexpr std::string_view Words =
    "ABSOLUTE\nAND\nARRAY\nASM\nBEGIN\nCASE\nCONST\nCONSTRUCTOR\nDESTRUCTOR\nDIV\nDO\nDOWNTO\n"
    "ELSE\nEND\nEXTERNAL\nFILE\nFOR\nFORWARD\nFUNCTION\nGOTO\nIF\nIMPLEMENTATION\nIN\n"
    "INHERITED\nINLINE\nINTERFACE\nINTERRUPT\nLABEL\nMOD\nNIL\nNOT\nOBJECT\nOF\nOR\nPACKED\n"
    "PRIVATE\nPROCEDURE\nPROGRAM\nRECORD\nREPEAT\nSET\nSHL\nSHR\nSTRING\nTHEN\nTO\nTYPE\nUNIT\n"
    "UNTIL\nUSES\nVAR\nVIRTUAL\nWHILE\nWITH\nXOR\n";

// The file names a run hands over: the main file, an include file, a unit file.
constexpr std::string_view FileNames[] = {
    "MAIN.PAS", "DEFS.INC", "UNIT1.PAS",
    "A-NAME-OF-SIXTY-THREE-CHARACTERS-OR-MORE-FOR-THE-TABLES.PAS"};

struct Input {
  const uint8_t* Data;
  std::size_t Size;
};

void ApplySettings(const uint8_t*& d, std::size_t& n) {
  SetDefaultSettings();
  Settings().Cpi = TakeByte(d, n);
  Settings().CharsPerLine = TakeByte(d, n);
  Settings().LinesPerInch = TakeByte(d, n);
  Settings().LinesPerPage = TakeByte(d, n);
  Settings().TabSize = TakeByte(d, n);
  Settings().CodeIndentation = TakeByte(d, n);
  Settings().PrinterModel = TakeByte(d, n) % 5;  // the loader and the form give nothing else
  uint8_t a = TakeByte(d, n);
  uint8_t b = TakeByte(d, n);
  Settings().LowerCase = a & 0x01;
  Settings().Capitalize = a & 0x02;
  Settings().Bold = a & 0x04;
  Settings().Underline = a & 0x08;
  Settings().ConnectBeginEnd = a & 0x10;
  Settings().IncludeFiles = a & 0x20;
  Settings().UnitFiles = a & 0x40;
  Settings().CrossReference = a & 0x80;
  Settings().LineNumbers = b & 0x01;
  Settings().IndentationNumbering = b & 0x02;
  Settings().PageBreaksHeaders = b & 0x04;
  Settings().Dialect = (b & 0x08) != 0 ? DialectModern : DialectClassic;
  if (Settings().Capitalize && Settings().LowerCase) Settings().LowerCase = false;  // the form's rule
}

void OneRun(const Input& in) {
  const uint8_t* d = in.Data;
  std::size_t n = in.Size;
  ApplySettings(d, n);
  int32_t lineNo = 1;
  switch (TakeByte(d, n) & 3) {
    case 1:
      lineNo = 99990;
      break;
    case 2:
      lineNo = 2147483000;
      break;  // numbers wider than their column
    default:
      break;
  }
  uint8_t fileChoice = TakeByte(d, n);
  ResetPrinterTable();
  SelectPrinterCodes();
  auto formatter = std::make_unique<LineFormatter>();  // large: kept out of the stack
  RunIndex().Reset();
  // The formatter's lines go to a page writer of this run's own.
  static TextWriter listing;
  static PageWriter* current = nullptr;
  PageWriter pages(nullptr, listing, ListingDate{1990, 8, 4});
  current = &pages;
  formatter->Render.SetSink([](std::string_view l) { current->PutLine(l); });
  pages.Open("MAIN.PAS", ScratchDir() + "/out.lst");

  std::string_view rest(reinterpret_cast<const char*>(d), n);
  int lines = 0;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // The text reader never hands over a CR: it ends a line.
    String255 line;
    for (char c : text)
      if (c != '\r') line.Append(c);
    std::string_view file = FileNames[(fileChoice >> ((lines / 64) % 4 * 2)) & 3];
    formatter->Format(line, lineNo, file);
    FUZZ_CHECK(formatter->Track.LevelDepth() >= 0 &&
               formatter->Track.LevelDepth() <= MaxLevelFrames);
    FUZZ_CHECK(formatter->Units.Count() <= MaxUnits);
    FUZZ_CHECK(RunIndex().EntryCount() <= MaxXrefEntries);
    lineNo =
        static_cast<int32_t>(static_cast<uint32_t>(lineNo) + 1u);  // wraps as the run's count does
    ++lines;
  }
  if (Settings().CrossReference) {
    RunIndex().PrintIdentifiers(pages, XrefPrinting{});
    PrintXrefTables(pages, RunIndex());
  }
  pages.Close();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetDefaultSettings();
  LoadReservedWordsFrom(ReservedWords(), WriteScratchFile("tz-olm.rsv", Words));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size > MaxInput) return -1;
  Input in{data, size};
  auto body = [&] { OneRun(in); };
  int status = RunTrapped(body);
  if (status != -1) FuzzFail("a listing run ended the program");
  return 0;
}
