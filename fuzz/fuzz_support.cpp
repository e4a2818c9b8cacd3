/*
 * Lets a fuzz target outlive code that ends the process, and carries coverage from forked children
 * back to the parent. RunTrapped arms a jump buffer; the exit and quick_exit defined here jump
 * back to it while it is armed, and otherwise save a child's counters and go on to the C library.
 * Coverage travels through one shared mapping, which has to exist before the fork, with a flag
 * telling whether a child saved anything. Scratch files go into a directory made on first use.
 */
#include "fuzz/fuzz_support.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>

// The bounds of the inline 8-bit coverage counters of the whole program, which the linker
// gives the section of the instrumented code; absent (null) in a build without it.
extern "C" {
extern uint8_t __start___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
extern uint8_t __stop___sancov_cntrs[] __attribute__((weak, visibility("hidden")));
}

namespace {

// Non-null only while RunTrapped runs a body. Trap clears it before jumping, so one arming serves
// at most one jump.
jmp_buf* activeTrap = nullptr;
int trappedStatus = 0;

struct Scratch {
  std::string Path;
  Scratch() {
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

// open hands out the lowest unused number, so closing it again at once tells which descriptor the
// next open will get. It is -1 when the open fails, and RunTrapped then closes nothing.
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
  activeTrap = nullptr;
  trappedStatus = status;
  longjmp(*trap, 1);
}

using ExitFunction = void (*)(int);

// The region shared with the children: a word that says a child saved its counters, then the
// counters as it left them.
struct SharedCoverage {
  std::atomic<uint32_t> Saved;
  // The mapping is longer than the struct by the number of counters, so this array runs on past
  // its declared element.
  uint8_t Counters[1];
};
SharedCoverage* shared = nullptr;
// Set in the child's own copy of memory; the parent keeps false, so its exit never overwrites the
// shared region.
bool inChild = false;

uint8_t* CountersBegin() { return __start___sancov_cntrs; }
std::size_t CounterCount() {
  if (__start___sancov_cntrs == nullptr || __stop___sancov_cntrs == nullptr) return 0;
  return static_cast<std::size_t>(__stop___sancov_cntrs - __start___sancov_cntrs);
}

}  // namespace

void PrepareChildCoverage() {
  const std::size_t count = CounterCount();
  // Later calls return here, so this may run before every fork. New anonymous pages are zero,
  // hence Saved starts at 0.
  if (shared != nullptr || count == 0) return;
  void* region = mmap(nullptr, sizeof(SharedCoverage) + count, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) FuzzFail("cannot map the shared coverage counters");
  shared = static_cast<SharedCoverage*>(region);
}

void StartChildCoverage() {
  inChild = true;
  if (shared == nullptr) return;
  // The fork copied the parent's counts; left in place, they would be added to the parent a second
  // time.
  std::memset(CountersBegin(), 0, CounterCount());
}

void SaveChildCoverage() {
  if (!inChild || shared == nullptr) return;
  std::memcpy(shared->Counters, CountersBegin(), CounterCount());
  // Pairs with the acquire load in AddChildCoverage: whoever sees 1 also sees the copied counters.
  shared->Saved.store(1, std::memory_order_release);
}

void AddChildCoverage() {
  if (shared == nullptr || shared->Saved.load(std::memory_order_acquire) == 0) return;
  uint8_t* own = CountersBegin();
  const std::size_t count = CounterCount();
  for (std::size_t i = 0; i < count; ++i) {
    const unsigned sum = own[i] + shared->Counters[i];
    // The sum stops at 255: 200 + 56 would wrap to 0 and the edge would look as if it never ran.
    own[i] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
  }
  std::memset(shared->Counters, 0, count);
  // Without this reset, a later child killed before saving would seem to have saved.
  shared->Saved.store(0, std::memory_order_relaxed);
}

std::size_t CoverageCounters() { return CounterCount(); }

// The run-time error report ends the program through quick_exit (exit elsewhere). Inside
// RunTrapped either returns to the trap instead; everywhere else it is the C library's own.
extern "C" void exit(int status) noexcept {
  Trap(status);
  SaveChildCoverage();
  static ExitFunction realExit = reinterpret_cast<ExitFunction>(dlsym(RTLD_NEXT, "exit"));
  if (realExit != nullptr) realExit(status);
  _exit(status);
}

extern "C" void quick_exit(int status) noexcept {
  Trap(status);
  SaveChildCoverage();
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
  // Buffered bytes may reach the disk only here, so a failed write can first show at the close.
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

int RunTrapped(void (*body)(void* arg), void* arg) {
  static jmp_buf trap;
  // A loader opens one file at a time, so the file it had open is the lowest free descriptor.
  static int firstFree = -1;
  firstFree = LowestFreeFd();
  if (setjmp(trap) != 0) {
    // The body may have closed its file before it was cut short, so the descriptor is checked
    // first.
    if (firstFree >= 0 && fcntl(firstFree, F_GETFD) != -1) close(firstFree);
    return trappedStatus;
  }
  activeTrap = &trap;
  body(arg);
  // The buffer refers to this call's frame, so it must be disarmed before the frame is gone.
  activeTrap = nullptr;
  return -1;
}

void FuzzFail(const char* what) {
  fprintf(stderr, "%s\n", what);
  fflush(stderr);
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
      // CR LF is one line end: "a\r\n\nb" gives "a", an empty line and "b".
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}
