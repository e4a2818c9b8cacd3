// Lines made ready for the page on any thread, to be put on the pages later by the page writer
// (PageWriter::PutFinishedLines): each line as the page writer cuts it (a line wider than the
// page becomes its pieces), so that putting them on the pages is copying stretches of bytes
// between the page breaks. They read only the page width, never the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A text listing's lines: blanks in place, CR LF after each.
struct FinishedLines {
  static constexpr uint32_t NoBreakBefore =
      0x80000000u;                                   // in Starts: the line may not begin a page
  static constexpr std::size_t LineRoom = 256 + 16;  // a line, and room to write past its end
  unsigned char* Bytes = nullptr;
  std::size_t Size = 0;
  std::size_t Capacity = 0;
  uint32_t* Starts = nullptr;  // where each line begins in Bytes, with NoBreakBefore
  std::size_t Count = 0;
  std::size_t StartCapacity = 0;
  std::size_t Limit = SIZE_MAX;  // the most bytes it may hold
  // Memory ran out (or Limit), or a line was a dot command: the lines held are whole ones, the one
  // that failed and those after it are not there; the caller puts them on the page another way.
  bool Failed = false;

  FinishedLines() = default;
  FinishedLines(const FinishedLines&) = delete;
  FinishedLines& operator=(const FinishedLines&) = delete;
  ~FinishedLines();
};
void ClearFinishedLines(FinishedLines& lines);  // empty again, its memory kept
// Adds the line made of `blanks` blanks and then `text`.
void AddFinishedLine(FinishedLines& out, std::size_t blanks, std::string_view text);
// The same for a maker that writes a line in place: BeginFinishedLine gives room for a line of
// LineRoom bytes (nullptr, and Failed, when there is no memory); EndFinishedLine takes the line
// written there, `blanks` blanks and then its text, `size` bytes in all (at most 255); the
// blanks need not be written (a wrapped line makes its pieces from the text alone).
unsigned char* BeginFinishedLine(FinishedLines& out);
void EndFinishedLine(FinishedLines& out, std::size_t blanks, std::size_t size);
