// The file names of the batch entry's command line: as the run names them, the default output,
// how a message shows them, and what the names lead to on the disk.
#pragma once

#include <string>
#include <string_view>

namespace batch {

// As the prompts take a name: capitals, and the default extension when it has no full stop.
std::string NormalisedName(std::string_view typed, std::string_view extension);

// INPUT's name with the extension of its last component replaced by ".LST".
std::string DefaultOutputName(const std::string& input);

// A name as a message shows it: control bytes, which would break the line, as '?'.
std::string Printable(std::string_view name);

// A name the listing run can hold whole, whose last component is a valid file name, and which
// holds no control byte anywhere (its drive and directories are not judged otherwise).
bool AcceptableName(const std::string& name);

// The extensions of Pascal sources: a later name that has one is an input, and no output may.
bool HasSourceExtension(std::string_view name);

// True, after saying so, when name is a symbolic link whose end (existing or not) has the
// extension of a Pascal source: what is written under name would land on that file.
bool LeadsToSource(const std::string& name, std::string_view what);

// An existing file's name as the disk spells it, for a message: the run's capitals may name no
// file at all (/HOME/ME/MY.CFG for /home/me/my.cfg). Any other name as it is.
std::string OnDisk(const std::string& name);

// Why input (the typed name as the run names it) cannot be read, or "" when it can: the name as
// given (with the name looked for, when that differs in more than letter case) and the reason.
std::string InputProblem(const std::string& typed, const std::string& input);

// "-", and the system's names of the stream (/dev/stdin, /dev/stdout), stand for it.
bool IsStreamName(std::string_view name, int fd);

// An existing entry of the name as typed that is neither a file nor a directory.
bool IsDeviceName(const std::string& name);

// True when descriptor fd is a regular file that is the file name resolves to.
bool DescriptorIsFile(int fd, const std::string& name);

}  // namespace batch
