// Shared pieces of the fuzz targets: a scratch directory for the files a loader reads, and a
// trap for the run-time error report, which would otherwise end the fuzzing process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A directory of this process, made once and removed at exit.
const std::string& ScratchDir();
// Writes bytes to ScratchDir()/name (replacing it) and gives the path.
std::string WriteScratchFile(std::string_view name, std::string_view bytes);

// Makes the scratch directory the working directory, and back. A body that may be cut short
// opens its file under a short relative name, so that the name it keeps needs no heap memory
// that the cut would leak.
void EnterScratchDir();
void LeaveScratchDir();

// Runs body(arg). Gives -1 when it returned, else the status with which the program would
// have ended (the run-time error report calls exit). A file the body left open when it was
// cut short is closed.
int RunTrapped(void (*body)(void* arg), void* arg);

template <class F>
int RunTrapped(F& body) {
  return RunTrapped([](void* p) { (*static_cast<F*>(p))(); }, &body);
}

// The coverage of child processes, fed back to the fuzzer: a child forked from the fuzzing
// process counts the edges it runs in its own copy of the coverage counters, which libFuzzer
// never sees. StartChildCoverage (in the child, at once after the fork) clears its copy;
// SaveChildCoverage (in the child, as it ends: the exit functions of this file call it too)
// writes the counters into a region shared with the parent; AddChildCoverage (in the parent,
// once the child has ended) adds what the child saved into the parent's own counters, where
// libFuzzer reads the coverage of the input after the run. Without the instrumentation (the
// replay programs of other compilers) they do nothing.
void PrepareChildCoverage();  // before the first fork
void StartChildCoverage();
void SaveChildCoverage();
void AddChildCoverage();
// The counters there are, for a report (0 without the instrumentation).
std::size_t CoverageCounters();

// Stops the process with a message that names the broken rule (libFuzzer saves the input).
[[noreturn]] void FuzzFail(const char* what);
#define FUZZ_CHECK(cond)                                      \
  do {                                                        \
    if (!(cond)) FuzzFail(__FILE__ ": check failed: " #cond); \
  } while (0)

// Reads the next byte of the input (0 once it is used up), moving data and size on.
uint8_t TakeByte(const uint8_t*& data, std::size_t& size);

// The lines of a text file, written plainly from the rules: a line ends at CR LF, a lone CR or
// a lone LF; Ctrl-Z ends the text; a last line without an end is a line.
std::vector<std::string> ReferenceLines(std::string_view bytes);
