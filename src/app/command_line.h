// The batch entry's command line: its options as getopt_long reads them, the usage and version
// texts, and the options laid over the settings file's for one run.
#pragma once

#include <string>
#include <vector>

namespace batch {

extern const char Usage[];
extern const char Version[];

// What the command line asks for; -1 for a value it leaves to the settings file.
struct CommandLine {
  static constexpr int NumberCount = 6;  // the options that take a number
  static constexpr int FlagCount = 11;   // the yes/no options
  std::vector<std::string> Names;
  std::string Output;  // -o
  bool HaveOutput = false;
  int Numbers[NumberCount];
  int Flags[FlagCount];
  int Printer = -1;
  int Format = -1;
  int Dialect = -1;
  int Paper = -1;
  std::string PaperName;  // Paper is PaperNamed
  int Orientation = -1;
  int PagesPerSheet = -1;
  bool Color = false;
  bool Declarations = false;
  std::vector<std::string> UnitPaths;
  std::string SettingsFile;
  bool HaveSettingsFile = false;
  bool SaveSettings = false;
  bool Each = false;
  bool Quiet = false;
  bool Help = false;
  bool Version = false;
};

// Fills cl from argv; 0, or the status to end with after the message it gave.
int ParseCommandLine(int argc, char** argv, CommandLine& cl);

// The settings file's values, then the command line's, for this run.
void ApplyOverrides(const CommandLine& cl);

}  // namespace batch
