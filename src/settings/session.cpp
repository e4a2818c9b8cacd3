#include "settings/session.h"

#include <utility>

// The bound Session, set only by a Session's constructor and destructor (session.h).
// Global: reached from deep in the stages' calls on every thread of a run, given no object.
Session* BoundSession = nullptr;

Session::Session() : previous_(std::exchange(BoundSession, this)) {}

Session::~Session() { BoundSession = previous_; }

void Session::LoadWords() {
  LoadReservedWords(Words, Options.ProgramDir.View(), Settings.Dialect == DialectModern);
}
