#include "run/unit_queue.h"

#include "platform/cache_line.h"
#include "platform/files.h"
#include "settings/settings.h"
#include "ui/basics.h"

UnitName UnitQueue[MaxUnits + 1];
alignas(CacheLine) uint8_t UnitCount = 0;
uint8_t UnitsListed = 0;

namespace {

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

void SetUnitMessageSink(UnitMessageSink sink) { ShowUnitMessage = sink ? sink : MessageBox; }

void ResetUnitQueue() {
  UnitCount = 0;
  UnitsListed = 0;
  for (bool& used : MissingUsed) used = false;
  MissingCount = 0;
}

void AddUnit(std::string_view word) {
  if (!Settings.UnitFiles) return;
  UnitName name(word);  // units are known by their first 8 characters
  // A name already queued is done with, whether or not its file is still there.
  for (int i = 1; i <= UnitCount; ++i)
    if (UnitQueue[i] == name) return;
  const std::size_t slot = MissingSlot(name);
  if (MissingUsed[slot]) return;
  ShortString<12> fileName(name.View());
  fileName.Append(".PAS");
  if (!FileExists(fileName.View())) {
    if (MissingCount < MissingSlots / 4 * 3) {
      Missing[slot] = name;
      MissingUsed[slot] = true;
      ++MissingCount;
    }
    return;
  }
  if (UnitCount == MaxUnits) {
    ShowUnitMessage("Too many Units referenced");
    return;
  }
  UnitQueue[++UnitCount] = name;
}

bool NextUnit(String255& fileName) {
  if (UnitsListed >= UnitCount) return false;
  ++UnitsListed;
  fileName = UnitQueue[UnitsListed].View();
  fileName.Append(".PAS");
  return true;
}
