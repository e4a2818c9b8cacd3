// Plain text output in the manner of a run-time console: written at the cursor, inside the
// console window, in the console attribute. The window manager keeps both in step with the
// current window, so that such output lands inside its interior.
#pragma once

#include <cstdint>
#include <string_view>

// Writes text at the cursor: CR goes to the window's left edge, LF to the next row, BS one
// column back, BEL rings; a full row goes on in the next one, and below the last row the
// window scrolls up by one. The cursor ends after the text; the write position is kept.
void ConsoleWrite(std::string_view text);
