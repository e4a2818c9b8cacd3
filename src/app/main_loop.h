// The interactive program: title screen, prompts, options form, run, and "run again".
#pragma once

#include "text/short_string.h"

int InteractiveMain(int argc, char** argv);

// The pieces of InteractiveMain, for tests that drive them with scripted keys.
// Screen, settings and the title screen, then the windows and the program directory's files.
void StartUp();
// The full-screen window of every pass, with its three frame titles.
void OpenMainWindow();

// The passes of the interactive program, with what they keep from one to the next: the names
// typed at the prompts (offered again at the next pass) and whether the user gave up.
class MainLoop {
 public:
  // One pass: the main window, both prompts, the form, then the run and its question. False
  // when the program is to end (Esc, or any answer but Y).
  bool Pass();
  // Passes until the program is to end.
  void Run();
  // The last pass ended with Esc: the message that said so is to be left on the terminal.
  bool Aborted() const { return aborted_; }
  const String255& InputFileName() const { return inputFileName_; }
  const String255& OutputFileName() const { return outputFileName_; }

 private:
  String255 inputFileName_;
  String255 outputFileName_;
  bool aborted_ = false;
};
