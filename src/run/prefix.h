// The columns in front of a listing line: the line number, the nesting number, the indentation
// of a declaration part and the steps of the open blocks (with their bars). The renderer's: it
// makes them from what the tracker took of its state for the line (PrefixState).
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/tracker.h"
#include "text/short_string.h"

class PrefixBuilder {
 public:
  // The columns of line lineNo made of state, written into prefix (its old contents replaced).
  void Build(String255& prefix, int32_t lineNo, PrefixState state);

 private:
  // The line number column of lineNo (the number in six columns or more, and a blank) into d
  // (16 bytes of room); gives its length.
  std::size_t PutNumberColumn(char* d, int32_t lineNo);
  const char* StepsFor(char mark, int indent);

  // The bar and its blanks repeated over the whole width of a line, for the current mark and
  // indentation: a prefix takes its first depth steps in one move.
  char Pattern[String255::Capacity];
  char Mark = 0;
  int Indent = -1;
  // The line number column of the last prefix: the next line's mostly differs in its last
  // digit. Its 16 bytes as two words, and its length: kept in whole words, so that the next
  // line's column is loaded from the very stores that wrote this one (a load over a byte stored
  // just before waits until every store before it has landed).
  uint64_t NumberWords[2] = {0, 0};
  std::size_t NumberLength = 0;
  int32_t NumberOf = 0;
  bool NumberKnown = false;
};
