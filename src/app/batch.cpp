#include "app/batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/batch_jobs.h"
#include "app/batch_messages.h"
#include "app/batch_names.h"
#include "app/command_line.h"
#include "platform/files.h"
#include "platform/run_error.h"
#include "run/listing_run.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "settings/settings_file.h"
#include "words/reserved_words.h"

using namespace batch;

namespace {

void StartBatch(std::string_view programDir) {
  DetectVideo();
  RestoreCursorShape();
  InitWindows(7, true);
  SetDefaultSettings();
  Options().ProgramDir = programDir;
}

void LoadDataFiles() {
  ResetPrinterTable();
  LoadPrinterDefinitions();
  SelectPrinterCodes();
  ActiveSession().LoadWords();
}

// The settings file of --settings: one that is missing or cannot be read is an error (status
// the error's number), except that --save-settings may make a new one.
int LoadNamedSettings(const CommandLine& cl) {
  const std::string& path = cl.SettingsFile;
  struct stat st;
  int err = 0;
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    if (err == ENOENT && cl.SaveSettings) return 0;
  } else if (!S_ISREG(st.st_mode)) {
    err = EISDIR;
  } else if (access(path.c_str(), R_OK) != 0) {
    err = errno;
  }
  if (err != 0) {
    int code = RunErrorFromErrno(err, false);
    Complain("cannot read the settings file " + path + ": " + ErrorWords(code) + " (error " +
             std::to_string(code) + ")");
    return code;
  }
  LoadSettingsFrom(path);
  return 0;
}

int SaveTheSettings(const CommandLine& cl) {
  if (!cl.HaveSettingsFile) {
    SaveSettings();  // reports its own failure
    return ExitOk;
  }
  if (!SaveSettingsTo(cl.SettingsFile)) {
    RunTimeError(RunErrorFromErrno(errno, true), "SaveSettings, " + cl.SettingsFile);
  }
  return ExitOk;
}

}  // namespace

void PrepareBatchListing(std::string_view programDir) {
  StartBatch(programDir);
  LoadSettings();
  // Lower Case is never kept in the settings file, so the two case options cannot clash here.
  LoadDataFiles();
}

int BatchMain(int argc, char** argv, std::string_view programDir) {
  StandardStreams streams;
  streams.Hold();
  CommandLine cl;
  if (int status = ParseCommandLine(argc, argv, cl); status != 0) return status;
  if (cl.Help) return streams.WriteStdout(Usage);
  if (cl.Version) return streams.WriteStdout(Version);
  if (cl.Dialect >= 0 && !DialectBuilt(static_cast<uint8_t>(cl.Dialect))) {
    Complain("the modern dialect is not built into this tz-olm yet");
    return ExitUsage;
  }

  std::vector<Job> jobs;
  std::vector<uint8_t> formats;
  if (cl.SaveSettings) {
    if (!cl.Names.empty() || cl.HaveOutput || cl.Each) {
      return UsageError("--save-settings takes no file names");
    }
    if (cl.HaveSettingsFile && HasSourceExtension(cl.SettingsFile)) {
      Complain(Printable(cl.SettingsFile) + " has the extension of a Pascal source; the " +
               "settings are not written under it");
      return ExitUsage;
    }
    if (cl.HaveSettingsFile && LeadsToSource(cl.SettingsFile, "settings")) return ExitUsage;
  } else {
    if (int status = PlanJobs(cl, jobs); status != 0) return status;
    for (const Job& job : jobs) {
      formats.push_back(FormatText);
      if (!ChooseFormat(cl, job.Output, formats.back())) return ExitUsage;
    }
    for (const Job& job : jobs)
      if (int status = CheckJob(job, jobs, streams); status != 0) return status;
  }

  // The box lines and the run-time error reports are the reporter's until the batch ends.
  BatchReporter reporter;
  reporter.Hook();
  SetRunMessageReasons(true);
  SetRunMessagePlaces(true);
  if (SourceDateEpochInvalid()) {
    Complain("SOURCE_DATE_EPOCH is not a number of seconds; today's date is used");
  }
  StartBatch(programDir.empty() ? ExecutableDir() : std::string(programDir));
  if (cl.HaveSettingsFile) {
    reporter.SetSettingsFile(cl.SettingsFile);
    if (int status = LoadNamedSettings(cl); status != 0) return status;
  } else {
    LoadSettings();
  }
  ApplyOverrides(cl);
  if (!DialectBuilt(Settings().Dialect)) {
    Complain(
        "the settings file asks for the modern dialect, which is not built into this "
        "tz-olm yet");
    return ExitUsage;
  }
  if (cl.SaveSettings) {
    ResetPrinterTable();
    LoadPrinterDefinitions();  // the user printer's name is kept in the file
    return SaveTheSettings(cl);
  }
  LoadDataFiles();
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Options().OutputFormat = formats[i];
    if (int status = CheckOutputIsNoDataFile(jobs[i].Output); status != 0) return status;
  }

  // With --each, every input is listed; the status is the first that is not 0.
  int status = ExitOk;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const int ended = RunJob(cl, jobs[i], formats[i], reporter);
    if (status == ExitOk) status = ended;
  }
  return status;
}
