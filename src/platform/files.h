// File names on POSIX. A backslash in a name is a directory separator, as is the slash.
// Opening an existing file: the name as it is; failing that, each path component is matched
// case-blind against its directory's entries (an exact match first, else the first match in
// sorted order).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// The path of an existing entry the name refers to, or an empty string.
std::string ResolveExisting(std::string_view name);
// The path under which to create the file: directories resolved as above; an existing file of
// the name under any letter case is the one used; else the last component in small letters.
// Empty when a directory of the path does not exist.
std::string ResolveForCreate(std::string_view name);
// The path a write to name reaches: the name resolved as for creating it, then its symbolic
// links followed to their end (a link's target need not exist). Empty as ResolveForCreate.
std::string WriteTarget(std::string_view name);
// True only for a regular file that can be opened for reading (and is not the listing being
// written).
bool FileExists(std::string_view name);
// The bytes of the regular file at path (taken as it is, no letter case matched). A FIFO, a
// device or a directory is refused without being waited for: false, errno EINVAL for one that
// is no regular file, else the system's reason.
bool ReadRegularFile(const std::string& path, std::string& bytes);
// True when both names resolve to the same existing file.
bool SameFile(std::string_view a, std::string_view b);
// True when a listing written to output would replace a source of its run known before it
// starts: the input file. The include and unit files come to light during the run, and a run
// whose output turns out to be one of them is refused at its commit (FileReplacement).
bool OutputIsSource(std::string_view output, std::string_view input);

// While a listing is written, the run must never read it back: reads of that file are refused.
void ForbidReading(int fd);
void AllowAllReading();
bool IsForbiddenForReading(int fd);

// Directory of the running executable with a trailing slash ("" if it cannot be told).
std::string ExecutableDir();

// The names under which the text files (platform/text_file) read standard input and write
// standard output in this run, empty for none, and whether standard input was taken (what is
// read of it is gone). Set by SetStandardStreamNames; kept with the rest of the file layer's
// state.
struct StandardStreamNames {
  std::string Input;
  std::string Output;
  bool InputTaken = false;
};
StandardStreamNames& RunStreamNames();

// Where one of the program's shipped data files is (the reserved-word lists, the printer
// file): programDir first, then programDir's ../share/tz-olm/, then tz-olm/ in each directory of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share); the first that holds a readable file of
// the name wins. None does: programDir + name, the place an error names.
std::string FindDataFile(std::string_view programDir, std::string_view name);

// A file that appears under its name only when it is complete. A regular file is written
// under a temporary name in the same directory (an unnamed file where the file system has them)
// and renamed over the old one at the commit, so that the name holds the old file whole or the
// new one whole, never a mix, however many write it at once; a symbolic link is followed and the
// file it points to is the one replaced. A device or FIFO is written directly. A document writer:
//   FileReplacement out;
//   if (!BeginReplacement(out, name)) { ...errno says why; nothing was touched... }
//   ...write(out.Fd, ...)...; on a failure of its own: AbandonReplacement(out)
//   if (!CommitReplacement(out)) { ...out.TargetRead, or errno; the old file stands... }
// Whatever is not committed is abandoned by the program's end (exit, quick_exit, so also the
// run-time error report) and by every signal whose default ends the program: a run cut short
// leaves the old file as it was, or none. Only a kill that cannot be caught can leave a
// temporary of the fallback kind behind (".NAME.tz-olm-XXXXXX").
struct FileReplacement {
  int Fd = -1;
  std::string Target;       // the path the file gets
  bool Direct = false;      // a device or FIFO, written in place
  bool TargetRead = false;  // set by a refused commit: the target was read while being replaced
  long long OldSize = 0;    // the size of the regular file it is to replace, 0 for a new one
  int Slot = -1;            // in the table the ending hooks read
};
bool BeginReplacement(FileReplacement& r, std::string_view name);
// Renames the file into place (durable: flushed to disk first, and the rename itself after);
// closes Fd either way. Refused, the replacement abandoned, when the target was opened for
// reading through OpenText since the begin (a source of the run named as its output): false
// with TargetRead. False with errno on a failure.
bool CommitReplacement(FileReplacement& r, bool durable = false);
// Closes Fd and removes the temporary; the target stays as it was.
void AbandonReplacement(FileReplacement& r);
// Called by OpenText for every file it opens: notes a target of a replacement under way, and
// keeps the file's identity for WasReadByRun.
void NoteFileRead(int fd);
// True when the run opened the file (device and inode) for reading through OpenText: a writer
// that clears away files of an earlier listing leaves those.
bool WasReadByRun(dev_t dev, ino_t ino);
// A new run begins: the files read so far are forgotten (a file since removed may have left its
// inode number to another).
void ForgetFilesRead();
// Removes the temporaries of every replacement under way; async-signal-safe, for a handler of
// an ending signal that ends the program itself.
void AbandonAllReplacements();
// A function AbandonAllReplacements calls too, after the temporaries (nullptr for none), for
// what a writer makes beside its replacement; it must be async-signal-safe.
void SetEndingCleanup(void (*cleanup)());

// Replaces the file at path (an existing one under another letter case included) by one
// holding bytes, atomically and durably (a FileReplacement): the old file keeps its permissions,
// and a symbolic link keeps pointing to the file, which is replaced. On failure nothing is left
// behind, the old file is untouched, errno tells why and the answer is false.
bool WriteFileAtomically(std::string_view path, std::string_view bytes);
// True for an existing directory in which files can be created.
bool IsWritableDirectory(std::string_view dir);
// The user's configuration directory for this program, with a trailing slash:
// $XDG_CONFIG_HOME/tz-olm/ (when that is an absolute path), else ~/.config/tz-olm/; "" when
// neither can be told.
std::string UserConfigDir();
// Creates every missing directory of dir (mode 0700); false with errno when it cannot.
bool MakeDirectories(const std::string& dir);

// The date of a listing: the UTC date of $SOURCE_DATE_EPOCH when it is set to a number of
// seconds since 1970 (for listings that do not change with the day they are made), else
// today's local date.
void LocalDate(int& year, int& month, int& day);
// True when $SOURCE_DATE_EPOCH is set but is not a number of seconds the date can be told from.
bool SourceDateEpochInvalid();
