// Helpers for the tests of this folder: a reserved-word file, captured listing lines and a
// scratch working directory.
#pragma once

#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include "listing/xref_index.h"
#include "platform/test_dir.h"
#include "run/line_formatter.h"
#include "run/listing_run.h"
#include "run/tracker.h"
#include "settings/session.h"
#include "words/reserved_words.h"

inline std::vector<std::string> CapturedLines;
// The stages that list the tests' lines one at a time.
inline LineFormatter Formatter;

inline void CaptureLine(std::string_view line) { CapturedLines.emplace_back(line); }

// Loads the given words (one per line) as the reserved-word table.
inline void UseReservedWords(const TempDir& dir, std::string_view words) {
  LoadReservedWordsFrom(ReservedWords(), dir.Write("tz-olm.rsv", words));
}

// A fresh run state with default settings, listing lines captured.
inline void StartCapturedRun() {
  SetDefaultSettings();
  Formatter.Reset();
  RunIndex().Reset();
  CapturedLines.clear();
  Formatter.Render.SetSink(CaptureLine);
}

// Formats the lines as numbers first, first + 1, ... of file fileName; gives what was written.
inline std::vector<std::string> FormatLines(const std::vector<std::string>& lines,
                                            int32_t first = 1,
                                            std::string_view fileName = "MAIN.PAS") {
  CapturedLines.clear();
  int32_t n = first;
  for (const std::string& l : lines) Formatter.Format(String255(l), n++, fileName);
  return CapturedLines;
}

// Works in a scratch directory for the life of the object.
struct InDirectory {
  std::string Old;
  explicit InDirectory(const std::string& dir) {
    char buf[4096];
    Old = getcwd(buf, sizeof buf) ? buf : "/";
    if (chdir(dir.c_str()) != 0) Old.clear();
  }
  ~InDirectory() {
    if (!Old.empty() && chdir(Old.c_str()) != 0) {
    }
  }
};

inline constexpr std::string_view PascalWords =
    "AND\nARRAY\nBEGIN\nCASE\nCONST\nDIV\nDO\nELSE\nEND\nFUNCTION\nIF\nOBJECT\nOF\n"
    "PROCEDURE\nRECORD\nREPEAT\nTHEN\nTYPE\nUNTIL\nUSES\nVAR\nWHILE\n";
