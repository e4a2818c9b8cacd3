// The jobs of the batch entry: the listings the command line's names ask for, each checked
// before anything is read or written, and each made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"

namespace batch {

class BatchReporter;

// One listing of the run: its inputs as the run names them (and as they were typed) and its
// output.
struct Job {
  std::vector<std::string> Inputs;
  std::vector<std::string> Typed;
  std::string Output;
};

// The standard streams as the program found them. A standard stream that is closed would be
// taken by the next file opened: Hold puts /dev/null in its place, and remembers a closed one.
struct StandardStreams {
  bool StdinClosed = false;
  bool StdoutClosed = false;

  void Hold();
  // Writes text to standard output; the status to end with (a closed or full one is an error).
  int WriteStdout(const char* text) const;
};

// The jobs of the command line's names: one listing of all the inputs, or with --each one for
// each. 0, or the status to end with after the message it gave.
int PlanJobs(CommandLine& cl, std::vector<Job>& jobs);

// Refuses what a job must not do before anything is read or written: an input that cannot be
// read (status 1), an output that is one of the run's inputs (2).
int CheckJob(const Job& job, const std::vector<Job>& all, const StandardStreams& streams);

// An output that is one of the files the run has read by now (the settings file, the reserved
// words, the printer file) or will read (a PDF's fonts): status 2, nothing written.
int CheckOutputIsNoDataFile(const std::string& output);

// The format of a job's output; false after the message when it cannot be made.
bool ChooseFormat(const CommandLine& cl, const std::string& output, uint8_t& format);

// Makes the listing of one job (the settings and data files loaded); the status it ends with.
int RunJob(const CommandLine& cl, const Job& job, uint8_t format, BatchReporter& reporter);

}  // namespace batch
