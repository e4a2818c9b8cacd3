// Runs the built program as a child process in a scratch directory of its own, with a copy of
// the executable beside the program-directory files a case needs, and reports how it ended.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/test_dir.h"

struct ChildResult {
  bool Started = false;
  bool TimedOut = false;
  bool Signalled = false;  // the signal of the options was sent
  bool Exited = false;     // else ended by a signal
  int Status = -1;         // exit status, or the signal number
  long MaxRssKb = 0;       // the program's peak resident size, from its own memory map
  std::string Err;
  // How the shell would show the end: the exit status, or 128 + the signal.
  int ShellStatus() const { return Exited ? Status : 128 + Status; }
};

struct ChildOptions {
  std::vector<std::string> Args;
  std::vector<std::string> Env;  // NAME=value, added to a small clean environment
  int TimeoutSeconds = 60;
  // Made read-only for the child alone (a private bind mount); empty for none.
  std::string ReadOnlyDir;
  // Each first put in the place of second for the child alone (a private bind mount).
  std::vector<std::pair<std::string, std::string>> BindOver;
  // Runs the child as this user and group (0 keeps the caller's).
  uid_t User = 0;
  // Limits of the child's address space and of the files it writes, in bytes (0: none).
  std::uintmax_t AddressSpaceBytes = 0;
  std::uintmax_t FileSizeBytes = 0;
  // Sent once the child has written at least SignalAtWritten bytes (its own count, which sees
  // a file that has no name yet); 0 for no signal.
  std::uintmax_t SignalAtWritten = 0;
  int Signal = 0;
};

// A private copy of the program with its own program directory and a working directory.
struct ProgramCase {
  TempDir ProgDir;
  TempDir Work;
  TempDir Logs;
  std::string Program;
  ProgramCase();  // copies the program and the shipped reserved-word file
  std::string Prog(const std::string& name) const { return ProgDir / name; }
  std::string WorkFile(const std::string& name) const { return Work / name; }
  ChildResult Run(const ChildOptions& options) const;
};

// Exit status of a child whose private read-only mount could not be made.
constexpr int NoPrivateMount = 199;

// What every regular file under a directory holds (size and a hash), to show that a run changed
// nothing it must not; names listed in except are left out.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, std::uint64_t>>;
Snapshot TakeSnapshot(const std::string& dir, const std::vector<std::string>& except = {});
// A settings file of 17 lines, CR LF after each.
std::string SettingsText(const std::vector<std::string>& lines);
// The factory settings with the cross reference off.
std::string SettingsWithoutXref();

inline ProgramCase::ProgramCase() {
  Program = ProgDir / "tz-olm";
  std::filesystem::copy_file(TZ_PROGRAM, Program);
  std::filesystem::copy_file(std::filesystem::path(TZ_SOURCE_DIR) / "data" / "tz-olm.rsv",
                             ProgDir / "tz-olm.rsv");
}

// In a mount namespace of this process alone, dir becomes a read-only bind mount of itself.
inline bool MakeReadOnlyForMe(const std::string& dir) {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
         mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
         mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// In a mount namespace of this process alone, each first is bind-mounted over second.
inline bool BindOverForMe(const std::vector<std::pair<std::string, std::string>>& mounts) {
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return false;
  for (const auto& [what, where] : mounts)
    if (mount(what.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  return true;
}

// The peak resident size (kB) of process pid once it runs the program named name, else 0.
// The child's own rusage cannot serve: it keeps the peak of the copy of this process that
// it was before exec.
inline long PeakRssOf(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  bool isProgram = false;
  long peak = 0;
  while (std::getline(in, line)) {
    if (line.rfind("Name:", 0) == 0) isProgram = line.find(name) != std::string::npos;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::atol(line.c_str() + 6);
  }
  return isProgram ? peak : 0;
}

// The child's side: its mount, user, directory, streams and environment, then the program.
[[noreturn]] inline void StartChild(const ProgramCase& c, const ChildOptions& o,
                                    const std::string& errPath) {
  if (!o.ReadOnlyDir.empty() && !MakeReadOnlyForMe(o.ReadOnlyDir)) _exit(NoPrivateMount);
  if (!o.BindOver.empty() && !BindOverForMe(o.BindOver)) _exit(NoPrivateMount);
  if (o.User != 0 && (setgid(o.User) != 0 || setuid(o.User) != 0)) _exit(125);
  if (chdir(c.Work.Path.c_str()) != 0) _exit(125);
  if (o.AddressSpaceBytes != 0) {
    struct rlimit limit = {o.AddressSpaceBytes, o.AddressSpaceBytes};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(125);
  }
  if (o.FileSizeBytes != 0) {
    struct rlimit limit = {o.FileSizeBytes, o.FileSizeBytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  }
  int in = open("/dev/null", O_RDONLY);
  int out = open("/dev/null", O_WRONLY);
  int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0 || err < 0) _exit(125);
  dup2(in, 0);
  dup2(out, 1);
  dup2(err, 2);
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + c.Logs.Path, "LC_ALL=C"};
  env.insert(env.end(), o.Env.begin(), o.Env.end());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = o.Args;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(c.Program.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execve(c.Program.c_str(), argv.data(), envp.data());
  _exit(126);
}

// The bytes a process has written so far (its write calls), from /proc; 0 when unknown.
inline std::uintmax_t BytesWritten(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uintmax_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

inline ChildResult ProgramCase::Run(const ChildOptions& options) const {
  ChildResult r;
  std::string errPath = Logs / "stderr";
  if (options.User != 0) {
    // The other user must reach the program and the working directory.
    for (const TempDir* d : {&ProgDir, &Work, &Logs}) chmod(d->Path.c_str(), 0777);
  }
  pid_t pid = fork();
  if (pid < 0) return r;
  if (pid == 0) StartChild(*this, options, errPath);
  r.Started = true;
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  std::string name = std::filesystem::path(Program).filename().string();
  while (true) {
    r.MaxRssKb = std::max(r.MaxRssKb, PeakRssOf(pid, name));
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    auto ran = std::chrono::steady_clock::now() - start;
    if (!r.Signalled && options.SignalAtWritten > 0 &&
        BytesWritten(pid) >= options.SignalAtWritten) {
      kill(pid, options.Signal);
      r.Signalled = true;
    }
    if (ran >= std::chrono::seconds(options.TimeoutSeconds)) {
      // A safety net against a hang, not a measurement.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.TimedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  r.Exited = WIFEXITED(status);
  r.Status = r.Exited ? WEXITSTATUS(status) : WTERMSIG(status);
  r.Err = ReadAll(errPath);
  return r;
}

inline Snapshot TakeSnapshot(const std::string& dir, const std::vector<std::string>& except) {
  Snapshot s;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = std::filesystem::relative(it->path(), dir, ec).string();
    bool skip = false;
    for (const std::string& e : except) skip = skip || name == e;
    if (skip) continue;
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) {
      s[name] = {0, 0};  // present, not read
      continue;
    }
    std::ifstream in(it->path(), std::ios::binary);
    std::uint64_t h = 1469598103934665603ull;
    std::uintmax_t size = 0;
    char buf[1 << 16];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
      for (std::streamsize i = 0; i < in.gcount(); ++i)
        h = (h ^ static_cast<unsigned char>(buf[i])) * 1099511628211ull;
      size += static_cast<std::uintmax_t>(in.gcount());
    }
    s[name] = {size, h};
  }
  return s;
}

inline std::string SettingsText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\r\n";
  return text;
}

inline std::string SettingsWithoutXref() {
  return SettingsText({"16", "132", "8", "66", "5", "1", "0", "0", "IBM Graphics", "1", "5", "0",
                       "1", "1", "1", "1", "1"});
}
