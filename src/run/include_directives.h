// The run's own reading of a source line: string literals and ordinary brace comments go, so
// that only real compiler directives and dot commands are seen; then the include file's name.
#pragma once

#include "text/short_string.h"

// Reduces the line in place to upper-case text without string literals and ordinary comments,
// keeping "{$" and "{." comments on lines that hold "{$I" or "{.".
void StripLine(String255& line);
// For a stripped line holding "{$I ": the text between "{$I " and the next "}", with ".PAS"
// added when it has no full stop.
void ExtractIncludeName(const String255& line, String255& name);
