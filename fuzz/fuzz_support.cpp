/*
 * Gives fuzz targets their scratch files and a trap that turns a call to exit or quick_exit into a
 * status they can check. RunTrapped arms the trap and runs the body; the replaced exit functions
 * pass the status to Trap, which jumps back into RunTrapped. The trap lives in plain globals and
 * one static buffer, so trapped runs must not nest or overlap between threads.
 */
#include "fuzz/fuzz_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <unistd.h>

#include <filesystem>

namespace {

jmp_buf* activeTrap = nullptr;
int trappedStatus = 0;

struct Scratch {
  std::string Path;
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tz-olm-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) FuzzFail("cannot make a scratch directory");
    Path = made;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
};

// POSIX open gives the lowest free number; closing it at once leaves that number for the next file
// opened.
int LowestFreeFd() {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd;
}

}  // namespace

namespace {

void Trap(int status) {
  if (activeTrap == nullptr) return;
  jmp_buf* trap = activeTrap;
  // Disarmed before the jump, so a later exit outside RunTrapped reaches the C library.
  activeTrap = nullptr;
  trappedStatus = status;
  longjmp(*trap, 1);
}

using ExitFunction = void (*)(int);

}  // namespace

// The run-time error report ends the program through quick_exit (exit elsewhere). Inside
// RunTrapped either returns to the trap instead; everywhere else it is the C library's own.
extern "C" void exit(int status) noexcept {
  // Comes back only when no trap is armed.
  Trap(status);
  static ExitFunction realExit = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "exit"));
  if (realExit != nullptr) realExit(status);
  _exit(status);
}

extern "C" void quick_exit(int status) noexcept {
  Trap(status);
  static ExitFunction realExit = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "quick_exit"));
  if (realExit != nullptr) realExit(status);
  _exit(status);
}

const std::string& ScratchDir() {
  static Scratch scratch;
  return scratch.Path;
}

std::string WriteScratchFile(std::string_view name, std::string_view bytes) {
  std::string path = ScratchDir() + "/" + std::string(name);
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) FuzzFail("cannot write a scratch file");
  if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
    FuzzFail("cannot write a scratch file");
  if (fclose(f) != 0) FuzzFail("cannot write a scratch file");
  return path;
}

namespace {
int startDir = -1;
}

void EnterScratchDir() {
  if (startDir < 0) startDir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (chdir(ScratchDir().c_str()) != 0) FuzzFail("cannot enter the scratch directory");
}

void LeaveScratchDir() {
  if (startDir >= 0 && fchdir(startDir) != 0) FuzzFail("cannot leave the scratch directory");
}

// The jump runs no destructors of the body's frames, so heap memory owned by its locals is lost.
int RunTrapped(void (*body)(void* arg), void* arg) {
  static jmp_buf trap;
  // A loader opens one file at a time, so the file it had open is the lowest free descriptor.
  static int firstFree = -1;
  firstFree = LowestFreeFd();
  if (setjmp(trap) != 0) {
    // F_GETFD fails on a closed descriptor, so a body that had closed its file causes no second
    // close.
    if (firstFree >= 0 && fcntl(firstFree, F_GETFD) != -1) close(firstFree);
    return trappedStatus;
  }
  activeTrap = &trap;
  body(arg);
  activeTrap = nullptr;
  return -1;
}

void FuzzFail(const char* what) {
  fprintf(stderr, "%s\n", what);
  fflush(stderr);
  // abort is not replaced above, so a check that fails inside a trapped body still stops the
  // process.
  abort();
}

uint8_t TakeByte(const uint8_t*& data, std::size_t& size) {
  if (size == 0) return 0;
  --size;
  return *data++;
}

std::vector<std::string> ReferenceLines(std::string_view bytes) {
  std::vector<std::string> lines;
  std::size_t z = bytes.find('\x1A');
  if (z != std::string_view::npos) bytes = bytes.substr(0, z);
  std::string cur;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      // Takes CR LF as one end: "A\r\nB" gives two lines, while "A\n\nB" gives three, the middle
      // one empty.
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}
