#include "run/unit_queue.h"

#include <string>
#include <unordered_set>

#include "platform/cache_line.h"
#include "platform/files.h"
#include "settings/session.h"
#include "ui/basics.h"

UnitName UnitQueue[MaxUnits + 1];
alignas(CacheLine) uint8_t UnitCount = 0;
uint8_t UnitsListed = 0;

namespace {

// The source file of each queued unit: NAME.PAS, or its path beside the file that named it.
String255 UnitFiles[MaxUnits + 1];
int32_t UnitLines[MaxUnits + 1];  // the line that named each
// The sources looked for in vain beside the files that named them (the current directory's
// misses are the table below).
std::unordered_set<std::string> MissingBeside;

UnitMessageSink ShowUnitMessage = MessageBox;

// The names whose source was not there. The same few units (the run-time library's) are named
// in the USES clauses of most files of a large program, and are looked for once per run so.
// Open addressing, filled to three quarters at most; beyond that a name is looked for again.
constexpr std::size_t MissingSlots = 1024;
UnitName Missing[MissingSlots];
bool MissingUsed[MissingSlots];
std::size_t MissingCount = 0;

// The slot of name, or of the free place where it would go.
std::size_t MissingSlot(const UnitName& name) {
  uint32_t h = 2166136261u;
  for (char c : name.View()) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  std::size_t slot = h & (MissingSlots - 1);
  while (MissingUsed[slot] && Missing[slot] != name.View()) slot = (slot + 1) & (MissingSlots - 1);
  return slot;
}

}  // namespace

namespace {

// The modern dialect's queue: the source file of each unit, and the names done with.
String255 ModernFiles[MaxModernUnits];
int32_t ModernLines[MaxModernUnits];
int ModernCount = 0;
int ModernListed = 0;
bool ModernFullShown = false;  // the full queue is said once in a run, not at every unit past it
std::unordered_set<std::string> ModernNames;  // queued
// The names without a source, with the places looked in (the main file's and the naming file's
// directories): an input in another directory, or a file there, looks again.
std::unordered_set<std::string> ModernMissing;
String255 MainDir;  // the main file's directory, with its separator

// The directory part of a name, with its last separator ("" for none).
std::string_view DirectoryOf(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

bool FoundAs(String255& file, std::string_view dir, std::string_view name, std::string_view ext) {
  file.Assign(dir);
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') file.Append('/');
  file.Append(name);
  file.Append(ext);
  return file.Length() < String255::Capacity && FileExists(file.View());
}

bool FindUnitSource(std::string_view name, std::string_view namingDir, String255& file) {
  static constexpr std::string_view Extensions[] = {".PAS", ".PP", ".P"};
  auto in = [&](std::string_view dir) {
    for (std::string_view ext : Extensions)
      if (FoundAs(file, dir, name, ext)) return true;
    return false;
  };
  if (!MainDir.Empty() && in(MainDir.View())) return true;
  if (in("")) return true;
  if (!namingDir.empty() && namingDir != MainDir.View() && in(namingDir)) return true;
  for (int i = 0; i < Options().UnitPathCount; ++i)
    if (!Options().UnitPaths[i].Empty() && in(Options().UnitPaths[i].View())) return true;
  return false;
}

}  // namespace

void SetUnitSearchBase(std::string_view mainName) { MainDir.Assign(DirectoryOf(mainName)); }

void AddModernUnit(std::string_view name, std::string_view path, std::string_view fileName,
                   int32_t lineNo) {
  if (!Settings().UnitFiles || name.empty()) return;
  std::string key(name);
  if (ModernNames.count(key) != 0) return;
  String255 file;
  if (!path.empty()) {
    // A path the source names is followed as given; only a regular file is read, and one that
    // is not there is reported when its turn comes.
    const std::string_view dir = DirectoryOf(fileName);
    if (dir.empty() || path[0] == '/' || !FoundAs(file, dir, path, "")) file.Assign(path);
  } else {
    const std::string_view namingDir = DirectoryOf(fileName);
    std::string missing(MainDir.View());
    missing += '\n';
    missing += namingDir;
    missing += '\n';
    missing += name;
    if (ModernMissing.count(missing) != 0) return;
    if (!FindUnitSource(name, namingDir, file)) {
      ModernMissing.insert(std::move(missing));
      return;
    }
  }
  if (ModernCount == MaxModernUnits) {
    if (!ModernFullShown) ShowUnitMessage("Too many Units referenced");
    ModernFullShown = true;
    return;
  }
  ModernNames.insert(std::move(key));
  ModernLines[ModernCount] = lineNo;
  ModernFiles[ModernCount++] = file;
}

void SetUnitMessageSink(UnitMessageSink sink) { ShowUnitMessage = sink ? sink : MessageBox; }

void ResetUnitQueue() {
  ModernCount = 0;
  ModernListed = 0;
  ModernFullShown = false;
  ModernNames.clear();
  ModernMissing.clear();
  MainDir.Clear();
  UnitCount = 0;
  UnitsListed = 0;
  for (bool& used : MissingUsed) used = false;
  MissingCount = 0;
  MissingBeside.clear();
}

void AddUnit(std::string_view word, std::string_view namingFile, int32_t lineNo) {
  if (!Settings().UnitFiles) return;
  UnitName name(word);  // units are known by their first 8 characters
  // A name already queued is done with, whether or not its file is still there.
  for (int i = 1; i <= UnitCount; ++i)
    if (UnitQueue[i] == name) return;
  const std::string_view dir = DirectoryOf(namingFile);
  const std::size_t slot = MissingSlot(name);
  if (MissingUsed[slot] && dir.empty()) return;
  ShortString<12> fileName(name.View());
  fileName.Append(".PAS");
  String255 file(fileName.View());
  if (MissingUsed[slot] || !FileExists(fileName.View())) {
    if (!MissingUsed[slot] && MissingCount < MissingSlots / 4 * 3) {
      Missing[slot] = name;
      MissingUsed[slot] = true;
      ++MissingCount;
    }
    // Not in the current directory: beside the file that names it.
    if (dir.empty() || dir.size() + fileName.Length() > String255::Capacity) return;
    file.Assign(dir);
    file.Append(fileName.View());
    std::string key(file.View());
    if (MissingBeside.count(key) != 0) return;
    if (!FileExists(file.View())) {
      MissingBeside.insert(std::move(key));
      return;
    }
  }
  if (UnitCount == MaxUnits) {
    ShowUnitMessage("Too many Units referenced");
    return;
  }
  UnitQueue[++UnitCount] = name;
  UnitFiles[UnitCount] = file;
  UnitLines[UnitCount] = lineNo;
}

bool NextUnit(String255& fileName, int32_t* namedAt) {
  if (Settings().Dialect == DialectModern) {
    if (ModernListed >= ModernCount) return false;
    if (namedAt != nullptr) *namedAt = ModernLines[ModernListed];
    fileName = ModernFiles[ModernListed++];
    return true;
  }
  if (UnitsListed >= UnitCount) return false;
  ++UnitsListed;
  if (namedAt != nullptr) *namedAt = UnitLines[UnitsListed];
  fileName = UnitFiles[UnitsListed];
  return true;
}
