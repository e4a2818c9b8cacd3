// File names on POSIX. A backslash in a name is a directory separator, as is the slash.
// Opening an existing file: the name as it is; failing that, each path component is matched
// case-blind against its directory's entries (an exact match first, else the first match in
// sorted order).
#pragma once

#include <string>
#include <string_view>

// The path of an existing entry the name refers to, or an empty string.
std::string ResolveExisting(std::string_view name);
// The path under which to create the file: directories resolved as above; an existing file of
// the name under any letter case is the one used; else the last component in small letters.
// Empty when a directory of the path does not exist.
std::string ResolveForCreate(std::string_view name);
// True only for a regular file that can be opened for reading (and is not the listing being
// written).
bool FileExists(std::string_view name);
// True when both names resolve to the same existing file.
bool SameFile(std::string_view a, std::string_view b);

// While a listing is written, the run must never read it back: reads of that file are refused.
void ForbidReading(int fd);
void AllowAllReading();
bool IsForbiddenForReading(int fd);

// Directory of the running executable with a trailing slash ("" if it cannot be told).
std::string ExecutableDir();

// Where one of the program's shipped data files is (the reserved-word lists, the printer
// file): programDir first, then programDir's ../share/tz-olm/, then tz-olm/ in each directory of
// $XDG_DATA_DIRS (default /usr/local/share:/usr/share); the first that holds a readable file of
// the name wins. None does: programDir + name, the place an error names.
std::string FindDataFile(std::string_view programDir, std::string_view name);

// Replaces the file at path (an existing one under another letter case included) by one
// holding bytes, atomically: a temporary file in the same directory is written, flushed to
// disk and renamed over the old one, which keeps its permissions. On failure nothing is left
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
