// The run-time error report: the terminal is restored, "Runtime error N at PLACE." goes to
// standard error and the program ends with status N.
#pragma once

#include <functional>
#include <new>
#include <string_view>

enum RunErrorCode : int {
  ErrFileNotFound = 2,
  ErrPathNotFound = 3,
  ErrAccessDenied = 5,
  ErrDiskRead = 100,
  ErrDiskWrite = 101,
  ErrFileNotOpen = 103,
  ErrInvalidNumber = 106,
  ErrHeapOverflow = 203,  // no memory for what the run cannot do without
};

[[noreturn]] void RunTimeError(int code, std::string_view place);
// The batch entry says what failed in its own words: a reporter, when set, writes the report
// in place of "Runtime error N at PLACE." (the status is still N).
using RunErrorReporter = std::function<void(int code, std::string_view place)>;
void SetRunErrorReporter(RunErrorReporter reporter);
// Ends the program with status code at once, from any point of the run: the standard streams
// are flushed and nothing else of the program runs, so that the static objects stay as they are
// for the threads that may still be at work (quick_exit). Whoever calls it restores the terminal
// first.
[[noreturn]] void EndProgram(int code);
// Memory ran out where the run cannot go on: run-time error 203 at place, reported by one
// thread however many run out at once (the others wait for the end). A reserve is given back
// first, so that the report finds the little it needs.
[[noreturn]] void EndForLackOfMemory(std::string_view place);
// Runs work(); a std::bad_alloc it throws ends the program as EndForLackOfMemory(place). The top
// of the run and of each of its threads, so that memory running out is caught on its thread.
template <class Work>
void EndingOnLackOfMemory(std::string_view place, Work&& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    EndForLackOfMemory(place);
  }
}
// Keeps the reserve EndForLackOfMemory gives back; and from here on a std::bad_alloc that still
// reaches std::terminate (thrown through a function that cannot throw) is run-time error 203 at
// "the listing's buffers", in place of an abort.
void EndOnUncaughtOutOfMemory();
// Writes text to standard error whole (on through interrupted writes, stopping at a failure):
// a report in as few writes as it takes, so that nothing comes between its pieces.
void WriteReport(std::string_view text);
// The code of the report for a system error number, reading or writing.
int RunErrorFromErrno(int err, bool writing);

// Filled in by the terminal layer: puts the terminal back as it was. Safe to call twice.
using RestoreHook = void (*)();
void SetRestoreHook(RestoreHook hook);
void RunRestoreHook();
