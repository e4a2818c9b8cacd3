// The five printers: four built in, one read from tz-olm.pdf.
#pragma once

#include <string_view>

#include "settings/settings.h"

struct PrinterCodes {
  PrinterCode PrinterName;
  PrinterCode HighlightOnCode;
  PrinterCode HighlightOffCode;
  PrinterCode UnderlineOnCode;
  PrinterCode UnderlineOffCode;
  PrinterCode CompressedOnCode;
  PrinterCode Cpi10Code;
  PrinterCode Cpi12Code;
  PrinterCode Lpi6Code;
  PrinterCode Lpi8Code;
  PrinterCode ResetCode;
};

constexpr int UserPrinterIndex = 4;

// The five printers, by model number; the built-in ones and the empty user entry from the
// start.
struct PrinterList {
  PrinterCodes Models[UserPrinterIndex + 1];
  PrinterList();
  PrinterCodes& operator[](int model) { return Models[model]; }
  const PrinterCodes& operator[](int model) const { return Models[model]; }
};
// The program's table is its Session's (settings/session.h: PrinterTable()), filled from
// tz-olm.pdf before a run (its user printer) and read by the form, which names the models, and
// by SelectPrinterCodes.

// Puts the built-in entries and the empty user entry back (start-up and tests).
void ResetPrinterTable();
void LoadPrinterDefinitions();
void LoadPrinterDefinitionsFrom(std::string_view path);
void ExpandCodeNotation(ShortString<50>& value);
void SelectPrinterCodes();
