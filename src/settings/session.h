// What the program's listing runs are made with, owned by one object for as long as the program
// (or a test program) keeps it: the settings record, the run's other options, the printer table
// and the reserved words. Its constructor binds it and its destructor binds again the one bound
// before, as the Display does for the screen; the code of every module and thread reaches the
// bound one through Settings(), Options(), PrinterTable() and ReservedWords(). It is set before a
// run and only read while one goes on.
#pragma once

#include "platform/cache_line.h"
#include "settings/printers.h"
#include "settings/settings.h"
#include "words/reserved_words.h"

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Each on cache lines of its own, apart from anything a run writes.
  alignas(CacheLine) SettingsRecord Settings{};
  alignas(CacheLine) RunOptions Options{};
  alignas(CacheLine) PrinterList Printers;
  ReservedWordTable Words{};

  // Loads Words for a run: tz-olm.rsv, and for the modern dialect tz-olm-modern.rsv after it, from
  // the program directory of Options (see LoadReservedWords).
  void LoadWords();

 private:
  Session* previous_;
};

// Global: the one pointer to the bound Session (session.cpp), read from deep in the stages'
// calls on every thread of a run, where handing the session down would rewrite every stage.
extern Session* BoundSession;

inline Session& ActiveSession() { return *BoundSession; }
inline SettingsRecord& Settings() { return BoundSession->Settings; }
inline RunOptions& Options() { return BoundSession->Options; }
inline PrinterList& PrinterTable() { return BoundSession->Printers; }
inline ReservedWordTable& ReservedWords() { return BoundSession->Words; }
