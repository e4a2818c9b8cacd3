#include "platform/run_error.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {
RestoreHook restoreHook = nullptr;
bool restoring = false;  // a hook that fails and reports must not re-enter itself
RunErrorReporter reporter_ = nullptr;
}  // namespace

void SetRestoreHook(RestoreHook hook) { restoreHook = hook; }

void SetRunErrorReporter(RunErrorReporter reporter) { reporter_ = reporter; }

void RunRestoreHook() {
  if (restoreHook == nullptr || restoring) return;
  restoring = true;
  restoreHook();
  restoring = false;
}

void RunTimeError(int code, std::string_view place) {
  RunRestoreHook();
  if (reporter_ != nullptr) {
    RunErrorReporter reporter = reporter_;
    reporter_ = nullptr;  // a report that fails reports the plain way
    reporter(code, place);
    EndProgram(code);
  }
  // One write, so that the report is not interleaved with anything else on the stream.
  char text[1200];
  int n = std::snprintf(text, sizeof text, "Runtime error %d at %.*s.\n", code,
                        static_cast<int>(std::min<std::size_t>(place.size(), 1024)), place.data());
  if (n > 0) {
    std::size_t left = std::min<std::size_t>(static_cast<std::size_t>(n), sizeof text - 1);
    const char* p = text;
    while (left > 0) {
      ssize_t w = write(STDERR_FILENO, p, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
  EndProgram(code);
}

void EndProgram(int code) {
  std::fflush(nullptr);
  std::quick_exit(code);
}

int RunErrorFromErrno(int err, bool writing) {
  switch (err) {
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
