// Whether a typed or given file name is acceptable. Only the last component is judged (after
// the last colon, backslash or slash): a base of at least one character before the first full
// stop, at most 255 characters in all, and only file-name characters. Header-only, so that
// every front end can share it without a link dependency.
#pragma once

#include <string_view>

#include "text/char_class.h"

inline std::string_view LastNameComponent(std::string_view name) {
  std::size_t cut = name.find_last_of(":\\/");
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

inline bool IsValidFileName(std::string_view name) {
  std::string_view file = LastNameComponent(name);
  if (file.empty() || file.size() > 255) return false;
  if (file[0] == '.') return false;  // empty base
  for (char c : file)
    if (!IsFileNameChar(c)) return false;
  return true;
}
