#include "run/progress_window.h"

#include "platform/terminal.h"
#include "screen/windows.h"
#include "text/strings.h"
#include "ui/basics.h"

namespace {

constexpr uint8_t ValueColumn = 22;
constexpr uint8_t InnerWidth = 48;

}  // namespace

void ProgressWindow::ShowLineNumber(int32_t lineNo) {
  std::size_t from = 0;  // the first digit that changes
  if (digitCount_ != 0 && lineNo > 0 &&
      static_cast<uint32_t>(lineNo) == static_cast<uint32_t>(number_) + 1u) {
    // Counting up: the carry runs left through the nines.
    from = digitCount_;
    while (from > 0 && digits_[from - 1] == '9') digits_[--from] = '0';
    if (from == 0) {
      digitCount_ = 0;  // one digit more: written whole below
    } else {
      ++digits_[--from];
    }
  } else if (lineNo == number_ && digitCount_ != 0) {
    from = digitCount_;  // unchanged; the write still leaves the position where it did
  } else {
    digitCount_ = 0;
  }
  if (digitCount_ == 0) {
    digitCount_ = FormatLong(digits_, lineNo);
    from = 0;
  }
  number_ = lineNo;
  WriteAt(2, static_cast<uint8_t>(ValueColumn + from),
          std::string_view(digits_ + from, digitCount_ - from));
}

void ProgressWindow::Open() {
  SetWindowOptions(WinNoCursor);
  OpenWindow(7, 15, 6, 50, 0x1F, 0x1F, 3, 26);
  SetWindowTextAttr(0x1E);
  WriteAt(2, 3, "Formatting Line  :");
  WriteAt(3, 3, "In File          :");
  SetWindowTextAttr(0x1F);
  nameValid_ = false;
  digitCount_ = 0;
}

void ProgressWindow::Show(std::string_view fileName, int32_t lineNo) {
  ShowLineNumber(lineNo);
  std::string_view name = fileName.substr(0, InnerWidth - ValueColumn + 1);
  if (nameValid_ && name == name_.View()) {
    // The row already holds this name: only the write position is left where writing it
    // would leave it.
    WriteAt(3, static_cast<uint8_t>(ValueColumn + name.size()), "");
  } else {
    ClearToLineEnd(3, ValueColumn, WindowTextAttr());
    WriteAt(3, ValueColumn, name);
    name_.Assign(name);
    nameValid_ = true;
  }
  PresentIfDue();
}

void ProgressWindow::Close(bool written) {
  ClearWindow();
  if (written) {
    WriteCentred(2, "Completed.");
  } else {
    // The output named a source of the run, which the listing may not replace.
    Beep();
    WriteCentred(2, "Not written: the output is a source file.");
  }
  WriteWindowTitle(5, 11, WindowFrameAttr(), " Press Any Key ");
  ReadKeyCode();  // consumes an extended key whole
  CloseWindow();
}
