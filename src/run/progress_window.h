// The window a listing run shows while it reads: the number of the line being listed and the
// file it comes from, rewritten at every line with as little as has changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/short_string.h"

class ProgressWindow {
 public:
  void Open();
  // The line lineNo of fileName is being listed.
  void Show(std::string_view fileName, int32_t lineNo);
  // The run has ended: "Completed." (or, when the listing was not written because the output
  // named a source, why), until a key is pressed; then the window goes.
  void Close(bool written);

 private:
  void ShowLineNumber(int32_t lineNo);

  // The file name that stands in the third row, while nameValid_.
  String255 name_;
  bool nameValid_ = false;
  // The line number in the second row (digits_, while digitCount_ is not 0): from one line to
  // the next mostly its last digit changes, and only the digits that change are written.
  int32_t number_ = 0;
  std::size_t digitCount_ = 0;
  char digits_[11] = {};
};
