#include "app/batch_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/batch_messages.h"
#include "form/prompts.h"
#include "platform/files.h"
#include "text/short_string.h"
#include "text/strings.h"

namespace batch {

// As the prompts take a name: capitals, and the default extension when it has no full stop.
std::string NormalisedName(std::string_view typed, std::string_view extension) {
  std::string name(typed);
  for (char& c : name) c = UpCase(c);
  if (name.find('.') == std::string::npos) name += extension;
  return name;
}

// INPUT's name with the extension of its last component replaced by ".LST".
std::string DefaultOutputName(const std::string& input) {
  std::size_t last = input.find_last_of(":\\/");
  std::size_t start = last == std::string::npos ? 0 : last + 1;
  std::size_t dot = input.rfind('.');
  std::string name = dot != std::string::npos && dot >= start ? input.substr(0, dot) : input;
  return name + ".LST";
}

// A name as a message shows it: control bytes, which would break the line, as '?'.
std::string Printable(std::string_view name) {
  std::string shown(name);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < ' ' || c == '\x7F') c = '?';
  return shown;
}

// A name the listing run can hold whole, whose last component is a valid file name, and which
// holds no control byte anywhere (its drive and directories are not judged otherwise).
bool AcceptableName(const std::string& name) {
  if (name.size() > String255::Capacity) {
    Complain(Printable(name.substr(0, 40)) + "... is too long a file name.");
    return false;
  }
  if (!IsValidFileName(name) || Printable(name) != name) {
    Complain(Printable(name) + " is an invalid file name.");
    return false;
  }
  return true;
}

// The extensions of Pascal sources: a later name that has one is an input, and no output may.
bool HasSourceExtension(std::string_view name) {
  const std::size_t last = name.find_last_of("/\\");
  if (last != std::string_view::npos) name.remove_prefix(last + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = UpCase(c);
  for (std::string_view known : {"PAS", "PP", "P", "INC", "LPR", "DPR"})
    if (extension == known) return true;
  return false;
}

// True, after saying so, when name is a symbolic link whose end (existing or not) has the
// extension of a Pascal source: what is written under name would land on that file.
bool LeadsToSource(const std::string& name, std::string_view what) {
  const std::string target = WriteTarget(name);
  if (!HasSourceExtension(target)) return false;
  Complain(Printable(name) + " is a link to " + Printable(target) + ", which has the extension " +
           "of a Pascal source; the " + std::string(what) + " is not written there");
  return true;
}

// An existing file's name as the disk spells it, for a message: the run's capitals may name no
// file at all (/HOME/ME/MY.CFG for /home/me/my.cfg). Any other name as it is.
std::string OnDisk(const std::string& name) {
  std::string path = ResolveExisting(name);
  return path.empty() ? name : path;
}

namespace {

// The system's reason for an errno, as a message ends with it: "is a directory".
std::string Reason(int err) {
  if (err == EISDIR) return "is a directory";
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = LowCase(text[0]);
  return text;
}

}  // namespace

// Why input (the typed name as the run names it) cannot be read, or "" when it can: the name as
// given (with the name looked for, when that differs in more than letter case) and the reason.
std::string InputProblem(const std::string& typed, const std::string& input) {
  if (FileExists(input)) return "";
  std::string shown = Printable(typed);
  std::string path = ResolveExisting(input);
  if (path.empty()) {
    struct stat st;
    if (stat(typed.c_str(), &st) == 0) path = typed;  // "/tmp": there as typed, as what it is
  }
  if (path != typed && NormalisedName(typed, "") != input) shown += " (" + Printable(input) + ")";
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return shown + ": " + Reason(ENOENT);
  if (S_ISDIR(st.st_mode)) return shown + ": " + Reason(EISDIR);
  if (!S_ISREG(st.st_mode)) return shown + ": not a regular file";
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return shown + ": " + Reason(errno);
  close(fd);
  return shown + ": cannot be read";
}

// "-", and the system's names of the stream (/dev/stdin, /dev/stdout), stand for it.
bool IsStreamName(std::string_view name, int fd) {
  if (name == "-") return true;
  if (fd == STDIN_FILENO) return name == "/dev/stdin" || name == "/dev/fd/0";
  return name == "/dev/stdout" || name == "/dev/fd/1";
}

// An existing entry of the name as typed that is neither a file nor a directory.
bool IsDeviceName(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// True when descriptor fd is a regular file that is the file name resolves to.
bool DescriptorIsFile(int fd, const std::string& name) {
  struct stat a, b;
  std::string path = ResolveExisting(name);
  return !path.empty() && fstat(fd, &a) == 0 && S_ISREG(a.st_mode) && stat(path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace batch
