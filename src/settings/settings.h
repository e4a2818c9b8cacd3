// The options of a listing run in two objects: the settings record as the settings file and the
// form keep it, and the run's other options, made from it and the command line (the chosen
// printer's codes, the output format, the paper, the unit paths). The program's Session owns one
// of each (settings/session.h: Settings(), Options()); both are set before a run and only read
// while it goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "text/short_string.h"

struct SettingsRecord {
  uint8_t Cpi;           // 10, 12 or 16 on the form
  uint8_t CharsPerLine;  // 40 to 255
  uint8_t LinesPerInch;  // 6 or 8
  uint8_t LinesPerPage;  // 10 to 255
  uint8_t TabSize;       // 1 to 10
  bool LowerCase;        // never kept in the settings file
  bool Capitalize;
  bool Bold;
  bool Underline;
  uint8_t PrinterModel;  // index into the printer table, 0 to 4
  bool ConnectBeginEnd;
  uint8_t CodeIndentation;  // 1 to 9
  bool IncludeFiles;
  bool UnitFiles;
  bool CrossReference;
  bool LineNumbers;
  bool IndentationNumbering;
  bool PageBreaksHeaders;
  uint8_t Dialect;  // DialectClassic or DialectModern; not on the form
};

// The source languages a run can list.
enum : uint8_t { DialectClassic = 0, DialectModern = 1 };

using PrinterCode = ShortString<11>;

// What the listing is written as: the printer's text, or a document. Chosen for each run (by the
// command line or the output name), never kept in the settings file.
enum : uint8_t { FormatText = 0, FormatPdf = 1, FormatHtml = 2 };
// The format an output name asks for: FormatPdf for a name ending in ".PDF", FormatHtml for
// ".HTM" or ".HTML" (any letter case), FormatText for any other.
uint8_t OutputFormatForName(std::string_view name);

// Whether this build makes listings in the format, or reads sources of the dialect: the one
// place that says which are done. What is refused here is refused with a message, never
// half made.
bool FormatBuilt(uint8_t format);
bool DialectBuilt(uint8_t dialect);

// The paper a PDF listing is placed on: the system's (libpaper), a named one, or the page's own
// (fit: the listing page and the margins). PaperNamed: the one libpaper knows as PaperName.
enum : uint8_t {
  PaperSystem = 0,
  PaperA4 = 1,
  PaperLetter = 2,
  PaperLegal = 3,
  PaperFit = 4,
  PaperNamed = 5,
};

// How a PDF listing's pages lie on its sheets, and whether it is in colour; for one run, never
// kept in the settings file.
// SheetUpright is the paper as it comes for one page a sheet and turned sideways for two.
enum : uint8_t { SheetUpright = 0, SheetPortrait = 1, SheetLandscape = 2 };
struct DocumentLayout {
  uint8_t Orientation = SheetUpright;
  uint8_t PagesPerSheet = 1;  // 1 or 2 (side by side)
  bool Color = false;         // comments, strings, directives and numbers in their colours
};

constexpr int MaxUnitPaths = 32;

class ListingBackend;

// The options of one run beside the settings record: for this run only, never kept in the
// settings file.
struct RunOptions {
  // The chosen printer's emphasis codes, copied before every run.
  PrinterCode BoldOn;
  PrinterCode BoldOff;
  PrinterCode UnderlineOn;
  PrinterCode UnderlineOff;
  // Directory of the running program, with its trailing slash.
  String255 ProgramDir;
  uint8_t OutputFormat = FormatText;
  uint8_t PaperChoice = PaperSystem;
  String255 PaperName;  // PaperChoice is PaperNamed
  DocumentLayout SheetChoice;
  // Extra directories where the modern dialect looks for unit sources, in the order given.
  String255 UnitPaths[MaxUnitPaths];
  uint8_t UnitPathCount = 0;
  // The cross reference flags the lines where each name is declared (--declarations).
  bool Declarations = false;
  // Makes the back-end a document is written by, for the format: a test's own, for every
  // format but the text; empty, or nullptr made, the output format's own.
  std::function<std::unique_ptr<ListingBackend>(uint8_t format)> Backend;
};

// Puts the factory defaults into the session's settings record and empties the printer codes of
// its options.
void SetDefaultSettings();
