// The interactive program in a pseudo-terminal of 80 by 25: keys are written to it, and its
// output is drained so that it never blocks. Waiting for the output to fall quiet tells that
// the program has drawn its screen and waits for a key.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "child.h"

struct PtySession {
  pid_t Pid = -1;
  int Master = -1;
  std::string Output;
  int WaitStatus = 0;
  bool Ended = false;
};

// Starts program in dir with a clean environment, readOnlyDir (if any) made read-only for it
// alone; false when no terminal could be made. A child that could not make its private mount
// ends at once with NoPrivateMount.
inline bool StartPty(PtySession& s, const std::string& program, const std::string& dir,
                     const std::vector<std::string>& env, const std::string& readOnlyDir = "") {
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  s.Pid = forkpty(&s.Master, nullptr, nullptr, &size);
  if (s.Pid < 0) return false;
  if (s.Pid == 0) {
    if (!readOnlyDir.empty() && !MakeReadOnlyForMe(readOnlyDir)) _exit(NoPrivateMount);
    if (chdir(dir.c_str()) != 0) _exit(125);
    std::vector<std::string> e = env;
    std::vector<char*> envp;
    for (std::string& v : e) envp.push_back(v.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    execve(program.c_str(), argv, envp.data());
    _exit(126);
  }
  fcntl(s.Master, F_SETFL, fcntl(s.Master, F_GETFL) | O_NONBLOCK);
  return true;
}

// Reads what the program wrote for up to ms milliseconds; true when some came.
inline bool DrainPty(PtySession& s, int ms) {
  struct pollfd p {
    s.Master, POLLIN, 0
  };
  bool got = false;
  while (poll(&p, 1, ms) > 0) {
    char buf[4096];
    ssize_t n = read(s.Master, buf, sizeof buf);
    if (n <= 0) break;
    s.Output.append(buf, static_cast<std::size_t>(n));
    got = true;
    ms = 0;
  }
  return got;
}

// Waits until the program has written nothing for quietMs, at most limitMs in all.
inline bool WaitQuiet(PtySession& s, int quietMs, int limitMs) {
  auto start = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(limitMs)) {
    if (!DrainPty(s, quietMs)) return true;
  }
  return false;
}

// Waits until text has appeared in the output, at most limitMs.
inline bool WaitForText(PtySession& s, const std::string& text, int limitMs) {
  auto start = std::chrono::steady_clock::now();
  while (s.Output.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) return false;
    DrainPty(s, 20);
  }
  return true;
}

inline void SendKeys(PtySession& s, const std::string& keys) {
  std::size_t done = 0;
  while (done < keys.size()) {
    ssize_t n = write(s.Master, keys.data() + done, keys.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

// Waits for the end, draining the output; kills the program when it does not end in time.
inline bool WaitPtyEnd(PtySession& s, int limitMs) {
  auto start = std::chrono::steady_clock::now();
  while (true) {
    if (waitpid(s.Pid, &s.WaitStatus, WNOHANG) == s.Pid) {
      s.Ended = true;
      break;
    }
    if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds(limitMs)) {
      kill(s.Pid, SIGKILL);
      waitpid(s.Pid, &s.WaitStatus, 0);
      break;
    }
    DrainPty(s, 5);
  }
  close(s.Master);
  return s.Ended;
}
