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
extern PrinterCodes PrinterTable[5];

// Puts the built-in entries and the empty user entry back (start-up and tests).
void ResetPrinterTable();
void LoadPrinterDefinitions();
void LoadPrinterDefinitionsFrom(std::string_view path);
void ExpandCodeNotation(ShortString<50>& value);
void SelectPrinterCodes();
