#include "listing/listing_writer.h"

#include <cerrno>
#include <cstring>

#include "platform/block_pipe.h"
#include "platform/cache_line.h"
#include "platform/files.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "settings/printers.h"
#include "settings/settings.h"
#include "text/strings.h"

alignas(CacheLine) uint8_t LineOnPage = 0;
alignas(CacheLine) uint16_t PageNo = 1;
alignas(CacheLine) uint8_t BodyLines = 0;
alignas(CacheLine) bool ListingOn = true;

namespace {

alignas(CacheLine) TextWriter ListFile;
alignas(CacheLine) String255 MainFileName;
alignas(CacheLine) String255 CurFileName;
String255 DateText;
alignas(CacheLine) String255 HeaderText;

bool DateFixed = false;
int FixedYear = 0;
int FixedMonth = 0;
int FixedDay = 0;

constexpr char FormFeed[] = "\f";
constexpr std::string_view TenBlanks = "          ";

// A page break and a file separator, for the page writer itself (the public ones wait for the
// queued lines first).
void NewPageNow();
void SeparatorNow();

// The width of the page in characters, signed so that narrow pages can go below zero.
int Width() { return Settings.CharsPerLine; }

void WriteCode(const PrinterCode& code) {
  if (!code.Empty()) WriteText(ListFile, code.View());
}

void WriteHeaderLine() {
  WriteText(ListFile, HeaderText.View());
  WriteTextLine(ListFile, LongToStrWidth(PageNo, 7).View());
}

// Position (1-based) of the last blank or comma within the first window characters of text,
// or the full window when it holds neither; never below 1, so every piece takes something.
std::size_t CutPosition(std::string_view text, std::size_t window) {
  if (window > text.size()) window = text.size();
  std::size_t cut = window;
  for (std::size_t i = window; i > 0; --i) {
    if (text[i - 1] == ' ' || text[i - 1] == ',') {
      cut = i;
      break;
    }
  }
  return cut == 0 ? 1 : cut;
}

void WriteWrapped(std::string_view text) {
  int width = Width();
  std::size_t first = width < 1 ? 1 : static_cast<std::size_t>(width);
  std::size_t cut = CutPosition(text, first);
  WriteTextLine(ListFile, text.substr(0, cut));
  text.remove_prefix(cut);
  ++LineOnPage;
  int rest = width - 10;
  std::size_t window = rest < 1 ? 1 : static_cast<std::size_t>(rest);
  while (!text.empty()) {
    if (LineOnPage >= BodyLines) NewPageNow();
    WriteText(ListFile, TenBlanks);
    cut = static_cast<int>(text.size()) > rest ? CutPosition(text, window) : text.size();
    WriteTextLine(ListFile, text.substr(0, cut));
    text.remove_prefix(cut);
    ++LineOnPage;
  }
}

void ObeyDotCommand(std::string_view line) {
  String255 command;
  uint8_t pos = 1;
  GetToken(command, line, "{}", pos);
  UpperCaseStr(command);
  std::string_view text = command.View();
  if (text == ".LIST ON") {
    ListingOn = true;
  } else if (text == ".LIST OFF") {
    ListingOn = false;
  } else if (text.substr(0, 5) == ".FILE") {
    WordFromRight(CurFileName, text, 1);
    if (CurFileName.View() != MainFileName.View()) {
      SeparatorNow();
      ++LineOnPage;
    }
  } else if (text == ".PAGE") {
    NewPageNow();
  }
}

void PutListingLine(std::string_view line) {
  if (line.size() > String255::Capacity) line = line.substr(0, String255::Capacity);
  if (line.size() >= 2 && line[0] == '{' && line[1] == '.') {
    ObeyDotCommand(line);
    return;
  }
  if (!ListingOn) return;
  if (static_cast<int>(line.size()) <= Width()) {
    if (LineOnPage >= BodyLines) NewPageNow();
    WriteTextLine(ListFile, line);
    ++LineOnPage;
    return;
  }
  WriteWrapped(line);
}

// Queued lines travel to the page writer's thread in batches of records: the number of blanks
// in front, the length of the rest and its bytes (the whole line is cut to 255 first).
// Queued lines travel to the page writer's thread as records: the number of blanks in front,
// the length of the rest and its bytes (the whole line is cut to 255 first).
void PutBatch(void*, const unsigned char* data, std::size_t size) {
  char line[String255::Capacity];
  for (std::size_t i = 0; i < size;) {
    const std::size_t blanks = data[i];
    const std::size_t n = data[i + 1];
    const char* text = reinterpret_cast<const char*>(data + i + 2);
    if (blanks == 0) {
      PutListingLine(std::string_view(text, n));
    } else {
      std::memset(line, ' ', blanks);
      std::memcpy(line + blanks, text, n);
      PutListingLine(std::string_view(line, blanks + n));
    }
    i += 2 + n;
  }
}

alignas(CacheLine) RecordQueue QueuedLines(256 * 1024, 8, PutBatch, nullptr);

}  // namespace

void SetListingDate(int year, int month, int day) {
  DateFixed = true;
  FixedYear = year;
  FixedMonth = month;
  FixedDay = day;
}

void UseTodaysDate() { DateFixed = false; }

String255 MakeDateText() {
  int year = FixedYear;
  int month = FixedMonth;
  int day = FixedDay;
  if (!DateFixed) {
    LocalDate(year, month, day);
  }
  String255 date;
  date.Append(LongToStrWidth(month % 100, 2).View());
  date.Append('/');
  date.Append(LongToStrWidth(day % 100, 2).View());
  date.Append('/');
  date.Append(LongToStrWidth(year % 100, 2).View());
  ReplaceChar(date, ' ', '0', 1, date.Length());
  return date;
}

String255 MakeHeaderText() {
  String255 title(" TZ-OLM Listing For : ");
  title.Append(MainFileName.View());
  int field = Width() - 10;
  String255 header;
  CentreStr(header, title.View(), field < 0 ? 0 : static_cast<std::size_t>(field));
  OverlayStr(header, DateText.View(), 1);
  int pageColumn = Width() - 15;
  OverlayStr(header, "Page ", pageColumn < 1 ? 1 : static_cast<std::size_t>(pageColumn));
  return header;
}

void OpenListing(std::string_view mainFileName, std::string_view outputFileName) {
  SyncListing();
  BodyLines = Settings.LinesPerPage < 10 ? 0 : static_cast<uint8_t>(Settings.LinesPerPage - 10);
  MainFileName.Assign(mainFileName);
  CurFileName = MainFileName;
  DateText = MakeDateText();
  HeaderText = MakeHeaderText();
  LineOnPage = 0;
  PageNo = 1;
  ListingOn = true;

  // The listing is large: it is written while the run formats the next lines.
  if (!CreateText(ListFile, outputFileName, true)) {
    int err = errno;
    String255 place("OpenListing, ");
    place.Append(outputFileName);
    RunTimeError(RunErrorFromErrno(err, true), place.View());
  }
  ForbidReading(ListFile.Fd);

  const PrinterCodes& printer = PrinterTable[Settings.PrinterModel < 5 ? Settings.PrinterModel : 3];
  const PrinterCode* pitch = nullptr;
  if (Settings.Cpi == 16) pitch = &printer.CompressedOnCode;
  if (Settings.Cpi == 10) pitch = &printer.Cpi10Code;
  if (Settings.Cpi == 12) pitch = &printer.Cpi12Code;
  WriteCode(printer.ResetCode);
  if (pitch != nullptr) WriteCode(*pitch);
  if (Settings.LinesPerInch == 6) WriteCode(printer.Lpi6Code);
  if (Settings.LinesPerInch == 8) WriteCode(printer.Lpi8Code);
  if (pitch != nullptr) WriteCode(*pitch);

  if (Settings.PageBreaksHeaders) WriteHeaderLine();
  WriteTextLine(ListFile, "");
  WriteTextLine(ListFile, "");
}

void QueueListingLine(std::string_view line) { QueueIndentedLine(0, line); }

namespace {

void AppendIndentedLine(std::size_t blanks, std::string_view line) {
  if (blanks > String255::Capacity) blanks = String255::Capacity;
  if (blanks + line.size() > String255::Capacity) line = line.substr(0, String255::Capacity - blanks);
  unsigned char* record = QueuedLines.Append(2 + line.size());
  record[0] = static_cast<unsigned char>(blanks);
  record[1] = static_cast<unsigned char>(line.size());
  std::memcpy(record + 2, line.data(), line.size());
}

}  // namespace

void QueueIndentedLine(std::size_t blanks, std::string_view line) {
  AppendIndentedLine(blanks, line);
  CheckTextWriter(ListFile);  // a failed write is reported in the caller's thread
}

void PassListingLine(std::string_view line) { AppendIndentedLine(0, line); }

void CheckListing() { CheckTextWriter(ListFile); }

void SyncListing() {
  QueuedLines.Sync();
  CheckTextWriter(ListFile);
}

void WriteListingLine(std::string_view line) {
  SyncListing();
  PutListingLine(line);
}

void CloseListing() {
  SyncListing();
  if (Settings.PageBreaksHeaders) WriteTextLine(ListFile, FormFeed);
  CloseTextWriter(ListFile);
  AllowAllReading();
}

void NewPage() {
  SyncListing();
  NewPageNow();
}

void WriteFileSeparator() {
  SyncListing();
  SeparatorNow();
}

namespace {

void NewPageNow() {
  if (!Settings.PageBreaksHeaders) return;
  WriteTextLine(ListFile, FormFeed);
  ++PageNo;
  LineOnPage = 0;
  WriteHeaderLine();
  if (CurFileName.View() != MainFileName.View()) {
    SeparatorNow();
  } else {
    WriteTextLine(ListFile, "");
  }
  WriteTextLine(ListFile, "");
}

void SeparatorNow() {
  static constexpr char Hyphens[] =
      "--------------------------------------------------------------------------------"
      "--------------------------------------------------------------------------------"
      "--------------------------------------------------------------------------------"
      "---------------";
  int count = Width() - static_cast<int>(CurFileName.Length()) - 5;
  if (count > 0) WriteText(ListFile, std::string_view(Hyphens, static_cast<std::size_t>(count)));
  WriteText(ListFile, "> ");
  WriteTextLine(ListFile, CurFileName.View());
}

}  // namespace
