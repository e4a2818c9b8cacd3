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
