// The options record that every part of a listing run reads, and the run-state values kept
// beside it. One instance of each lives for the whole program.
#pragma once

#include <cstdint>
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
  uint8_t PrinterModel;  // index into PrinterTable, 0 to 4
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

extern SettingsRecord Settings;

using PrinterCode = ShortString<11>;

// The chosen printer's emphasis codes, copied before every run.
extern PrinterCode BoldOn;
extern PrinterCode BoldOff;
extern PrinterCode UnderlineOn;
extern PrinterCode UnderlineOff;

// Directory of the running program, with its trailing slash.
extern String255 ProgramDir;

// Open files on the listing run's source stack, 0 to 15.
extern int8_t SourceDepth;

// Entries in use in the cross-reference entry table, 0 to 1000.
extern uint16_t XrefEntryCount;

// What the listing is written as: the printer's text, or a document. Chosen for each run (by the
// command line or the output name), never kept in the settings file.
enum : uint8_t { FormatText = 0, FormatPdf = 1, FormatHtml = 2 };
extern uint8_t OutputFormat;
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
extern uint8_t PaperChoice;
extern String255 PaperName;

// How a PDF listing's pages lie on its sheets, and whether it is in colour; for one run, never
// kept in the settings file.
// SheetUpright is the paper as it comes for one page a sheet and turned sideways for two.
enum : uint8_t { SheetUpright = 0, SheetPortrait = 1, SheetLandscape = 2 };
struct DocumentLayout {
  uint8_t Orientation = SheetUpright;
  uint8_t PagesPerSheet = 1;  // 1 or 2 (side by side)
  bool Color = false;         // comments, strings, directives and numbers in their colours
};
extern DocumentLayout SheetChoice;

// Extra directories where the modern dialect looks for unit sources, in the order given.
constexpr int MaxUnitPaths = 32;
extern String255 UnitPaths[MaxUnitPaths];
extern uint8_t UnitPathCount;

// Puts the factory defaults into Settings and empties the run-state values.
void SetDefaultSettings();
