/*
 * Repeats one full-screen pass (prompts, options form, listing) until the user stops.
 * InteractiveMain starts the terminal, StartUp prepares screen, settings and printer table once,
 * and Run then calls Pass until it returns false. A form left with End is saved, listed and
 * followed by the question; any other way out sets aborted_, which InteractiveMain reads once the
 * terminal has been stopped.
 */
#include "app/main_loop.h"

#include <cstdio>
#include <string>

#include "form/options_form.h"
#include "form/prompts.h"
#include "listing/xref_index.h"
#include "platform/files.h"
#include "platform/keys.h"
#include "platform/terminal.h"
#include "run/listing_run.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "settings/settings_file.h"
#include "ui/basics.h"
#include "words/reserved_words.h"

static constexpr uint8_t MainWindowId = 26;
static constexpr char AbortMessage[] = "Escape Pressed - Program Aborting";

// Both arrow pairs are code page 437 characters: left, right, then up, down.
static constexpr char Legend[] = " \x1B\x1A Prev/Next Option Value \x18\x19 Prev/Next Option ";
// An \x escape takes in every hex digit that follows it, so an edit that puts one right after an
// arrow shortens the text. The count, without the closing zero, catches that.
static_assert(sizeof(Legend) - 1 == 47);

void StartUp() {
  DetectVideo();
  RestoreCursorShape();
  SetDefaultSettings();
  RunIndex().Reset();
  ShowTitleScreen();
  // Set before the loads below, which read the program directory's files.
  Options().ProgramDir = ExecutableDir();
  InitWindows(7, true);
  LoadSettings();
  ResetPrinterTable();
  LoadPrinterDefinitions();
}

void OpenMainWindow() {
  OpenWindow(1, 1, 25, 80, 0x1F, 0x1E, 3, MainWindowId);
  WriteWindowTitle(4, 8, 0x1D, " TZ-OLM  2.1 ");
  WriteWindowTitle(4, 9, 0x1F, " [End] Execute TZ-Olm [Esc] Exit TZ-Olm ");
  WriteWindowTitle(5, 11, 0x1F, Legend);
}

// Reserved words cannot be both lower case and capitals: say so and do neither.
static void SettleCaseConflict() {
  if (!(Settings().Capitalize && Settings().LowerCase)) return;
  Beep();
  WriteCentred(10, "Both Capitalize and Lower Case are True");
  WriteCentred(12, "Neither Will Be Done");
  Pause(250);
  Settings().Capitalize = false;
  Settings().LowerCase = false;
}

static bool AskRunAgain() {
  SetWindowOptions(WinNoCursor | WinExplode | WinShadowLeft);
  OpenWindow(8, 20, 5, 40, 0x1F, 0x1E, 3, MainWindowId);
  WriteCentred(2, "Run TZ-Olm Again? [y,N]");
  bool extended = false;
  uint8_t key = ReadKeyCodeEx(extended);
  bool again = !extended && (key == 'y' || key == 'Y');
  CloseWindow();
  // Without this the main window of the next pass would open with this box's options.
  SetWindowOptions(0);
  return again;
}

bool MainLoop::Pass() {
  OpenMainWindow();
  // Still Esc when a prompt is given up, so that case leaves the same way as Esc in the form.
  uint8_t lastKey = KeyEsc;
  if (PromptInputFile(inputFileName_) && PromptOutputFile(outputFileName_, inputFileName_.View())) {
    SetCursorHidden(0x2000);
    DrawOptionsForm();
    lastKey = RunFieldLoop();
  }
  if (lastKey == KeyEnd) {
    ClearWindow();
    // Settled before the save and the run, so the file and the listing both see the two flags off.
    SettleCaseConflict();
    SaveSettings();
    CloseWindow();
    SelectPrinterCodes();
    ActiveSession().LoadWords();
    ListingRun(inputFileName_.View(), outputFileName_.View());
    // A listing that had to leave data out says so: memory ran out.
    if (std::string lost = XrefLossText(RunIndex().Losses()); !lost.empty()) {
      Beep();
      MessageBox(lost.substr(0, 66));
    }
    return AskRunAgain();
  }
  ClearWindow();
  WriteCentred(12, AbortMessage);
  CloseWindow();
  aborted_ = true;
  return false;
}

void MainLoop::Run() {
  aborted_ = false;
  while (Pass()) {
  }
}

int InteractiveMain(int /*argc*/, char** /*argv*/) {
  std::string refusal = StartTerminal();
  if (!refusal.empty()) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return 1;
  }
  StartUp();
  MainLoop loop;
  loop.Run();
  StopTerminal();
  // The window that said so is gone with the screen; leave the reason on the terminal.
  if (loop.Aborted()) std::printf("%s\n", AbortMessage);
  return 0;
}
