// The interactive program: title screen, prompts, options form, run, and "run again".
#pragma once

#include "text/short_string.h"

int InteractiveMain(int argc, char** argv);

// The pieces of InteractiveMain, for tests that drive them with scripted keys.
extern String255 InputFileName;
extern String255 OutputFileName;
// Screen, settings and the title screen, then the windows and the program directory's files.
void StartUp();
// The full-screen window of every pass, with its three frame titles.
void OpenMainWindow();
// One pass: the main window, both prompts, the form, then the run and its question. False
// when the program is to end (Esc, or any answer but Y).
bool MainLoopPass();
void MainLoop();
