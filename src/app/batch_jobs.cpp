/*
 * Turns a parsed command line into listing jobs, checks each against its inputs and the streams,
 * and runs it. PlanJobs settles which names are inputs and which is the output, ChooseFormat picks
 * a format, and CheckJob refuses a job that cannot read its input or would write over one.
 * CheckOutputIsNoDataFile must wait until the settings and data files are loaded, and RunJob comes
 * last. StandardStreams::Hold has to precede them, because CheckJob relies on the closed flags it
 * sets. A status of 0 means go on; any other is the exit status, its message already given.
 */
#include "app/batch_jobs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/batch_messages.h"
#include "app/batch_names.h"
#include "listing/pdf_backend.h"
#include "listing/xref_index.h"
#include "platform/files.h"
#include "platform/run_error.h"
#include "platform/text_file.h"
#include "run/listing_run.h"
#include "settings/session.h"

namespace batch {

// Fills each closed standard descriptor with /dev/null. Otherwise the next file opened would get
// the free number, and text meant for standard output or error would land in it. The flags keep
// what can no longer be seen afterwards, since a held descriptor looks open.
void StandardStreams::Hold() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDIN_FILENO) StdinClosed = true;
    if (fd == STDOUT_FILENO) StdoutClosed = true;
    // open gives the lowest free number, so held is normally fd itself, the lower ones having been
    // filled already. The dup2 covers the case where a lower one stayed free.
    int held = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      close(held);
    }
  }
}

// The flag is tested first because a write to the held /dev/null would succeed. The flush brings
// out an error, such as a full disk, that buffering would hide until exit. An empty text serves to
// report a closed stream alone.
int StandardStreams::WriteStdout(const char* text) const {
  int err = 0;
  if (StdoutClosed) {
    err = EBADF;
  } else if (std::fputs(text, stdout) < 0 || std::fflush(stdout) != 0) {
    err = errno;
  }
  if (err == 0) return ExitOk;
  int code = RunErrorFromErrno(err, true);
  Complain("cannot write standard output: " + std::string(ErrorWords(code)) + " (error " +
           std::to_string(code) + ")");
  return code;
}

// Gives one job for all inputs, or one for each input with --each. "A.PAS B.INC OUT" makes two
// inputs and the output OUT; "A.PAS OUT B.INC" is refused at OUT, which is neither a source nor
// last. An output found by position is stored in cl as if -o had given it.
int PlanJobs(CommandLine& cl, std::vector<Job>& jobs) {
  if (cl.Names.empty()) return UsageError("no input file named");
  // The first name is an input; a later one too when it has a source's extension (or after
  // -o); the last one without is the output; one in between without is a mistake.
  std::vector<std::string> typed{cl.Names[0]};
  for (std::size_t i = 1; i < cl.Names.size(); ++i) {
    const std::string& name = cl.Names[i];
    if (cl.HaveOutput || HasSourceExtension(name)) {
      typed.push_back(name);
    } else if (i + 1 == cl.Names.size()) {
      if (cl.Each)
        return UsageError("--each names each listing itself: no output name (" + Printable(name) +
                          ")");
      cl.Output = name;
      cl.HaveOutput = true;
    } else {
      return UsageError(Printable(name) +
                        " is not a Pascal source (.PAS, .PP, .P, .INC, .LPR, .DPR), and only "
                        "the last name can be the output: name the output with -o");
    }
  }
  if (cl.Each && cl.HaveOutput) return UsageError("--each and --output cannot both be given");
  std::vector<std::string> inputs;
  // inputs stays in step with typed, index for index: later checks and messages pair the two.
  for (const std::string& name : typed) {
    if (IsStreamName(name, STDIN_FILENO)) {
      // Since standard input is always alone, the tests for it need look only at element 0.
      if (typed.size() > 1) return UsageError("standard input can only be listed alone");
      inputs.emplace_back(StdinTitle);
      continue;
    }
    inputs.push_back(NormalisedName(name, ".PAS"));
    if (!AcceptableName(inputs.back())) return ExitUsage;
  }
  // Both forms are compared, as the title by itself could also be the name of a file.
  const bool fromStdin = inputs[0] == StdinTitle && IsStreamName(typed[0], STDIN_FILENO);
  std::string output;
  if (cl.HaveOutput && IsStreamName(cl.Output, STDOUT_FILENO)) {
    output = StdoutName;
  } else if (cl.HaveOutput) {
    // A device or FIFO takes the listing under its own name ("/dev/lp0" must not become a new
    // file "/dev/lp0.lst").
    const bool device = IsDeviceName(cl.Output);
    output = NormalisedName(cl.Output, device ? "" : ".LST");
    if (!AcceptableName(output)) return ExitUsage;
    if (!device && HasSourceExtension(output)) {
      Complain(Printable(output) + " has the extension of a Pascal source; the listing is " +
               "not written under it (name another output)");
      return ExitUsage;
    }
    if (!device && LeadsToSource(output, "listing")) return ExitUsage;
  } else if (!cl.Each) {
    output = fromStdin ? std::string(StdoutName) : DefaultOutputName(inputs[0]);
  }
  if (cl.Each) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      const std::string alone = fromStdin ? std::string(StdoutName) : DefaultOutputName(inputs[i]);
      // Two inputs of one name but the extension (X.PAS, X.INC) would have one listing, the
      // later one written over the earlier.
      for (const Job& earlier : jobs) {
        // Write targets are compared, not the names as spelled.
        if (alone != StdoutName && WriteTarget(earlier.Output) == WriteTarget(alone))
          return UsageError("--each would list " + Printable(earlier.Typed[0]) + " and " +
                            Printable(typed[i]) + " both in " + Printable(alone) +
                            ": list them in two runs");
      }
      jobs.push_back(Job{{inputs[i]}, {typed[i]}, alone});
    }
  } else {
    jobs.push_back(Job{inputs, typed, output});
  }
  return 0;
}

int CheckJob(const Job& job, const std::vector<Job>& all, const StandardStreams& streams) {
  const bool fromStdin = job.Inputs[0] == StdinTitle && IsStreamName(job.Typed[0], STDIN_FILENO);
  if (fromStdin && streams.StdinClosed) {
    Complain("cannot read standard input: file not open");
    return ExitCannotRead;
  }
  // Standard input has a title and no file to examine, so the loop is skipped for it.
  for (std::size_t i = 0; i < job.Inputs.size() && !fromStdin; ++i) {
    if (std::string problem = InputProblem(job.Typed[i], job.Inputs[i]); !problem.empty()) {
      Complain(problem);
      return ExitCannotRead;
    }
  }
  const std::string& output = job.Output;
  if (output == StdoutName) {
    if (streams.StdoutClosed) return streams.WriteStdout("");
    for (const std::string& input : job.Inputs) {
      // A shell redirection can join standard output to an input without the name appearing among
      // the arguments, so the open descriptor is compared with the file.
      if (!fromStdin && DescriptorIsFile(STDOUT_FILENO, input)) {
        Complain("standard output is the input file " + Printable(input) +
                 "; the listing is not written over it.");
        return ExitUsage;
      }
    }
    return 0;
  }
  // The same clash the other way round: input redirected from the very file named as output.
  if (fromStdin && DescriptorIsFile(STDIN_FILENO, output)) {
    Complain("standard input is the output file " + Printable(output) +
             "; it is not written over.");
    return ExitUsage;
  }
  // With --each, no listing may take the place of any input of the command line.
  for (const Job& other : all) {
    for (const std::string& input : other.Inputs) {
      if (input != StdinTitle && OutputIsSource(output, input)) {
        Complain(Printable(OnDisk(output)) + " is the input file " + Printable(OnDisk(input)) +
                 "; the listing is not written over it.");
        return ExitUsage;
      }
    }
  }
  return 0;
}

// Needs Options().OutputFormat set for this job beforehand. An output that does not exist yet
// resolves to nothing and passes.
int CheckOutputIsNoDataFile(const std::string& output) {
  if (output == StdoutName) return 0;
  struct stat st;
  const std::string path = ResolveExisting(output);
  // Device and inode identify the file, so a link or another spelling of its name is caught too.
  bool read = !path.empty() && stat(path.c_str(), &st) == 0 && WasReadByRun(st.st_dev, st.st_ino);
  if (!read && Options().OutputFormat == FormatPdf) {
    std::string regular, bold, problem;
    // When the fonts are not found there is nothing to compare, and the problem text is not
    // reported here.
    if (FindPdfFonts(regular, bold, problem))
      read = SameFile(output, regular) || SameFile(output, bold);
  }
  if (!read) return 0;
  Complain(Printable(OnDisk(output)) +
           " is one of the files the run reads (settings, data or fonts); " +
           "the listing is not written over it.");
  return ExitUsage;
}

// An explicit --format wins over the output's name, and standard output without one gets text. A
// negative cl.Format means the option was not given.
bool ChooseFormat(const CommandLine& cl, const std::string& output, uint8_t& format) {
  format = FormatText;
  if (cl.Format >= 0) {
    format = static_cast<uint8_t>(cl.Format);
  } else if (output != StdoutName) {
    format = OutputFormatForName(output);
  }
  if (!FormatBuilt(format)) {
    const std::string name = format == FormatPdf ? "pdf" : "html";
    if (cl.Format >= 0) {
      Complain("the " + name + " format is not built into this tz-olm yet");
    } else {
      Complain(output + " asks for the " + name + " format, which is not built into this " +
               "tz-olm yet (--format=text writes a text listing under that name)");
    }
    return false;
  }
  // A page comes with a folder of parts beside it when it is long: it needs a name.
  if (format == FormatHtml && output == StdoutName) {
    Complain("the html format is written to a file, not to standard output (name one with -o)");
    return false;
  }
  return true;
}

int RunJob(const CommandLine& cl, const Job& job, uint8_t format, BatchReporter& reporter) {
  // Set again for each job, because the checks over all jobs leave the last job's format here.
  Options().OutputFormat = format;
  const std::string& output = job.Output;
  const bool fromStdin = job.Inputs[0] == StdinTitle && IsStreamName(job.Typed[0], STDIN_FILENO);
  SetStandardStreamNames(fromStdin ? StdinTitle : std::string_view(),
                         output == StdoutName ? StdoutName : std::string_view());
  const bool onTerminal = !cl.Quiet && isatty(STDERR_FILENO) == 1;
  // A listing that goes to the terminal itself would be broken up by the progress line.
  reporter.StartRun(output, job.Inputs[0],
                    onTerminal && !(output == StdoutName && isatty(STDOUT_FILENO) == 1));
  const bool listed = ListingRun(job.Inputs, output);
  reporter.EndRun();
  if (!listed) {
    Complain(Printable(OnDisk(output)) +
             " is a source file of the run; it is left as it was, and no listing is " + "written.");
    return ExitUsage;
  }
  if (onTerminal) {
    const int32_t lines = ListedLineCount();
    // The file as it is named on the disk (the run's names are in capitals).
    std::string written = output == StdoutName ? std::string() : ResolveExisting(output);
    std::string summary = (written.empty() ? Shown(output) : written) + ": " +
                          std::to_string(lines) + (lines == 1 ? " line" : " lines");
    // Pages are counted in the summary only when the settings break the listing into them.
    if (Settings().PageBreaksHeaders) {
      const uint32_t pages = ListedPageCount();
      summary += ", " + std::to_string(pages) + (pages == 1 ? " page" : " pages");
    }
    Complain(summary);
  }
  // Losses are reported even with --quiet. The listing is already written by then; only the status
  // tells a caller that it is incomplete.
  if (std::string lost = XrefLossText(RunIndex().Losses()); !lost.empty()) {
    Complain(lost);
    return ExitDataDropped;
  }
  return ExitOk;
}

}  // namespace batch
