#include "settings/settings_file.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/files.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "text/strings.h"

namespace {

constexpr std::string_view FileName = "tz-olm.cfg";

// Line 9 for the four built-in printers; any other text means the user printer.
constexpr std::string_view PrinterLines[4] = {"HP LaserJet ", "Epson FX    ", "IBM Graphics",
                                              "None        "};

enum ItemKind : uint8_t { Number, YesNo, Printer, DialectLine };

struct CfgItem {
  ItemKind Kind;
  uint8_t SettingsRecord::*Byte;  // Number and Printer
  bool SettingsRecord::*Flag;     // YesNo
};

// The lines of the file, in order. LowerCase is deliberately absent. The 18th, the dialect, is
// written only for the modern one, so that a classic file keeps its 17 lines.
constexpr CfgItem Items[18] = {
    {Number, &SettingsRecord::Cpi, nullptr},
    {Number, &SettingsRecord::CharsPerLine, nullptr},
    {Number, &SettingsRecord::LinesPerInch, nullptr},
    {Number, &SettingsRecord::LinesPerPage, nullptr},
    {Number, &SettingsRecord::TabSize, nullptr},
    {YesNo, nullptr, &SettingsRecord::Capitalize},
    {YesNo, nullptr, &SettingsRecord::Bold},
    {YesNo, nullptr, &SettingsRecord::Underline},
    {Printer, &SettingsRecord::PrinterModel, nullptr},
    {YesNo, nullptr, &SettingsRecord::ConnectBeginEnd},
    {Number, &SettingsRecord::CodeIndentation, nullptr},
    {YesNo, nullptr, &SettingsRecord::CrossReference},
    {YesNo, nullptr, &SettingsRecord::LineNumbers},
    {YesNo, nullptr, &SettingsRecord::IndentationNumbering},
    {YesNo, nullptr, &SettingsRecord::PageBreaksHeaders},
    {YesNo, nullptr, &SettingsRecord::UnitFiles},
    {YesNo, nullptr, &SettingsRecord::IncludeFiles},
    {DialectLine, &SettingsRecord::Dialect, nullptr},
};

std::string_view BaseName(std::string_view path) {
  std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

[[noreturn]] void InvalidNumber(std::string_view path, int32_t line) {
  String255 place("LoadSettings, ");
  place.Append(BaseName(path));
  place.Append(" line ");
  place.Append(LongToStr(line).View());
  RunTimeError(ErrInvalidNumber, place.View());
}

// Converts a number text: optional sign, then decimal digits or '$' and hexadecimal digits.
// False when the text is not a whole number. inRange tells whether it lies in 0..255; the
// value saturates, so any number of digits is safe.
bool ConvertNumber(std::string_view text, uint8_t& value, bool& inRange) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return false;
  unsigned v = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned d;
    if (IsDigit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && IsHexDigit(c)) {
      d = static_cast<unsigned>(UpCase(c) - 'A' + 10);
    } else {
      return false;
    }
    v = v * base + d;
    if (v > 255) v = 256;  // out of range for good; keeps the sum small
  }
  inRange = v <= 255 && !(negative && v != 0);
  value = static_cast<uint8_t>(inRange ? v : 0);
  return true;
}

// One number item: blanks, control bytes and line ends are skipped, the bytes above 32 that
// follow are the number (its first 32 count), and the rest of its line is passed over. At the
// end of the text before any number the value is 0. False when the number does not fit a byte.
bool ReadNumber(TextReader& r, std::string_view path, uint8_t& value) {
  int c;
  while ((c = PeekByte(r)) >= 0 && c <= 32) GetByte(r);
  if (c < 0) {
    value = 0;
    return true;
  }
  int32_t line = r.LineNo;
  ShortString<32> text;
  while ((c = PeekByte(r)) > 32) {
    text.Append(static_cast<char>(GetByte(r)));
  }
  SkipLine(r);
  bool inRange = false;
  if (!ConvertNumber(text.View(), value, inRange)) InvalidNumber(path, line);
  return inRange;
}

void ReadItem(TextReader& r, std::string_view path, const CfgItem& item) {
  if (item.Kind == Printer) {
    ShortString<13> line;  // one more than the fixed texts, so a longer line never matches
    ReadTextLine(r, line);
    uint8_t model = UserPrinterIndex;
    for (uint8_t m = 0; m < 4; ++m) {
      if (line.View() == PrinterLines[m]) model = m;
    }
    Settings().*item.Byte = model;
    return;
  }
  uint8_t value = 0;
  if (!ReadNumber(r, path, value)) return;  // out of range: the field keeps its value
  if (item.Kind == Number) {
    Settings().*item.Byte = value;
  } else if (item.Kind == DialectLine) {
    Settings().*item.Byte = value == DialectModern ? DialectModern : DialectClassic;
  } else {
    Settings().*item.Flag = value == 1;
  }
}

// The user printer's name may hold any byte; a line end or Ctrl-Z in it would break the
// file's line structure on the next start, so those are written as blanks.
void AppendPrinterLine(String255& out) {
  uint8_t model = Settings().PrinterModel;
  if (model < 4) {
    out.Append(PrinterLines[model]);
    return;
  }
  const PrinterCode& name = PrinterTable()[UserPrinterIndex].PrinterName;
  if (name.Length() < 10) out.AppendFill(' ', 10 - name.Length());
  for (std::size_t i = 0; i < name.Length(); ++i) {
    char c = name[i];
    out.Append(c == '\r' || c == '\n' || c == '\x1a' ? ' ' : c);
  }
}

String255 SettingsText() {
  String255 out;
  for (const CfgItem& item : Items) {
    switch (item.Kind) {
      case Number:
        out.Append(LongToStr(Settings().*item.Byte).View());
        break;
      case YesNo:
        out.Append(Settings().*item.Flag ? '1' : '0');
        break;
      case Printer:
        AppendPrinterLine(out);
        break;
      case DialectLine:
        if (Settings().Dialect != DialectModern) return out;
        out.Append('1');
        break;
    }
    out.Append("\r\n");
  }
  return out;
}

// The directory of a file named Options().ProgramDir + name ("" stands for the current one).
std::string ProgramDirectory() {
  return Options().ProgramDir.Empty() ? std::string(".") : std::string(Options().ProgramDir.View());
}

// An installed program: its reserved-word list is not beside it but in ../share/tz-olm, where
// cmake --install puts it. Its directory is the system's (PREFIX/bin), so the settings are the
// user's; a program in its build directory or a folder of its own keeps them beside itself.
bool RunsInstalled() {
  if (Options().ProgramDir.Empty()) return false;
  const std::string dir(Options().ProgramDir.View());
  return !FileExists(dir + "tz-olm.rsv") && FileExists(dir + "../share/tz-olm/tz-olm.rsv");
}

}  // namespace

void LoadSettingsFrom(std::string_view path) {
  if (!FileExists(path)) return;
  TextReader r;
  if (!OpenText(r, path)) return;
  for (const CfgItem& item : Items) {
    if (TextEof(r)) break;
    ReadItem(r, path, item);
  }
  CloseText(r);
}

bool SaveSettingsTo(std::string_view path) {
  String255 text = SettingsText();
  return WriteFileAtomically(path, text.View());
}

// An installed program's file is the user's configuration directory's. Any other program's
// lives in Options().ProgramDir while that directory can be written; otherwise in the configuration
// directory. Loading reads the configuration directory's file only when Options().ProgramDir cannot
// be written and that file exists, else Options().ProgramDir's (which may be a shipped default).
void LoadSettings() {
  if (RunsInstalled()) {
    const std::string config = UserConfigDir();
    if (!config.empty()) LoadSettingsFrom(config + std::string(FileName));
    return;
  }
  std::string path = std::string(Options().ProgramDir.View()) + std::string(FileName);
  if (!IsWritableDirectory(ProgramDirectory())) {
    std::string config = UserConfigDir();
    if (!config.empty() && FileExists(config + std::string(FileName))) {
      path = config + std::string(FileName);
    }
  }
  LoadSettingsFrom(path);
}

void SaveSettings() {
  std::string path = std::string(Options().ProgramDir.View()) + std::string(FileName);
  bool ok;
  if (!RunsInstalled() && IsWritableDirectory(ProgramDirectory())) {
    ok = SaveSettingsTo(path);
  } else {
    std::string config = UserConfigDir();
    if (config.empty()) {
      errno = EACCES;
      ok = false;
    } else {
      path = config + std::string(FileName);
      ok = MakeDirectories(config) && SaveSettingsTo(path);
    }
  }
  if (!ok) {
    int err = errno;
    RunTimeError(RunErrorFromErrno(err, true), "SaveSettings, " + path);
  }
}
