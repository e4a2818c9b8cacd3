// Units named in USES clauses whose source is at hand, each once, in order of discovery; the
// run lists them after the main file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "settings/session.h"
#include "text/short_string.h"

constexpr int MaxUnits = 50;
using UnitName = ShortString<8>;
// The modern dialect's most.
constexpr int MaxModernUnits = 1000;

// Where the message about a unit that no longer fits goes: MessageBox by default, or a function
// that shows it later on the thread that owns the screen.
using UnitMessageSink = std::function<void(std::string_view text)>;

// The units of one run (or of a formatter's lines, in the tests). The format stage fills it;
// the run's thread takes the next unit only while the stages are idle.
class UnitQueue {
 public:
  UnitQueue();
  UnitQueue(const UnitQueue&) = delete;
  UnitQueue& operator=(const UnitQueue&) = delete;

  // Empty again, as made (the message sink kept).
  void Reset();
  void SetMessageSink(UnitMessageSink sink);  // empty: back to MessageBox

  // Offered every word of a USES clause (blanks, commas and the semicolon too), with the file
  // whose line holds it. The source is NAME.PAS in the current directory, else beside that
  // file. A name whose source is not there is not looked for again from the same place.
  // lineNo is the listing's number of the line that names it, given back by Next.
  void Add(std::string_view word, std::string_view namingFile = {}, int32_t lineNo = 0);
  // The modern dialect's: whole unit names (dotted ones as they are), sources found as
  // NAME.PAS, NAME.PP or NAME.P beside the main file (SetSearchBase), in the current directory,
  // beside the file that names the unit or in Options().UnitPaths, or at the path of
  // "uses X in 'path'" (beside the file that names it, else as given).
  void SetSearchBase(std::string_view mainName);
  void AddModern(std::string_view name, std::string_view path, std::string_view fileName,
                 int32_t lineNo = 0);

  // The next waiting unit's source file name (classic: name + ".PAS"); false when none is
  // waiting. namedAt, when given, gets the listing's number of the line that named the unit.
  bool Next(String255& fileName, int32_t* namedAt = nullptr);

  // The classic queue's units, 1 to Count().
  int Count() const { return count_; }
  const UnitName& Name(int i) const { return names_[i]; }

 private:
  std::size_t MissingSlot(const UnitName& name) const;
  bool FindModernSource(std::string_view name, std::string_view namingDir, String255& file) const;
  void Say(std::string_view text);

  UnitMessageSink sink_;

  // The classic queue: names, source files and the lines that named them, 1 to count_.
  UnitName names_[MaxUnits + 1];
  String255 files_[MaxUnits + 1];
  int32_t lines_[MaxUnits + 1];
  uint8_t count_ = 0;
  uint8_t listed_ = 0;
  // The sources looked for in vain beside the files that named them (the current directory's
  // misses are the table below).
  std::unordered_set<std::string> missingBeside_;
  // The names whose source was not in the current directory. The same few units (the run-time
  // library's) are named in the USES clauses of most files of a large program, and are looked
  // for once per run so. Open addressing, filled to three quarters at most; beyond that a name
  // is looked for again.
  static constexpr std::size_t MissingSlots = 1024;
  UnitName missing_[MissingSlots];
  bool missingUsed_[MissingSlots];
  std::size_t missingCount_ = 0;

  // The modern dialect's queue: the source file of each unit and the line that named it, the
  // names done with, and how many are listed.
  struct ModernUnit {
    String255 File;
    int32_t Line;
  };
  std::vector<ModernUnit> modern_;
  std::size_t modernListed_ = 0;
  bool modernFullShown_ = false;  // the full queue is said once, not at every unit past it
  std::unordered_set<std::string> modernNames_;  // queued
  // The names without a source, with the places looked in (the main file's and the naming
  // file's directories): an input in another directory, or a file there, looks again.
  std::unordered_set<std::string> modernMissing_;
  String255 mainDir_;  // the main file's directory, with its separator
};
