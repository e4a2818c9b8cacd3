#include "form/prompts.h"

#include "platform/files.h"
#include "platform/keys.h"
#include "screen/windows.h"
#include "settings/session.h"
#include "text/char_class.h"
#include "text/strings.h"
#include "ui/basics.h"

static constexpr uint16_t LabelAttr = 0x1E;
static constexpr uint16_t TextAttr = 0x1F;
// Interior width of the full-screen main window: answers never run past its right edge.
static constexpr uint8_t MainInnerWidth = 78;

static void WriteLabel(uint8_t row, uint8_t col, std::string_view label) {
  SetWindowTextAttr(LabelAttr);
  WriteAt(row, col, label);
  SetWindowTextAttr(TextAttr);
}

static void WriteMessage(uint8_t row, std::string_view name, std::string_view tail) {
  String255 message(name);
  message.Append(tail);
  WriteAt(row, 3, message.View());
}

// Capitals, and the default extension when the name holds no full stop anywhere.
static void NormaliseName(String255& name, std::string_view extension) {
  UpperCaseStr(name);
  if (FindCharFrom(name.View(), '.', 1) == 0) name.Append(extension);
}

// A typed line with echo at (row, col), ended by Enter; Backspace erases the last character.
// Only what fits up to the window's right edge is taken. Gives the first character, or the
// line end itself for an empty line; Esc ends the line as a no.
static char ReadAnswerLine(uint8_t row, uint8_t col) {
  uint8_t room = col <= MainInnerWidth ? static_cast<uint8_t>(MainInnerWidth - col + 1) : 0;
  ShortString<80> line;
  while (true) {
    SetWindowCursor(row, static_cast<uint8_t>(col + line.Length()));
    bool extended = false;
    uint8_t key = ReadKeyCodeEx(extended);
    if (extended) continue;
    if (key == KeyEnter) break;
    if (key == KeyBackspace) {
      if (line.Empty()) continue;
      line.SetLength(line.Length() - 1);
      WriteAt(row, static_cast<uint8_t>(col + line.Length()), " ");
    } else if (key == KeyEsc) {
      return static_cast<char>(KeyEsc);  // no answer: the name is asked for again
    } else if (key >= 0x20) {
      if (line.Length() >= room) {
        BeepDropping([](uint8_t k, bool ext) { return ext || k >= 0x20; });
        continue;
      }
      char c = static_cast<char>(key);
      WriteAt(row, static_cast<uint8_t>(col + line.Length()), std::string_view(&c, 1));
      line.Append(c);
    }
  }
  return line.Empty() ? '\r' : line[0];
}

std::string_view TextAfterFirst(std::string_view text, std::string_view sep) {
  std::size_t at = text.find(sep);
  if (sep.empty() || at == std::string_view::npos) return {};
  return text.substr(at + sep.size());
}

std::string_view TextBeforeFirst(std::string_view text, std::string_view sep) {
  std::size_t at = text.find(sep);
  if (sep.empty() || at == std::string_view::npos) return text;
  return text.substr(0, at);
}

bool IsValidFileName(std::string_view name) {
  // Drive and directories are not judged: only what follows the last separator.
  while (name.find(':') != std::string_view::npos) name = TextAfterFirst(name, ":");
  while (name.find('\\') != std::string_view::npos) name = TextAfterFirst(name, "\\");
  while (name.find('/') != std::string_view::npos) name = TextAfterFirst(name, "/");
  if (name.empty() || name.size() > 255) return false;
  std::string_view base = TextBeforeFirst(name, ".");
  std::string_view extension = TextAfterFirst(name, ".");
  if (base.empty()) return false;
  for (char c : base)
    if (!IsFileNameChar(c)) return false;
  for (char c : extension)
    if (!IsFileNameChar(c)) return false;
  return true;
}

bool EditLine(uint8_t row, uint8_t col, uint8_t width, String255& text) {
  String255 buffer;
  bool done = false;
  bool accepted = false;
  // The keys that would do nothing but beep again (or nothing at all) in the field as it is.
  auto wouldBeep = [&](uint8_t key, bool extended) {
    if (extended) return true;
    if (key == KeyEsc || key == KeyEnter) return false;
    return key == KeyBackspace ? buffer.Empty() : buffer.Length() >= width;
  };
  while (!done) {
    SetWindowCursor(row, static_cast<uint8_t>(col + buffer.Length()));
    bool extended = false;
    uint8_t key = ReadKeyCodeEx(extended);
    if (extended) {
      // Cursor and function keys have no meaning here.
    } else if (key == KeyEsc) {
      done = true;
    } else if (key == KeyBackspace) {
      if (buffer.Empty())
        BeepDropping(wouldBeep);
      else
        buffer.SetLength(buffer.Length() - 1);
    } else if (key == KeyEnter) {
      text = buffer;
      done = accepted = true;
    } else if (buffer.Length() >= width) {
      BeepDropping(wouldBeep);  // the field is full: the text must stay inside it
    } else {
      buffer.Append(static_cast<char>(key));
    }
    ClearToLineEnd(row, col, WindowTextAttr());
    WriteAt(row, col, buffer.View());
  }
  return accepted;
}

bool PromptInputFile(String255& name) {
  String255 typed;
  while (true) {
    WriteLabel(2, 3, "Enter name of input file : ");
    if (!EditLine(2, 30, FileFieldWidth, typed)) {
      ClearWindowLine(3);
      return false;
    }
    NormaliseName(typed, ".PAS");
    if (!IsValidFileName(typed.View())) {
      WriteMessage(3, typed.View(), " is an invalid file name.  Try again. ");
      continue;
    }
    if (!FileExists(typed.View())) {
      WriteMessage(3, typed.View(), " not found. Try again. ");
      continue;
    }
    break;
  }
  name = typed;
  ClearWindowLine(2);
  WriteLabel(2, 3, "Input File is  : ");
  WriteAt(2, 21, name.View());
  ClearWindowLine(3);
  return true;
}

bool PromptOutputFile(String255& name, std::string_view inputFileName) {
  String255 typed;
  while (true) {
    WriteLabel(3, 3, "Enter name of output file : ");
    if (!EditLine(3, 31, FileFieldWidth, typed)) {
      ClearWindowLine(4);
      return false;
    }
    NormaliseName(typed, ".LST");
    if (!IsValidFileName(typed.View())) {
      WriteMessage(4, typed.View(), " is an invalid file name.  Try again.");
      continue;
    }
    if (!inputFileName.empty() && OutputIsSource(typed.View(), inputFileName)) {
      WriteMessage(4, typed.View(), " is the input file.  Try again.");
      continue;
    }
    if (FileExists(typed.View())) {
      WriteMessage(3, typed.View(), " already exists. Overwrite? (Y/N) : ");
      char answer = ReadAnswerLine(3, static_cast<uint8_t>(39 + typed.Length()));
      ClearWindowLine(3);
      if (UpCase(answer) != 'Y') continue;
    }
    break;
  }
  name = typed;
  // The name's extension chooses the format (a format this build lacks gives the text listing).
  const uint8_t format = OutputFormatForName(name.View());
  Options().OutputFormat = FormatBuilt(format) ? format : static_cast<uint8_t>(FormatText);
  ClearWindowLine(3);
  WriteLabel(3, 3, "Output File is : ");
  WriteAt(3, 21, name.View());
  ClearWindowLine(4);
  return true;
}
