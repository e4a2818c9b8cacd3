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
RestoreHook restoreHook = nullptr;
bool restoring = false;  // a hook that fails and reports must not re-enter itself
RunErrorReporter reporter_ = nullptr;
}  // namespace

void SetRestoreHook(RestoreHook hook) { restoreHook = hook; }

void SetRunErrorReporter(RunErrorReporter reporter) { reporter_ = std::move(reporter); }

void RunRestoreHook() {
  if (restoreHook == nullptr || restoring) return;
  restoring = true;
  restoreHook();
  restoring = false;
}

void RunTimeError(int code, std::string_view place) {
  RunRestoreHook();
  if (reporter_ != nullptr) {
    RunErrorReporter reporter = std::move(reporter_);
    reporter_ = nullptr;  // a report that fails reports the plain way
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

namespace {

std::terminate_handler previousTerminate = nullptr;
std::atomic<bool> endingForMemory{false};
// Given back before the report of memory run out, so that the report finds the little it needs.
void* memoryReserve = nullptr;

}  // namespace

void EndForLackOfMemory(std::string_view place) {
  // One thread reports; another that runs out meanwhile waits for the end.
  if (!endingForMemory.exchange(true)) {
    std::free(memoryReserve);
    memoryReserve = nullptr;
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
  if (previousTerminate != nullptr) previousTerminate();
  std::abort();
}

}  // namespace

void EndOnUncaughtOutOfMemory() {
  if (memoryReserve == nullptr) memoryReserve = std::malloc(64 * 1024);
  std::terminate_handler old = std::set_terminate(OnTerminate);
  if (old != OnTerminate) previousTerminate = old;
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
