// Shared pieces of the targets that run whole listings: a directory of sources made from the
// input, a run in a child process of its own (its coverage fed back), what the run read and
// what it left behind.
#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Files by their path under a directory, and their bytes.
using Files = std::vector<std::pair<std::string, std::string>>;

// Takes files from the input: the main file, then records of a name byte (an index into
// names) and a file, up to maxFiles in all; each file is a length (two bytes, little-endian, at
// most maxBytes) and its bytes. A name given twice: the first stands.
Files TakeFiles(const uint8_t*& data, std::size_t& size, const std::string& mainName,
                const std::vector<std::string>& names, std::size_t maxFiles, std::size_t maxBytes);

// Makes dir anew with the subdirectories and the files.
void MakeDirectory(const std::string& dir, const std::vector<std::string>& subdirs,
                   const Files& files);

std::string ReadWholeFile(const std::string& path);

// Two ways stopped at the bound on a file's size (error 101): the messages shown before the
// failed write depend on how far each way had read ahead; only the report of the failure itself
// must agree, so each text is cut to it (and must hold one).
void KeepOnlyTheFailureReports(std::string& a, std::string& b);

// The settings of a run from 9 bytes: the numbers as they come (the page writer must cope with
// any), the yes/no options from the bits, the include and unit files mostly on.
void ApplySettingsBytes(const uint8_t* s);

// A run in a child process: body runs there in dir, with the size of the files it writes
// bounded (a bomb fails to write), a safety net against a hang, and its coverage counted for
// the fuzzer; what it returns is the child's exit status. Standard output goes to the file
// stdoutPath (empty: /dev/null).
struct ChildOutcome {
  int Status = -1;   // exit status, or 1000 + signal
  std::string Said;  // standard error
};
ChildOutcome RunInChild(const std::string& dir, const std::function<int()>& body, rlim_t fileBound,
                        const std::string& stdoutPath = std::string());

// Gives the child the processors of the fuzzing process, at most `count` (1: one processor).
void UseProcessors(int count);

// The files under dir and the subdirectories that were opened without writing and closed
// again: those the run read. Watched from before the run starts; the events are taken once it
// has ended.
class ReadWatch {
 public:
  ReadWatch(const std::string& dir, const std::vector<std::string>& subdirs);
  ~ReadWatch();
  std::set<std::string> Read();

 private:
  int fd_;
  std::vector<std::pair<int, std::string>> dirs_;
};

// Whether the name, its letters folded, names the file rel (as the run resolves it).
bool NamesFile(const std::string& name, const std::string& rel);

// What a run left under dir beside the sources: each made file by its path with its bytes,
// each made directory by its path with the value DirectoryMark. Symbolic links are files.
constexpr std::string_view DirectoryMark = "\x01(a directory)";
std::map<std::string, std::string> MadeEntries(const std::string& dir,
                                               const std::vector<std::string>& subdirs,
                                               const Files& files);

// The made entries with the made folders named by their order ("<folder 1>", ...) in the paths
// and in the files' bytes: a web page's folder may carry a name of its own run.
std::map<std::string, std::string> WithFoldersNumbered(
    const std::map<std::string, std::string>& made);

// Says on standard error which entries only one of two runs made, and where the bytes of those
// both made first differ (with a few bytes of each from there).
void SayDifferences(const std::map<std::string, std::string>& a,
                    const std::map<std::string, std::string>& b, const char* aName,
                    const char* bName);
