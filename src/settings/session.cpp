#include "settings/session.h"

#include <utility>

// Global: the bound Session, reached from deep in the stages' calls on every thread of a run
// (session.h); set only by a Session's constructor and destructor.
Session* BoundSession = nullptr;

Session::Session() : previous_(std::exchange(BoundSession, this)) {}

Session::~Session() { BoundSession = previous_; }

void Session::LoadWords() {
  LoadReservedWords(Words, Options.ProgramDir.View(), Settings.Dialect == DialectModern);
}
