/*
 * Two queues share one object: the classic one in arrays counted from 1, the modern one in a
 * vector counted from 0. Add and AddModern look for the source when a name is offered and queue
 * what they find, or the path the clause gives; names sought in vain are remembered to spare the
 * disk. Next picks the queue by the dialect in force at the call and moves a read position on, so
 * units can still be added between calls. Reset clears the main file's directory, so SetSearchBase
 * belongs after it.
 */
#include "run/unit_queue.h"

#include <string>
#include <utility>

#include "platform/files.h"
#include "settings/session.h"
#include "ui/basics.h"

namespace {

// The directory part of a name, with its last separator ("" for none).
std::string_view DirectoryOf(std::string_view name) {
  const std::size_t slash = name.find_last_of("/\\");
  return slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
}

// A separator is added only where dir lacks one: "../lib1" and "../lib1/" both give
// "../lib1/X.PAS". The caller's file is overwritten even when the answer is false.
bool FoundAs(String255& file, std::string_view dir, std::string_view name, std::string_view ext) {
  file.Assign(dir);
  if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') file.Append('/');
  file.Append(name);
  file.Append(ext);
  // A full string counts as not found, since nothing tells a name that just fits from one that was
  // cut.
  return file.Length() < String255::Capacity && FileExists(file.View());
}

}  // namespace

UnitQueue::UnitQueue() { Reset(); }

void UnitQueue::Reset() {
  count_ = 0;
  listed_ = 0;
  // Clearing the flags is enough: missing_ is read only where its flag is set.
  for (bool& used : missingUsed_) used = false;
  missingCount_ = 0;
  missingBeside_.clear();
  modern_.clear();
  modernListed_ = 0;
  modernFullShown_ = false;
  modernNames_.clear();
  modernMissing_.clear();
  mainDir_.Clear();
}

void UnitQueue::SetMessageSink(UnitMessageSink sink) { sink_ = std::move(sink); }

void UnitQueue::Say(std::string_view text) {
  if (sink_)
    sink_(text);
  else
    MessageBox(text);
}

// The slot of name, or of the free place where it would go.
std::size_t UnitQueue::MissingSlot(const UnitName& name) const {
  uint32_t h = 2166136261u;
  for (char c : name.View()) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  std::size_t slot = h & (MissingSlots - 1);
  // The probe ends because Add stops filling at 768 of the 1024 slots, so a free one is always
  // met. The mask wraps slot 1023 to 0.
  while (missingUsed_[slot] && missing_[slot] != name.View())
    slot = (slot + 1) & (MissingSlots - 1);
  return slot;
}

void UnitQueue::Add(std::string_view word, std::string_view namingFile, int32_t lineNo) {
  if (!Settings().UnitFiles) return;
  UnitName name(word);  // units are known by their first 8 characters
  // A name already queued is done with, whether or not its file is still there.
  for (int i = 1; i <= count_; ++i)
    if (names_[i] == name) return;
  const std::string_view dir = DirectoryOf(namingFile);
  const std::size_t slot = MissingSlot(name);
  if (missingUsed_[slot] && dir.empty()) return;
  ShortString<12> fileName(name.View());
  fileName.Append(".PAS");
  String255 file(fileName.View());
  if (missingUsed_[slot] || !FileExists(fileName.View())) {
    if (!missingUsed_[slot] && missingCount_ < MissingSlots / 4 * 3) {
      missing_[slot] = name;
      missingUsed_[slot] = true;
      ++missingCount_;
    }
    // Not in the current directory: beside the file that names it.
    if (dir.empty() || dir.size() + fileName.Length() > String255::Capacity) return;
    file.Assign(dir);
    file.Append(fileName.View());
    // The key is the whole path, so the same name is still looked for beside files in other
    // directories.
    std::string key(file.View());
    if (missingBeside_.count(key) != 0) return;
    if (!FileExists(file.View())) {
      missingBeside_.insert(std::move(key));
      return;
    }
  }
  if (count_ == MaxUnits) {
    Say("Too many Units referenced");
    return;
  }
  ++count_;
  names_[count_] = name;
  files_[count_] = file;
  lines_[count_] = lineNo;
}

void UnitQueue::SetSearchBase(std::string_view mainName) { mainDir_.Assign(DirectoryOf(mainName)); }

// The directory counts before the extension: X.P beside the main file wins over X.PAS in the
// current directory.
bool UnitQueue::FindModernSource(std::string_view name, std::string_view namingDir,
                                 String255& file) const {
  static constexpr std::string_view Extensions[] = {".PAS", ".PP", ".P"};
  auto in = [&](std::string_view dir) {
    for (std::string_view ext : Extensions)
      if (FoundAs(file, dir, name, ext)) return true;
    return false;
  };
  if (!mainDir_.Empty() && in(mainDir_.View())) return true;
  if (in("")) return true;
  if (!namingDir.empty() && namingDir != mainDir_.View() && in(namingDir)) return true;
  for (int i = 0; i < Options().UnitPathCount; ++i)
    if (!Options().UnitPaths[i].Empty() && in(Options().UnitPaths[i].View())) return true;
  return false;
}

void UnitQueue::AddModern(std::string_view name, std::string_view path, std::string_view fileName,
                          int32_t lineNo) {
  if (!Settings().UnitFiles || name.empty()) return;
  std::string key(name);
  if (modernNames_.count(key) != 0) return;
  String255 file;
  if (!path.empty()) {
    // A path the source names is followed as given; only a regular file is read, and one that
    // is not there is reported when its turn comes.
    const std::string_view dir = DirectoryOf(fileName);
    // "LIB/Y.PAS" named in "SUB/INC.INC" becomes "SUB/LIB/Y.PAS" if that file exists, else stays
    // "LIB/Y.PAS", unchecked.
    if (dir.empty() || path[0] == '/' || !FoundAs(file, dir, path, "")) file.Assign(path);
  } else {
    const std::string_view namingDir = DirectoryOf(fileName);
    std::string missing(mainDir_.View());
    missing += '\n';
    missing += namingDir;
    missing += '\n';
    missing += name;
    if (modernMissing_.count(missing) != 0) return;
    if (!FindModernSource(name, namingDir, file)) {
      modernMissing_.insert(std::move(missing));
      return;
    }
  }
  if (modern_.size() == MaxModernUnits) {
    if (!modernFullShown_) Say("Too many Units referenced");
    modernFullShown_ = true;
    return;
  }
  // The name is noted only once it has a place. One turned away above is not taken for queued, and
  // a later clause in another directory may still find its source.
  modernNames_.insert(std::move(key));
  modern_.push_back(ModernUnit{file, lineNo});
}

bool UnitQueue::Next(String255& fileName, int32_t* namedAt) {
  if (Settings().Dialect == DialectModern) {
    if (modernListed_ >= modern_.size()) return false;
    const ModernUnit& unit = modern_[modernListed_++];
    if (namedAt != nullptr) *namedAt = unit.Line;
    fileName = unit.File;
    return true;
  }
  if (listed_ >= count_) return false;
  // Raised before the read, as the first unit is in slot 1.
  ++listed_;
  if (namedAt != nullptr) *namedAt = lines_[listed_];
  fileName = files_[listed_];
  return true;
}
