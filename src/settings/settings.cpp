#include "settings/settings.h"

#include "platform/cache_line.h"
#include "text/char_class.h"

// Each on cache lines of its own, apart from anything a run writes.
// Global: the settings record, set before a run and read on every thread during it.
alignas(CacheLine) SettingsRecord Settings;
// Global: the run's other options, set before a run and read on every thread during it.
alignas(CacheLine) RunOptions Options;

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
  Options.BoldOn.Clear();
  Options.BoldOff.Clear();
  Options.UnderlineOn.Clear();
  Options.UnderlineOff.Clear();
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
