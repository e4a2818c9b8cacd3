/*
 * Puts the bound session back to factory settings and answers small questions about output names,
 * formats and dialects. The reset goes through Settings() and Options(), so a Session must be
 * bound first; the other functions depend on their arguments alone.
 */
#include "settings/settings.h"

#include "settings/session.h"
#include "text/char_class.h"

void SetDefaultSettings() {
  SettingsRecord& s = Settings();
  RunOptions& o = Options();
  s.Cpi = 16;
  s.CharsPerLine = 132;
  s.LinesPerInch = 8;
  s.LinesPerPage = 66;
  s.TabSize = 5;
  s.LowerCase = false;
  s.Capitalize = true;
  s.Bold = false;
  s.Underline = false;
  s.PrinterModel = 2;
  s.ConnectBeginEnd = true;
  s.CodeIndentation = 5;
  s.IncludeFiles = true;
  s.UnitFiles = true;
  s.CrossReference = true;
  s.LineNumbers = true;
  s.IndentationNumbering = true;
  s.PageBreaksHeaders = true;
  s.Dialect = DialectClassic;
  // Of the run's options just these four codes are reset; the program directory, format and paper
  // keep their values.
  o.BoldOn.Clear();
  o.BoldOff.Clear();
  o.UnderlineOn.Clear();
  o.UnderlineOff.Clear();
}

namespace {

// Folds the case of name alone, so ending has to be given in capitals.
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
