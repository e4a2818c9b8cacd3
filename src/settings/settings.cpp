#include "settings/settings.h"

#include "platform/cache_line.h"
#include "text/char_class.h"

alignas(CacheLine) SettingsRecord Settings;
alignas(CacheLine) PrinterCode BoldOn;
alignas(CacheLine) PrinterCode BoldOff;
alignas(CacheLine) PrinterCode UnderlineOn;
alignas(CacheLine) PrinterCode UnderlineOff;
String255 ProgramDir;
alignas(CacheLine) int8_t SourceDepth = 0;
uint16_t XrefEntryCount = 0;
uint8_t OutputFormat = FormatText;
uint8_t PaperChoice = PaperSystem;
String255 PaperName;
DocumentLayout SheetChoice;
String255 UnitPaths[MaxUnitPaths];
uint8_t UnitPathCount = 0;

void SetDefaultSettings() {
  Settings.Cpi = 16;
  Settings.CharsPerLine = 132;
  Settings.LinesPerInch = 8;
  Settings.LinesPerPage = 66;
  Settings.TabSize = 5;
  Settings.LowerCase = false;
  Settings.Capitalize = true;
  Settings.Bold = false;
  Settings.Underline = false;
  Settings.PrinterModel = 2;
  Settings.ConnectBeginEnd = true;
  Settings.CodeIndentation = 5;
  Settings.IncludeFiles = true;
  Settings.UnitFiles = true;
  Settings.CrossReference = true;
  Settings.LineNumbers = true;
  Settings.IndentationNumbering = true;
  Settings.PageBreaksHeaders = true;
  Settings.Dialect = DialectClassic;
  BoldOn.Clear();
  BoldOff.Clear();
  UnderlineOn.Clear();
  UnderlineOff.Clear();
  SourceDepth = 0;
  XrefEntryCount = 0;
}

namespace {

bool EndsWithNoCase(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  name = name.substr(name.size() - ending.size());
  for (std::size_t i = 0; i < ending.size(); ++i) {
    if (UpCase(name[i]) != ending[i]) return false;
  }
  return true;
}

}  // namespace

uint8_t OutputFormatForName(std::string_view name) {
  if (EndsWithNoCase(name, ".PDF")) return FormatPdf;
  if (EndsWithNoCase(name, ".HTM") || EndsWithNoCase(name, ".HTML")) return FormatHtml;
  return FormatText;
}

bool FormatBuilt(uint8_t format) {
  return format == FormatText || format == FormatPdf || format == FormatHtml;
}

bool DialectBuilt(uint8_t dialect) { return dialect == DialectClassic || dialect == DialectModern; }
