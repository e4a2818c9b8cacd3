/*
 * Puts the errors and the progress of a batch run on standard error. Hook points the headless and
 * run-error callbacks at the reporter; StartRun notes the output's name and, if asked, installs
 * the progress callback, which EndRun removes. Messages and progress share the flag
 * progressShown_, so that a message erases a standing progress line first. A run error goes
 * through FailedAction, which words what failed from the form of the place string, and ErrorWords,
 * which gives the reason.
 */
#include "app/batch_messages.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "platform/run_error.h"
#include "platform/terminal.h"
#include "run/listing_run.h"
#include "ui/basics.h"

namespace batch {

std::string PrintableMessage(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    // Without the cast, bytes from 0x80 up (UTF-8 letters) would compare as negative where char is
    // signed, and all become '?'.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\n' && c != '\t') || u == 0x7F) c = '?';
  }
  return shown;
}

void Complain(std::string_view text) {
  const std::string line = "tz-olm: " + PrintableMessage(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int UsageError(std::string_view text) {
  Complain(std::string(text) + "\nTry 'tz-olm --help' for more information.");
  return ExitUsage;
}

std::string Shown(std::string_view name) {
  if (name == StdoutName) return "standard output";
  return std::string(name);
}

const char* ErrorWords(int code) {
  switch (code) {
    case ErrFileNotFound:
      return "file not found";
    case ErrPathNotFound:
      return "path not found";
    case ErrAccessDenied:
      return "access denied";
    case ErrDiskRead:
      return "disk read error";
    case ErrDiskWrite:
      return "disk write error";
    case ErrFileNotOpen:
      return "file not open";
    case ErrInvalidNumber:
      return "invalid numeric format";
    case ErrHeapOverflow:
      return "out of memory";
    default:
      return "error";
  }
}

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

namespace {

// A place "NAME line N" of a failed read: NAME and N apart; false for any other place.
bool SplitLinePlace(std::string_view place, std::string_view& name, std::string_view& line) {
  std::size_t at = place.rfind(" line ");
  if (at == std::string_view::npos || at + 6 == place.size()) return false;
  for (char c : place.substr(at + 6)) {
    if (c < '0' || c > '9') return false;
  }
  name = place.substr(0, at);
  line = place.substr(at + 6);
  return true;
}

long long NowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::size_t TerminalWidth() {
  winsize ws{};
  // ShowProgress takes 1 from this width: 0 would wrap to a huge number and 1 would leave no room,
  // so both fall back to 80.
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 1) return ws.ws_col;
  return 80;
}

}  // namespace

BatchReporter::~BatchReporter() {
  // The callbacks hold this object's address and must not outlive it. A reporter that was never
  // hooked leaves the global hooks as they are.
  if (!hooked_) return;
  SetHeadlessProgressHook(nullptr);
  SetHeadlessReporter(nullptr);
  SetRunErrorReporter(nullptr);
}

void BatchReporter::Hook() {
  hooked_ = true;
  // What a box would show, as the batch entry's message.
  SetHeadlessReporter([this](std::string_view line) { Say(line); });
  SetRunErrorReporter([this](int code, std::string_view place) { ReportRunError(code, place); });
}

void BatchReporter::StartRun(std::string_view output, std::string_view title, bool progress) {
  outputName_ = output;
  if (!progress) return;
  progressTitle_ = title;
  runStartMs_ = NowMs();
  SetHeadlessProgressHook([this] { ShowProgress(); });
}

void BatchReporter::EndRun() {
  // The hook goes first, so that no later call can draw the line again once it is cleared.
  SetHeadlessProgressHook(nullptr);
  ClearProgress();
}

void BatchReporter::Say(std::string_view text) {
  ClearProgress();
  Complain(text);
}

void BatchReporter::ClearProgress() {
  if (!progressShown_) return;
  progressShown_ = false;
  (void)!write(STDERR_FILENO, "\r\033[K", 4);
}

void BatchReporter::ShowProgress() {
  long long now = NowMs();
  if (now - runStartMs_ < 500) return;
  // The quarter-second spacing holds only while a line stands; after a message has cleared it, the
  // next call draws it again at once.
  if (progressShown_ && now - progressShownMs_ < 250) return;
  RunProgress p = CurrentRunProgress();
  std::string text = "tz-olm: " + progressTitle_ + ":";
  if (p.Percent >= 0) text += " " + std::to_string(p.Percent) + "%,";
  text += " " + std::to_string(p.Lines) + (p.Lines == 1 ? " line, " : " lines, ") +
          std::to_string(p.Files) + (p.Files == 1 ? " file" : " files");
  // A line longer than the terminal would wrap, and the return would not clear it.
  std::size_t width = TerminalWidth() - 1;
  // Cut before the control sequences are added: they take no column, and a cut must not lose the
  // erase at the end.
  if (text.size() > width) text.resize(width);
  text = "\r" + text + "\033[K";
  (void)!write(STDERR_FILENO, text.data(), text.size());
  progressShown_ = true;
  progressShownMs_ = now;
}

std::string BatchReporter::FailedAction(int code, std::string_view place) const {
  std::string_view name;
  std::string_view line;
  if (StartsWith(place, "OpenListing, ")) return "cannot create " + Shown(place.substr(13));
  if (StartsWith(place, "the font ")) return "cannot use " + std::string(place);  // a PDF's face
  if (StartsWith(place, "SaveSettings, ")) {
    return "cannot write the settings file " + std::string(place.substr(14));
  }
  // Tested before the general "NAME line N" form below, which would otherwise report a bad
  // settings line as a failed read of a file called "LoadSettings, ...".
  if (StartsWith(place, "LoadSettings, ")) {
    place.remove_prefix(14);
    if (SplitLinePlace(place, name, line)) {
      // The place names the file by its last component; --settings's is shown as given.
      if (!givenSettingsFile_.empty()) name = givenSettingsFile_;
      return "the settings file " + std::string(name) + ", line " + std::string(line);
    }
    return "the settings file " + std::string(place);
  }
  if (SplitLinePlace(place, name, line)) {
    return "cannot read " + Shown(name) + " (line " + std::string(line) + ")";
  }
  if (code == ErrHeapOverflow) return "no memory left for the run (" + std::string(place) + ")";
  // The writers name the file they write, and nothing else.
  if (place == outputName_) return "cannot write " + Shown(place);
  return std::string(place);
}

// The run-time error report of the batch entry: what failed, in words, with the error number.
void BatchReporter::ReportRunError(int code, std::string_view place) {
  std::string text = "tz-olm: " + PrintableMessage(FailedAction(code, place)) + ": " +
                     ErrorWords(code) + " (error " + std::to_string(code) + ")\n";
  // Added after PrintableMessage has run, which would have turned the escape into '?'. Erasing and
  // message go out as one text.
  if (progressShown_) text = "\r\033[K" + text;
  progressShown_ = false;
  WriteReport(text);
}

}  // namespace batch
