#include "platform/text_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/block_pipe.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/run_error.h"

namespace {

constexpr unsigned char CtrlZ = 0x1A;

[[noreturn]] void ReadFailed(const TextReader& r, int err) {
  std::string place = r.Name + " line " + std::to_string(r.LineNo);
  RunTimeError(RunErrorFromErrno(err, false), place);
}

// Makes Pos < Fill, reading the next part of the file when the buffer is used up; false (and
// AtEnd) at the physical end.
bool Ensure(TextReader& r) {
  if (r.Pos < r.Fill) return true;
  if (r.AtEnd || r.Fd < 0) return false;
  while (true) {
    ssize_t n = read(r.Fd, r.Buffer, sizeof r.Buffer);
    if (n > 0) {
      r.Pos = 0;
      r.Fill = static_cast<std::size_t>(n);
      return true;
    }
    if (n == 0) {
      r.Pos = r.Fill = 0;
      r.AtEnd = true;
      return false;
    }
    if (errno != EINTR) ReadFailed(r, errno);
  }
}

// Ensure, and drop the LF that completes a CR LF line end already consumed.
bool EnsureText(TextReader& r) {
  if (!Ensure(r)) return false;
  if (r.AfterCR) {
    r.AfterCR = false;
    if (r.Buffer[r.Pos] == '\n') {
      ++r.Pos;
      if (!Ensure(r)) return false;
    }
  }
  if (r.Buffer[r.Pos] == CtrlZ) {
    r.AtEnd = true;
    r.Pos = r.Fill = 0;
    return false;
  }
  return true;
}

// Index of the first CR, LF or Ctrl-Z in p[0..n), or n. Sixteen bytes at a time with SSE2, then
// eight at a time: a byte equal to b makes (x - ones) & ~x & highs nonzero for x = word ^ (b in
// every byte). Kept inline in both line readers, where the scan is most of their work.
[[gnu::always_inline]] inline std::size_t FindLineStop(const unsigned char* p, std::size_t n) {
  constexpr uint64_t Ones = 0x0101010101010101ull;
  constexpr uint64_t Highs = 0x8080808080808080ull;
  auto holds = [](uint64_t word, unsigned char b) {
    uint64_t x = word ^ (Ones * b);
    return ((x - Ones) & ~x & Highs) != 0;
  };
  // All three stops are control codes: a word without any byte below 0x20 holds none of them,
  // which one test tells; only such a word (tabs make them too) is looked at byte for byte.
  auto holdsControl = [](uint64_t word) { return ((word - Ones * 0x20) & ~word & Highs) != 0; };
  std::size_t k = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time first: three comparisons and one mask.
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i eof = _mm_set1_epi8(static_cast<char>(CtrlZ));
  while (k + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                      _mm_cmpeq_epi8(v, eof));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
    if (mask != 0) return k + static_cast<std::size_t>(__builtin_ctz(mask));
    k += 16;
  }
#endif
  while (k + 8 <= n) {
    uint64_t word;
    std::memcpy(&word, p + k, 8);
    if (holdsControl(word) && (holds(word, '\r') || holds(word, '\n') || holds(word, CtrlZ))) break;
    k += 8;
  }
  while (k < n && p[k] != '\r' && p[k] != '\n' && p[k] != CtrlZ) ++k;
  return k;
}

void ResetReader(TextReader& r) {
  r.Fd = -1;
  r.AtEnd = true;
  r.AfterCR = false;
  r.LineNo = 1;
  r.Pos = r.Fill = 0;
}

}  // namespace

namespace {

// The reader takes the open descriptor fd as the file of that name, unless the file is one the
// run may not read (its own output); then fd is closed.
bool StartReading(TextReader& r, int fd, std::string_view name) {
  if (IsForbiddenForReading(fd)) {
    close(fd);
    errno = EACCES;
    return false;
  }
  NoteFileRead(fd);
  r.Fd = fd;
  r.AtEnd = false;
  r.AfterCR = false;
  r.LineNo = 1;
  r.Name.assign(name);
  r.Pos = r.Fill = 0;
  return true;
}

// Standard input as the file of its name in RunStreamNames: once, since what is read is gone.
bool OpenStandardInput(TextReader& r, std::string_view name) {
  bool& taken = RunStreamNames().InputTaken;
  if (taken) {
    errno = ENOENT;
    return false;
  }
  taken = true;
  int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return false;
  return StartReading(r, fd, name);
}

}  // namespace

void SetStandardStreamNames(std::string_view inputName, std::string_view outputName) {
  StandardStreamNames& names = RunStreamNames();
  names.Input.assign(inputName);
  names.Output.assign(outputName);
  names.InputTaken = false;
}

bool OpenText(TextReader& r, std::string_view name) {
  CloseText(r);
  if (const std::string& stdinName = RunStreamNames().Input;
      !stdinName.empty() && name == stdinName) {
    return OpenStandardInput(r, name);
  }
  std::string path = ResolveExisting(name);
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Looked at before opening, so that a FIFO or device is never opened and nothing blocks.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
    return false;
  }
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // The entry may have been replaced between the two looks.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = ENODEV;
    return false;
  }
  // Opened without blocking so that nothing waits on the open; read as any file is.
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return StartReading(r, fd, name);
}

void CloseText(TextReader& r) {
  if (r.Fd >= 0) close(r.Fd);
  ResetReader(r);
}

bool IsOpen(const TextReader& r) { return r.Fd >= 0; }

bool TextEof(TextReader& r) { return !EnsureText(r); }

int PeekByte(TextReader& r) { return EnsureText(r) ? r.Buffer[r.Pos] : -1; }

int GetByte(TextReader& r) {
  if (!EnsureText(r)) return -1;
  unsigned char c = r.Buffer[r.Pos++];
  if (c == '\r' || c == '\n') {
    ++r.LineNo;
    r.AfterCR = c == '\r';
  }
  return c;
}

namespace {

// ReadLineInto, with the bytes past the capacity appended to rest when Whole.
template <bool Whole>
bool ReadLine(TextReader& r, char* dest, std::size_t capacity, std::size_t& length,
              std::string* rest) {
  length = 0;
  if (!EnsureText(r)) return false;
  while (true) {
    if (!Ensure(r)) break;  // a last line without a line end
    const unsigned char* p = r.Buffer + r.Pos;
    std::size_t avail = r.Fill - r.Pos;
    std::size_t k = FindLineStop(p, avail);
    std::size_t keep = std::min(k, capacity - length);
    if (keep != 0) std::memcpy(dest + length, p, keep);
    length += keep;
    if constexpr (Whole) {
      if (k > keep) rest->append(reinterpret_cast<const char*>(p) + keep, k - keep);
    }
    r.Pos += k;
    if (k == avail) continue;
    unsigned char c = p[k];
    if (c == CtrlZ) {
      r.AtEnd = true;
      r.Pos = r.Fill = 0;
    } else {
      ++r.Pos;
      ++r.LineNo;
      r.AfterCR = c == '\r';
    }
    break;
  }
  return true;
}

}  // namespace

bool ReadLineInto(TextReader& r, char* dest, std::size_t capacity, std::size_t& length) {
  return ReadLine<false>(r, dest, capacity, length, nullptr);
}

bool ReadWholeLine(TextReader& r, String255& head, std::string& rest) {
  rest.clear();
  std::size_t n = 0;
  const bool got = ReadLine<true>(r, head.Data(), String255::Capacity, n, &rest);
  head.SetLength(n);
  return got;
}

void SkipLine(TextReader& r) {
  std::size_t n = 0;
  ReadLineInto(r, nullptr, 0, n);
}

// ---- writing ----

// The background mode: the pipe's thread writes the blocks; the first error it meets stops
// the writing and waits for the caller to report it.
//
// On tmpfs most of a write's time goes to finding the file its memory pages, not to copying
// the bytes; the thread finds them ahead (fallocate) while it has no block to write, so that
// the writes of a busy spell, a large cross reference coming all at once, mostly copy. How far
// ahead: a few blocks past the bytes written, or as far as the file replaced went (a listing
// is mostly made again over the last one of its source). What is found beyond the end is
// given back at the close.
struct WriteBack {
  int Fd = -1;
  std::atomic<int> Error{0};
  // Set by the caller while the thread has no block of this file; the thread reads it first.
  std::atomic<bool> Ahead{false};
  // The thread's own from the first block on; read by the caller after a Drain.
  off_t Written = 0;
  off_t Found = 0;  // the pages up to here are the file's
  off_t Goal = 0;   // found ahead up to here at least
  bool Refused = false;
  BlockPipe Pipe;
  WriteBack();
};

namespace {

constexpr std::size_t BackgroundBlock = 1024 * 1024;
constexpr int BackgroundBlocks = 4;

// 0, or the errno of the first failed write (ENOSPC for a write that wrote nothing).
int WriteAll(int fd, const unsigned char* p, std::size_t left) {
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

void WriteBlock(void* context, const unsigned char* data, std::size_t size) {
  auto* back = static_cast<WriteBack*>(context);
  if (back->Error.load(std::memory_order_relaxed) != 0) return;
  if (int err = WriteAll(back->Fd, data, size); err != 0) back->Error.store(err);
  back->Written += static_cast<off_t>(size);
}

constexpr off_t FindPiece = 2 * 1024 * 1024;  // about a millisecond of the thread's time
constexpr off_t FindPast = 4 * static_cast<off_t>(BackgroundBlock);

// The thread's idle work: the next piece of the file's pages found ahead.
bool FindAhead(void* context) {
  auto* back = static_cast<WriteBack*>(context);
  if (!back->Ahead.load(std::memory_order_acquire) || back->Refused ||
      back->Error.load(std::memory_order_relaxed) != 0)
    return false;
  const off_t from = std::max(back->Found, back->Written);
  const off_t goal = std::max(back->Goal, back->Written + FindPast);
  if (from >= goal) return false;
  const off_t n = std::min(FindPiece, goal - from);
  // Refused (the file system full, say): the writes find their own pages, and report the
  // error if there is one.
  if (fallocate(back->Fd, FALLOC_FL_KEEP_SIZE, from, n) != 0) {
    back->Refused = true;
    return false;
  }
  back->Found = from + n;
  return true;
}

// Whether the thread finds the pages of a file ahead, and how far: a regular file on tmpfs,
// new, when another processor can do it (the thread's idle time is its own then). Never more
// than half the room the file system has left.
void PlanFinding(WriteBack& back, const FileReplacement& file) {
  back.Written = 0;
  back.Found = 0;
  back.Goal = 0;
  back.Refused = false;
  if (file.Direct || UsableProcessors() < 2) return;
  struct statfs fs;
  struct stat st;
  if (fstatfs(back.Fd, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return;
  if (fstat(back.Fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return;
  const long long room = static_cast<long long>(fs.f_bavail) * fs.f_bsize / 2;
  back.Goal = static_cast<off_t>(std::min(file.OldSize, room));
  back.Ahead.store(true, std::memory_order_release);
}

// Waits for the blocks and ends the finding: the thread no longer touches the file.
void StopFinding(WriteBack& back) {
  back.Ahead.store(false, std::memory_order_release);
  back.Pipe.Drain();
}

// After the last block: the pages found past the end go back.
void EndFinding(WriteBack& back) {
  StopFinding(back);
  if (back.Found > back.Written)
    (void)fallocate(back.Fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, back.Written,
                    back.Found - back.Written);
  back.Found = 0;
}

[[noreturn]] void WriteFailed(const TextWriter& w, int err) {
  RunTimeError(RunErrorFromErrno(err, true), w.Name);
}

void Flush(TextWriter& w) {
  std::size_t fill = w.Fill;
  w.Fill = 0;
  if (w.InBackground) {
    if (fill == 0) return;
    w.Background->Pipe.Submit(w.Out, fill);
    w.Out = w.Background->Pipe.Acquire();
    return;
  }
  int err = WriteAll(w.Fd, w.Buffer, fill);
  if (err != 0) WriteFailed(w, err);
}

}  // namespace

WriteBack::WriteBack() : Pipe(BackgroundBlock, BackgroundBlocks, WriteBlock, this, FindAhead) {}

void CheckTextWriter(const TextWriter& w) {
  if (w.Background == nullptr) return;
  int err = w.Background->Error.load();
  if (err != 0) WriteFailed(w, err);
}

bool BeginOutput(FileReplacement& r, std::string_view name) {
  if (const std::string& stdoutName = RunStreamNames().Output;
      !stdoutName.empty() && name == stdoutName) {
    // Standard output takes the bytes as they come, where it stands (it may be appended to).
    r = FileReplacement();
    r.Fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    r.Direct = true;
    return r.Fd >= 0;
  }
  return BeginReplacement(r, name);
}

bool CreateText(TextWriter& w, std::string_view name, bool inBackground) {
  if (w.InBackground) {
    // A file left open: its block goes back, so that the pipe never runs short.
    w.Background->Pipe.Submit(w.Out, 0);
    StopFinding(*w.Background);
    w.InBackground = false;
  }
  if (w.Fd >= 0) AbandonReplacement(w.File);
  w.Fd = -1;
  // A file its owner made read-only is not replaced, although its directory would allow it.
  const std::string existing = ResolveForCreate(name);
  struct stat st;
  if (!existing.empty() && stat(existing.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      access(existing.c_str(), W_OK) != 0) {
    errno = EACCES;
    return false;
  }
  if (!BeginOutput(w.File, name)) return false;
  const int fd = w.File.Fd;
  w.Fd = fd;
  w.Name.assign(name);
  w.Fill = 0;
  w.Out = w.Buffer;
  w.Room = sizeof w.Buffer;
  w.InBackground = inBackground;
  if (inBackground) {
    if (w.Background == nullptr) w.Background = new WriteBack;  // kept: its thread stays
    w.Background->Fd = fd;
    w.Background->Error.store(0);
    PlanFinding(*w.Background, w.File);
    w.Out = w.Background->Pipe.Acquire();
    w.Room = BackgroundBlock;
  }
  return true;
}

namespace {

// How many of want bytes fit in the buffer now, a full buffer flushed first.
std::size_t RoomFor(TextWriter& w, std::size_t want) {
  if (w.Fill == w.Room) Flush(w);
  return std::min(want, w.Room - w.Fill);
}

}  // namespace

void WriteText(TextWriter& w, std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = RoomFor(w, text.size());
    std::memcpy(w.Out + w.Fill, text.data(), n);
    w.Fill += n;
    text.remove_prefix(n);
  }
}

void WriteFill(TextWriter& w, char c, std::size_t count) {
  while (count > 0) {
    const std::size_t n = RoomFor(w, count);
    std::memset(w.Out + w.Fill, c, n);
    w.Fill += n;
    count -= n;
  }
}

void WriteTextLine(TextWriter& w, std::string_view text) {
  WriteText(w, text);
  WriteText(w, "\r\n");
}

bool CloseTextWriter(TextWriter& w) {
  if (w.Fd < 0) return true;
  if (w.InBackground) {
    // The last block goes back to the pipe even when it is empty, for the next file.
    w.Background->Pipe.Submit(w.Out, w.Fill);
    w.Fill = 0;
    w.Out = w.Buffer;
    w.Room = sizeof w.Buffer;
    w.InBackground = false;
    EndFinding(*w.Background);
    CheckTextWriter(w);
  } else {
    Flush(w);
  }
  w.Fd = -1;
  if (CommitReplacement(w.File)) return true;
  if (w.File.TargetRead) return false;
  RunTimeError(RunErrorFromErrno(errno, true), w.Name);
}

void AbandonTextWriter(TextWriter& w) {
  if (w.Fd < 0) return;
  if (w.InBackground) {
    w.Background->Pipe.Submit(w.Out, 0);
    w.Fill = 0;
    w.Out = w.Buffer;
    w.Room = sizeof w.Buffer;
    w.InBackground = false;
    StopFinding(*w.Background);
  }
  w.Fill = 0;
  w.Fd = -1;
  AbandonReplacement(w.File);
}

bool IsOpen(const TextWriter& w) { return w.Fd >= 0; }
