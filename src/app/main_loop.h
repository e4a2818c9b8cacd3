// The interactive program: title screen, prompts, options form, run, and "run again".
#pragma once

int InteractiveMain(int argc, char** argv);
