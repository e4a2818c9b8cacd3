// Where every name is declared: a stage that reads the lexed lines in the order of the listing,
// follows the declaration syntax of both dialects (program, unit and routine headings, parameters,
// labels, constants, types, enumeration values, variables, record and class fields, methods and
// properties, uses clauses) and keeps the scopes, and gives for every identifier of program text
// whether it declares a name, uses a declaration (its line) or stays unresolved.
//
// The rules it follows: the innermost routine first, then the enclosing ones, the class of a
// method (Self), the unit or program, then the units used (the last named first, their
// interfaces only); the fields of a record inside `with` when the record's type is known; `X.Y`
// to a member of X's type when that is known, or to the interface of the unit X. Where two
// candidates remain (overloads, a `with` or a class whose members are not all known) the use
// stays unresolved: never a wrong declaration.
//
// A use of a unit's interface when the unit is listed after the file that uses it is known only
// when the run ends (Finish): the line goes on with a ticket in its place (LateUse), and the
// ticket's answer is known then (LateAnswers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/lexed_line.h"

// What the stage says of one identifier of a line: Value > 0, a use of the declaration on that
// listing line; Value < 0, the identifier declares a name (the line is -Value, its own).
// Identifiers left unresolved have none.
struct DeclarationRef {
  uint8_t Token;  // the token's index in the line
  int32_t Value;
};

// One declaration of the run: the name capitalised and the listing line it stands on.
struct Declaration {
  std::string Name;
  int32_t Line;
};

// One identifier occurrence, as the run ends (kept on request, for tests and measurements).
struct DeclarationOccurrence {
  int32_t Line;
  uint8_t Token;
  std::string Name;
  int32_t Value;  // as DeclarationRef's; 0 unresolved
  int32_t Given;  // what its line was given (0 for a use the run's end resolved)
};

class DeclarationResolver {
 public:
  DeclarationResolver();
  ~DeclarationResolver();
  DeclarationResolver(const DeclarationResolver&) = delete;
  DeclarationResolver& operator=(const DeclarationResolver&) = delete;

  // A fresh run; modern: the modern dialect's rules (Result, classes' root members).
  void Reset(bool modern, bool keepOccurrences = false);
  // Reads one lexed line (a whole line or a piece of a long one) numbered lineNo; the
  // identifiers it resolves now go to out (room for every token of the line), in the order of
  // the tokens. Gives how many.
  std::size_t ReadLine(const LexedView& line, int32_t lineNo, DeclarationRef* out);
  // The run's end: the uses waiting for units listed later are resolved, and the scope model is
  // let go (no line is read after it until Reset).
  void Finish();

  // The run's declarations in the order of the lines (the web page keeps the declaring lines'
  // texts itself, as it writes them).
  const std::vector<Declaration>& Declarations() const;
  // After Finish: the answers of the uses that waited for it, by the ticket their line carried
  // (LateUse, listing/listing_backend.h): as a DeclarationRef's Value, 0 unresolved.
  const std::vector<int32_t>& LateAnswers() const;
  // Identifier occurrences read, and resolved (a use or a declaration), Finish included.
  uint64_t Occurrences() const;
  uint64_t Resolved() const;
  // With keepOccurrences: every occurrence as the run ended.
  const std::vector<DeclarationOccurrence>& Kept() const;

 private:
  struct State;
  std::unique_ptr<State> S;
};
