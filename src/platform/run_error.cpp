#include "platform/run_error.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

namespace {

// How the program ends on an error: what puts the terminal back, who reports, the terminate
// handler that was there before ours, and the memory given back for the report of memory run
// out. The terminate handler (OnTerminate) reaches it, and so does RunTimeError, which the ways
// out of every module and thread call with no object to hand it.
struct EndingState {
  RestoreHook Hook = nullptr;
  bool Restoring = false;  // a hook that fails and reports must not re-enter itself
  RunErrorReporter Reporter = nullptr;
  std::terminate_handler PreviousTerminate = nullptr;
  std::atomic<bool> ForMemory{false};  // one thread reports memory run out
  // Given back before the report of memory run out, so that the report finds the little it needs.
  void* MemoryReserve = nullptr;
};
// Global: reached by the terminate handler and by RunTimeError, which are given no object.
EndingState Ending;

}  // namespace

void SetRestoreHook(RestoreHook hook) { Ending.Hook = hook; }

void SetRunErrorReporter(RunErrorReporter reporter) { Ending.Reporter = std::move(reporter); }

void RunRestoreHook() {
  if (Ending.Hook == nullptr || Ending.Restoring) return;
  Ending.Restoring = true;
  Ending.Hook();
  Ending.Restoring = false;
}

void RunTimeError(int code, std::string_view place) {
  RunRestoreHook();
  if (Ending.Reporter != nullptr) {
    RunErrorReporter reporter = std::move(Ending.Reporter);
    Ending.Reporter = nullptr;  // a report that fails reports the plain way
    reporter(code, place);
    EndProgram(code);
  }
  // One write, so that the report is not interleaved with anything else on the stream.
  char text[1200];
  int n = std::snprintf(text, sizeof text, "Runtime error %d at %.*s.\n", code,
                        static_cast<int>(std::min<std::size_t>(place.size(), 1024)), place.data());
  if (n > 0) {
    WriteReport(std::string_view(
        text, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1)));
  }
  EndProgram(code);
}

void WriteReport(std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t w = write(STDERR_FILENO, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
}

void EndProgram(int code) {
  std::fflush(nullptr);
  std::quick_exit(code);
}

void EndForLackOfMemory(std::string_view place) {
  // One thread reports; another that runs out meanwhile waits for the end.
  if (!Ending.ForMemory.exchange(true)) {
    std::free(Ending.MemoryReserve);
    Ending.MemoryReserve = nullptr;
    try {
      RunTimeError(ErrHeapOverflow, place);
    } catch (...) {
      // The reporter found no memory either: the report the plain way, which needs none.
      RunTimeError(ErrHeapOverflow, place);
    }
  }
  while (true) pause();
}

namespace {

[[noreturn]] void OnTerminate() {
  bool outOfMemory = false;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      outOfMemory = true;
    } catch (...) {
    }
  }
  if (outOfMemory) EndForLackOfMemory("the listing's buffers");
  if (Ending.PreviousTerminate != nullptr) Ending.PreviousTerminate();
  std::abort();
}

}  // namespace

void EndOnUncaughtOutOfMemory() {
  if (Ending.MemoryReserve == nullptr) Ending.MemoryReserve = std::malloc(64 * 1024);
  std::terminate_handler old = std::set_terminate(OnTerminate);
  if (old != OnTerminate) Ending.PreviousTerminate = old;
}

int RunErrorFromErrno(int err, bool writing) {
  switch (err) {
    case ENOMEM:
      return ErrHeapOverflow;
    case ENOENT:
      // A file being created cannot be missing itself: one of its directories is.
      return writing ? ErrPathNotFound : ErrFileNotFound;
    case ENOTDIR:
      return ErrPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
      return ErrAccessDenied;
    case ENOSPC:
    case EDQUOT:
      return ErrDiskWrite;
    case EBADF:
      return ErrFileNotOpen;
    default:
      return writing ? ErrDiskWrite : ErrDiskRead;
  }
}
