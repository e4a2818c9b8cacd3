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

}  // namespace

void SetUnitMessageSink(UnitMessageSink sink) { ShowUnitMessage = sink ? sink : MessageBox; }

void ResetUnitQueue() {
  UnitCount = 0;
  UnitsListed = 0;
}

void AddUnit(std::string_view word) {
  if (!Settings.UnitFiles) return;
  UnitName name(word);  // units are known by their first 8 characters
  // A name already queued is done with, whether or not its file is still there.
  for (int i = 1; i <= UnitCount; ++i)
    if (UnitQueue[i] == name) return;
  ShortString<12> fileName(name.View());
  fileName.Append(".PAS");
  if (!FileExists(fileName.View())) return;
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
