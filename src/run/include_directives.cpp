#include "run/include_directives.h"

#include "text/strings.h"

namespace {

// Deletes positions from through to (1-based, both included).
void DeleteRange(String255& s, std::size_t from, std::size_t to) {
  DeleteStr(s, from, to - from + 1);
}

void DeleteToEnd(String255& s, std::size_t from) { s.SetLength(from - 1); }

void RemoveStringLiterals(String255& line) {
  std::size_t first;
  while ((first = FindCharFrom(line, '\'', 1)) != 0) {
    std::size_t second = FindCharFrom(line, '\'', first + 1);
    if (second != 0)
      DeleteRange(line, first, second);
    else
      DeleteToEnd(line, first);
  }
}

// No directive or dot command on the line: every brace goes, with what it encloses or cuts off.
void RemoveAllComments(String255& line) {
  while (true) {
    std::size_t p = FindCharFrom(line, '{', 1);
    std::size_t q = FindCharFrom(line, '}', 1);
    if (p == 0 && q == 0) return;
    if (p == 0 || (q != 0 && q < p))
      DeleteRange(line, 1, q);  // closes a comment of an earlier line
    else if (q == 0)
      DeleteToEnd(line, p);  // runs past the line end
    else
      DeleteRange(line, p, q);
  }
}

void KeepingScan(String255& line) {
  std::size_t k = 1;
  while (true) {
    std::size_t p = FindCharFrom(line, '{', k);
    std::size_t q = FindCharFrom(line, '}', k);
    if (p == 0 && q == 0) return;
    if (p == 0) {
      DeleteRange(line, 1, q);
      k = 1;
    } else if (q == 0) {
      DeleteToEnd(line, p);
      k = p;
    } else if (p < line.Length() && (line[p] == '$' || line[p] == '.')) {
      k = q + 1;  // a directive or dot command stays
    } else if (q > p) {
      DeleteRange(line, p, q);
      k = p;
    } else if (q + 1 == p) {
      k = p;  // pair this "{" with the next "}"
    } else {
      DeleteToEnd(line, p);
      k = p;
    }
  }
}

}  // namespace

void StripLine(String255& line) {
  RemoveStringLiterals(line);
  if (FindStr(line, "{$I") != 0 || FindStr(line, "{.") != 0)
    KeepingScan(line);
  else
    RemoveAllComments(line);
  UpperCaseStr(line);
}

void ExtractIncludeName(const String255& line, String255& name) {
  std::size_t p = FindNthNoCase(line, "{$I ", 1);
  if (p == 0) {
    name.Clear();
    return;
  }
  std::size_t q = FindCharFrom(line, '}', p);
  std::size_t end = q == 0 ? line.Length() + 1 : q;
  CopyStr(name, line, p + 4, end - (p + 4));
  if (FindCharFrom(name, '.', 1) == 0) name.Append(".PAS");
}
