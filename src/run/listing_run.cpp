#include "run/listing_run.h"

#include <cstring>

#include "listing/listing_writer.h"
#include "listing/xref.h"
#include "listing/xref_tables.h"
#include "platform/terminal.h"
#include "run/block_structure.h"
#include "run/include_directives.h"
#include "run/line_formatter.h"
#include "run/unit_queue.h"
#include "screen/windows.h"
#include "settings/settings.h"
#include "text/strings.h"
#include "ui/basics.h"

int32_t LineCounter = 1;
SourceEntry SourceStack[MaxSourceDepth + 1];

namespace {

constexpr uint8_t ProgressValueColumn = 22;
constexpr uint8_t ProgressInnerWidth = 48;

String255 MainName;
String255 CurrentName;

// A message box holds at most 66 characters; a long file name is cut so the box fits.
void ShowMessage(std::string_view text, std::string_view name) {
  ShortString<66> message(text);
  message.Append(name);
  MessageBox(message.View());
}

void SendFileMarker(std::string_view name) {
  if (!Settings.PageBreaksHeaders) return;
  String255 marker("{.FILE ");
  marker.Append(name);
  marker.Append('}');
  QueueListingLine(marker.View());
}

void SendPageMarker() {
  if (Settings.PageBreaksHeaders) QueueListingLine("{.PAGE}");
}

// The file name that stands in the progress window's third row, while ShownNameValid.
String255 ShownName;
bool ShownNameValid = false;

void OpenProgressWindow() {
  SetWindowOptions(WinNoCursor);
  OpenWindow(7, 15, 6, 50, 0x1F, 0x1F, 3, 26);
  WindowTextAttr = 0x1E;
  WriteAt(2, 3, "Formatting Line  :");
  WriteAt(3, 3, "In File          :");
  WindowTextAttr = 0x1F;
  ShownNameValid = false;
}

void ShowProgress(std::string_view fileName) {
  char digits[11];
  WriteAt(2, ProgressValueColumn, std::string_view(digits, FormatLong(digits, LineCounter)));
  std::string_view name = fileName.substr(0, ProgressInnerWidth - ProgressValueColumn + 1);
  if (ShownNameValid && name == ShownName.View()) {
    // The row already holds this name: only the write position is left where writing it
    // would leave it.
    WriteAt(3, static_cast<uint8_t>(ProgressValueColumn + name.size()), "");
  } else {
    ClearToLineEnd(3, ProgressValueColumn, WindowTextAttr);
    WriteAt(3, ProgressValueColumn, name);
    ShownName.Assign(name);
    ShownNameValid = true;
  }
  PresentIfDue();
}

void CloseProgressWindow() {
  ClearWindow();
  WriteCentred(2, "Completed.");
  WriteWindowTitle(5, 11, WindowFrameAttr, " Press Any Key ");
  ReadKeyCode();  // consumes an extended key whole
  CloseWindow();
}

// Opens CurrentName as element 1 (the main file or a unit file).
bool OpenBaseFile() {
  SourceEntry& base = SourceStack[1];
  if (!OpenText(base.File, CurrentName.View())) {
    ShowMessage("Cannot open ", CurrentName.View());
    return false;
  }
  SourceDepth = 1;
  AddXrefEntry(XrefUnitFile, CurrentName.View(), "", LineCounter);
  base.Name = CurrentName;
  return true;
}

// True when the include file was opened and pushed.
bool FollowInclude(const String255& stripped) {
  if (SourceDepth >= MaxSourceDepth) {
    MessageBox("Too many nested include files");
    return false;
  }
  ExtractIncludeName(stripped, CurrentName);
  SourceEntry& entry = SourceStack[SourceDepth + 1];
  if (!OpenText(entry.File, CurrentName.View())) {
    ShowMessage("Include file not found: ", CurrentName.View());
    return false;
  }
  ++SourceDepth;
  AddXrefEntry(XrefIncludeFile, CurrentName.View(), "", LineCounter);
  entry.Name = CurrentName;
  SendFileMarker(CurrentName.View());
  return true;
}

// Lists the open base file and every include file it leads to, until the stack is empty.
void ListOpenFiles() {
  String255 line;
  String255 stripped;
  while (SourceDepth > 0) {
    SourceEntry& top = SourceStack[SourceDepth];
    while (ReadSourceLine(top.File, line)) {
      ShowProgress(top.Name.View());
      FormatLine(line, LineCounter, top.Name.View());
      // Stripping only removes text, so a line without a brace holds neither a dot command
      // nor an include directive.
      if (std::memchr(line.Data(), '{', line.Length()) == nullptr) {
        LineCounter = static_cast<int32_t>(static_cast<uint32_t>(LineCounter) + 1u);
        continue;
      }
      stripped = line;
      StripLine(stripped);
      if (FindStr(stripped, "{.") == 0)
        LineCounter = static_cast<int32_t>(static_cast<uint32_t>(LineCounter) + 1u);
      // The include file's lines come next; then this file goes on where it left off.
      if (Settings.IncludeFiles && FindStr(stripped, "{$I ") != 0 && FollowInclude(stripped))
        break;
    }
    if (&top != &SourceStack[SourceDepth]) continue;  // an include file was pushed
    CloseText(top.File);
    --SourceDepth;
    if (SourceDepth > 0) SendFileMarker(SourceStack[SourceDepth].Name.View());
  }
}

}  // namespace

bool ReadSourceLine(TextReader& file, String255& line) { return ReadTextLine(file, line); }

void ListingRun(std::string_view inputFileName, std::string_view outputFileName) {
  CurrentName = inputFileName;
  MainName = inputFileName;
  SourceDepth = 0;
  LineCounter = 1;
  ResetStructure();
  ResetUnitQueue();
  ResetXref();

  OpenListing(MainName.View(), outputFileName);
  OpenProgressWindow();

  bool haveFile = OpenBaseFile();
  while (true) {
    if (haveFile) ListOpenFiles();
    SendFileMarker(MainName.View());
    // A unit file that cannot be opened is skipped before its page is started.
    haveFile = false;
    while (!haveFile && NextUnit(CurrentName)) haveFile = OpenBaseFile();
    if (!haveFile) break;
    SendPageMarker();
    SendFileMarker(CurrentName.View());
  }
  SendPageMarker();

  if (Settings.CrossReference) {
    ClearWindow();
    WriteCentred(2, "Compiling Cross Reference");
    PrintIdentifierXref();
    PrintXrefTables();
  }
  CloseListing();
  CloseProgressWindow();
}
