/*
 * Prepares single source lines for the search for include files and finds the files they name. The
 * classic and the modern dialect each have a function that strips literals and comments and
 * capitalises the line, and one that takes the include name out of it. Stripping keeps no state
 * between lines: a comment left open is cut at the line's end, and a closing mark without an
 * opening one is taken to end a comment from an earlier line. IncludeSearch::Find then turns a
 * name into a path, trying directories and extensions in turn and remembering the names it failed
 * to find.
 */
#include "run/include_directives.h"

#include <cstring>
#include <string>
#include <unordered_set>

#include "platform/files.h"
#include "text/strings.h"

namespace {

// Deletes positions from through to (1-based, both included).
void DeleteRange(String255& s, std::size_t from, std::size_t to) {
  DeleteStr(s, from, to - from + 1);
}

void DeleteToEnd(String255& s, std::size_t from) { s.SetLength(from - 1); }

// Run before the braces are looked at, so that a brace inside a literal does not count as a
// comment. A doubled quote needs no special case: 'IT''S' goes as two literals side by side. A
// literal without its closing quote takes the rest of the line.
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
  // Each pass removes at least one brace, so the loop ends. "A } B { C" first loses "A }" and then
  // "{ C", which leaves " B ".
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

// Like RemoveAllComments, but passes over directives and dot commands. The search restarts at k,
// which moves past whatever is to stay.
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
      // The text after the comment has moved down to p. In "{A} {$I X}" the first comment goes, k
      // stays 1, and the directive is next found at 2 and kept.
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
  // The blank is part of the pattern, so switches such as {$I+} give no name.
  std::size_t p = FindNthNoCase(line, "{$I ", 1);
  if (p == 0) {
    name.Clear();
    return;
  }
  std::size_t q = FindCharFrom(line, '}', p);
  // Without a closing brace the name runs to the line's end. For "{$I DEFS}" p is 1 and q is 9, so
  // 4 characters are copied from position 5, and DEFS becomes DEFS.PAS.
  std::size_t end = q == 0 ? line.Length() + 1 : q;
  CopyStr(name, line, p + 4, end - (p + 4));
  if (FindCharFrom(name, '.', 1) == 0) name.Append(".PAS");
}

// Works in one pass from left to right, so whichever of a literal or a comment opens first hides
// the marks inside it. The result is collected in out because s points into the line itself; it
// cannot overflow, as no more is written than was read.
void StripModernLine(String255& line) {
  const std::size_t n = line.Length();
  const char* s = line.Data();
  char out[String255::Capacity];
  std::size_t kept = 0;
  auto find = [&](std::size_t from, char c) {
    const void* p = from < n ? std::memchr(s + from, c, n - from) : nullptr;
    return p == nullptr ? n : static_cast<std::size_t>(static_cast<const char*>(p) - s);
  };
  std::size_t i = 0;
  while (i < n) {
    const char c = s[i];
    const char next = i + 1 < n ? s[i + 1] : '\0';
    if (c == '\'') {
      const std::size_t q = find(i + 1, '\'');
      i = q < n ? q + 1 : n;
    } else if (c == '/' && next == '/') {
      break;
    } else if (c == '(' && next == '*') {
      // The search starts after the opening star, so "(*)" does not close itself.
      std::size_t q = find(i + 2, '*');
      while (q < n && (q + 1 >= n || s[q + 1] != ')')) q = find(q + 1, '*');
      i = q < n ? q + 2 : n;
    } else if (c == '{') {
      const std::size_t q = find(i + 1, '}');
      // Tested before the directive check, so a directive without its closing brace is dropped
      // too.
      if (q == n) break;  // runs past the line end
      if (next == '$' || next == '.') {
        std::memcpy(out + kept, s + i, q + 1 - i);
        kept += q + 1 - i;
      }
      i = q + 1;
    } else if (c == '}' || (c == '*' && next == ')')) {
      // Everything kept so far belonged to that comment: "A *) B" leaves " B".
      kept = 0;  // closes a comment of an earlier line
      i += c == '}' ? 1 : 2;
    } else {
      out[kept++] = c;
      ++i;
    }
  }
  line.Assign(std::string_view(out, kept));
  UpperCaseStr(line);
}

// Expects capitals. The command runs from the full stop to the closing brace, or to the end of the
// text without one. The page and list commands must match exactly, while .FILE may be followed by
// anything.
bool HoldsListingCommand(std::string_view text) {
  for (std::size_t p = text.find("{."); p != std::string_view::npos; p = text.find("{.", p + 2)) {
    const std::size_t q = text.find('}', p);
    const std::string_view command = text.substr(p + 1, q == std::string_view::npos ? q : q - p - 1);
    if (command == ".PAGE" || command == ".LIST ON" || command == ".LIST OFF" ||
        command.substr(0, 5) == ".FILE")
      return true;
  }
  return false;
}

// Expects a line already in capitals. Switches and other directives are passed over, and the first
// include directive decides the result, whatever follows it on the line.
uint8_t ModernIncludeName(const String255& line, String255& name) {
  name.Clear();
  const std::string_view text = line.View();
  for (std::size_t p = text.find("{$"); p != std::string_view::npos; p = text.find("{$", p + 2)) {
    std::size_t i = p + 2;
    std::size_t word = i;
    while (i < text.size() && IsLetter(text[i])) ++i;
    // The whole word is compared, so IFDEF or INCLUDEPATH is not taken for an include.
    const std::string_view directive = text.substr(word, i - word);
    if (directive != "I" && directive != "INCLUDE") continue;
    // {$I+}, {$I-} and the like are switches.
    if (i < text.size() && text[i] != '}' && text[i] != '\'' && !IsWhiteSpace(text[i])) continue;
    const std::size_t close = text.find('}', i);
    std::string_view rest =
        text.substr(i, (close == std::string_view::npos ? text.size() : close) - i);
    while (!rest.empty() && IsWhiteSpace(rest.front())) rest.remove_prefix(1);
    // Quotes allow blanks within the name; what follows the closing quote is ignored.
    if (!rest.empty() && rest.front() == '\'') {
      rest.remove_prefix(1);
      const std::size_t quote = rest.find('\'');
      if (quote != std::string_view::npos) rest = rest.substr(0, quote);
    } else {
      while (!rest.empty() && IsWhiteSpace(rest.back())) rest.remove_suffix(1);
    }
    // A name such as %DATE% asks the compiler to insert a value and names no file.
    if (rest.size() >= 2 && rest.front() == '%' && rest.back() == '%') return IncludeNone;
    if (rest.empty()) return IncludeUnnamed;
    name.Assign(rest);
    return IncludeNamed;
  }
  return IncludeNone;
}

namespace {

// How a candidate stands: not there, there as a regular file, there as something else.
enum Presence : uint8_t { Absent, Regular, Other };

// Leaves in path the name as it was put together, not the resolved one. A name too long for the
// string counts as absent.
Presence IncludeFoundAs(String255& path, std::string_view dir, const String255& name,
                        std::string_view ext) {
  path.Clear();
  if (dir.size() + name.Length() + ext.size() > String255::Capacity) return Absent;
  path.Assign(dir);
  path.Append(name.View());
  path.Append(ext);
  const std::string resolved = ResolveExisting(path.View());
  if (resolved.empty()) return Absent;
  return FileExists(resolved) ? Regular : Other;
}

}  // namespace

// Tries the including file's directory first, then the current one. For DEFS included from
// SRC/MAIN.PAS that means SRC/DEFS, then SRC/DEFS.INC, .PAS and .PP, then the same four without
// SRC/. A regular file found late still wins over a directory found early.
bool IncludeSearch::Find(const String255& name, std::string_view includingFile, String255& path) {
  if (name.Empty() || std::memchr(name.Data(), '\0', name.Length()) != nullptr) return false;
  const std::string_view text = name.View();
  const std::size_t slash = text.find_last_of("/\\");
  // Only the last component counts, so the full stops in "../DEFS" are not an extension.
  const bool hasExtension =
      text.find('.', slash == std::string_view::npos ? 0 : slash + 1) != std::string_view::npos;
  static constexpr std::string_view Extensions[] = {"", ".INC", ".PAS", ".PP"};
  const std::size_t tries = hasExtension ? 1 : 4;
  std::string_view beside;
  if (text[0] != '/') {
    const std::size_t dirEnd = includingFile.find_last_of("/\\");
    if (dirEnd != std::string_view::npos) beside = includingFile.substr(0, dirEnd + 1);
  }
  // The directory is part of the key, since a name missing beside one file may exist beside
  // another.
  std::string key(beside);
  key += '\n';
  key += text;
  if (missing_.count(key) != 0) return false;
  // Failing a regular file, the first name that is there at all, so that the open says why it
  // cannot be read.
  String255 present;
  for (std::string_view dir : {beside, std::string_view()}) {
    for (std::size_t e = 0; e < tries; ++e) {
      const Presence found = IncludeFoundAs(path, dir, name, Extensions[e]);
      if (found == Regular) return true;
      if (found == Other && present.Empty()) present = path;
    }
    if (beside.empty()) break;  // the current directory was the only place
  }
  path = present;
  // Only a complete failure is remembered, so a file created later under such a name is not
  // noticed by this object.
  if (present.Empty()) missing_.insert(std::move(key));
  return !present.Empty();
}
