// The run's own reading of a source line: string literals and ordinary brace comments go, so
// that only real compiler directives and dot commands are seen; then the include file's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "text/short_string.h"

// Reduces the line in place to upper-case text without string literals and ordinary comments,
// keeping "{$" and "{." comments on lines that hold "{$I" or "{.".
void StripLine(String255& line);
// For a stripped line holding "{$I ": the text between "{$I " and the next "}", with ".PAS"
// added when it has no full stop.
void ExtractIncludeName(const String255& line, String255& name);

// The modern dialect's reading of a line: string literals (each ending at the latest with the
// line), "//" comments and ordinary comments of both kinds go, "{$" and "{." comments stay
// whole (quotes in them too); then upper case.
void StripModernLine(String255& line);
// Whether a stripped modern line holds one of the listing's own dot commands, the ones the page
// writer obeys ({.PAGE}, {.LIST ON}, {.LIST OFF}, {.FILE name}): only such a line goes
// uncounted. A comment disabled by a full stop ({.$define X}) is counted as any comment.
bool HoldsListingCommand(std::string_view stripped);
// The first include directive of a stripped modern line, {$I name} or {$INCLUDE name} in any
// letter case: IncludeNamed and its name (without quotes; a quoted name may hold blanks),
// IncludeUnnamed for one that names nothing, IncludeNone for none and for {$I %NAME%}, which
// inserts a text and names no file.
enum : uint8_t { IncludeNone, IncludeNamed, IncludeUnnamed };
uint8_t ModernIncludeName(const String255& line, String255& name);
// Where the modern dialect finds an include file, for one run: a relative name beside the
// including file, then in the current directory; a name without extension as written, then with
// .INC, .PAS and .PP. Failing a regular file, the first of the names that is there as something
// else (the open then says why it cannot be read); false when none is there (a name holding a
// NUL byte never is). A name looked for in vain is not looked for again from the same place: a
// large program names the same missing include file in many of its files.
class IncludeSearch {
 public:
  bool Find(const String255& name, std::string_view includingFile, String255& path);

 private:
  std::unordered_set<std::string> missing_;  // the place, a line feed and the name
};
