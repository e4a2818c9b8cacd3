// Units named in USES clauses whose source is at hand, each once, in order of discovery; the
// run lists them after the main file.
#pragma once

#include <cstdint>
#include <string_view>

#include "settings/session.h"
#include "text/short_string.h"

constexpr int MaxUnits = 50;
using UnitName = ShortString<8>;

extern UnitName UnitQueue[MaxUnits + 1];  // names 1 to UnitCount
extern uint8_t UnitCount;
extern uint8_t UnitsListed;

void ResetUnitQueue();
// Where the message about a unit that no longer fits goes: MessageBox, unless the run has put
// in a function that shows it later in the thread that owns the screen.
using UnitMessageSink = void (*)(std::string_view text);
void SetUnitMessageSink(UnitMessageSink sink);  // nullptr: back to MessageBox
// Offered every word of a USES clause (blanks, commas and the semicolon too), with the file
// whose line holds it. The source is NAME.PAS in the current directory, else beside that file.
// A name whose source is not there is not looked for again from the same place until the next
// ResetUnitQueue.
// lineNo is the listing's number of the line that names it, given back by NextUnit.
void AddUnit(std::string_view word, std::string_view namingFile = {}, int32_t lineNo = 0);
// The modern dialect's queue: whole unit names (dotted ones as they are), sources found as
// NAME.PAS, NAME.PP or NAME.P beside the main file, in the current directory, beside the file
// that names the unit or in Options().UnitPaths, or at the path of "uses X in 'path'" (beside the
// file that names it, else as given).
constexpr int MaxModernUnits = 1000;
void SetUnitSearchBase(std::string_view mainName);
void AddModernUnit(std::string_view name, std::string_view path, std::string_view fileName,
                   int32_t lineNo = 0);
// The next waiting unit's source file name (classic: name + ".PAS"); false when none is waiting.
// namedAt, when given, gets the listing's number of the line that named the unit.
bool NextUnit(String255& fileName, int32_t* namedAt = nullptr);
