// The two file-name prompts of the main window, the one-line editor they use, and the rule
// that decides whether a name is acceptable. They write into the current window (the
// full-screen main window): labels in 1Eh, typed text and messages in 1Fh.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/short_string.h"

// At most this many characters are kept by the prompts' editor: the field width.
constexpr uint8_t FileFieldWidth = 30;

// Row 2: asks for the source file until an existing, valid name is typed (true, name set, in
// capitals, ".PAS" added when the name holds no full stop) or Esc is pressed (false, name
// unchanged).
bool PromptInputFile(String255& name);
// Row 3: asks for the listing file (".LST" added likewise). An existing file is replaced only
// after a Y answer; a name that resolves to inputFileName is refused, as the listing must never
// overwrite its own source.
bool PromptOutputFile(String255& name, std::string_view inputFileName);

// One line of text entry at (row, col) of the current window. Characters are only added at the
// end; at most width are kept, a further one is refused with a beep. Extended keys are ignored.
// True after Enter with text set to what was typed; false after Esc with text unchanged.
bool EditLine(uint8_t row, uint8_t col, uint8_t width, String255& text);

// Judges only the last path component (behind the last colon, backslash or slash): a base of
// at least one character before the first full stop, at most 255 characters in all, and only
// file-name characters.
bool IsValidFileName(std::string_view name);

// The text behind the first occurrence of sep (empty when sep does not occur), and the text in
// front of it (all of text when sep does not occur).
std::string_view TextAfterFirst(std::string_view text, std::string_view sep);
std::string_view TextBeforeFirst(std::string_view text, std::string_view sep);
