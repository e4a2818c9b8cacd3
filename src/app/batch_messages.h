// The batch entry's messages on standard error: its exit statuses, the names it gives the
// standard streams, one message at a time, and, while a listing runs, the reporter that owns the
// progress line and says a run-time error in the batch entry's words.
#pragma once

#include <string>
#include <string_view>

namespace batch {

constexpr int ExitOk = 0;
constexpr int ExitCannotRead = 1;
constexpr int ExitUsage = 2;
// The listing was made, but memory ran out and the cross reference lacks some of its data.
constexpr int ExitDataDropped = 8;

// The names the run uses for the standard streams: the title of a listing of standard input,
// and an output name no typed name can become (a typed "-" would be "-.LST").
constexpr std::string_view StdinTitle = "STDIN";
constexpr std::string_view StdoutName = "-";

// A message as the terminal is to show it: a control character that came with a name the run
// met (a NUL, an escape, a carriage return in an include name) shows as '?', so that the message
// is whole, ends its line and sets no mode of the terminal. The message's own line ends stay.
std::string PrintableMessage(std::string_view text);

// One message "tz-olm: TEXT", in one write so that nothing comes between its pieces. Outside a
// listing run, where no progress line stands; during one the reporter's Say clears it first.
void Complain(std::string_view text);
// A usage error's message with the hint to --help; the status to end with.
int UsageError(std::string_view text);

// An output name as a message shows it ("standard output" for StdoutName).
std::string Shown(std::string_view name);
// A run-time error's number in words: "file not found".
const char* ErrorWords(int code);
bool StartsWith(std::string_view text, std::string_view start);

// The messages of the batch entry's runs. Once Hook is called, and for as long as it lives, it
// takes the lines a box would show and the run-time error reports; while a listing of a terminal
// run goes on, it shows the progress line (once the run has taken half a second, then four times
// a second) and clears it before any other message.
class BatchReporter {
 public:
  BatchReporter() = default;
  BatchReporter(const BatchReporter&) = delete;
  BatchReporter& operator=(const BatchReporter&) = delete;
  ~BatchReporter();

  void Hook();
  // The file of --settings as given: a report of a line of it names it so.
  void SetSettingsFile(std::string name) { givenSettingsFile_ = std::move(name); }
  // A run to output begins; with progress, its line is titled title.
  void StartRun(std::string_view output, std::string_view title, bool progress);
  // The run ended: the progress line goes, and no more is shown.
  void EndRun();
  // A message, the progress line cleared first.
  void Say(std::string_view text);

 private:
  void ClearProgress();
  void ShowProgress();
  std::string FailedAction(int code, std::string_view place) const;
  void ReportRunError(int code, std::string_view place);

  std::string outputName_;         // the run's output, as the run names it
  std::string givenSettingsFile_;  // the file of --settings, as given
  std::string progressTitle_;
  bool progressShown_ = false;  // the progress line stands on the terminal
  bool hooked_ = false;
  long long runStartMs_ = 0;
  long long progressShownMs_ = 0;
};

}  // namespace batch
