// The options form in the lower part of the main window: every field of Settings with its
// label, and the editors that change one field with Left and Right. Each editor returns the
// key that ended the edit: 13 Enter, 27 Esc, 72 Up, 79 End or 80 Down. Changes go straight
// into Settings; there is no cancel.
#pragma once

#include <cstdint>

// Labels and current values of every field (hints are shown only by the editors).
void DrawOptionsForm();

// Cycles value through choices (Right forward, Left back). A value that is not among the
// choices stays as it is.
uint8_t EditChoiceField(uint8_t row, uint8_t col, uint8_t& value, const uint8_t* choices,
                        uint8_t count);
// Steps value by one in 8-bit arithmetic, wrapping from minimum to maximum and back; shown
// right-aligned in width columns.
uint8_t EditRangeField(uint8_t row, uint8_t col, uint8_t& value, uint8_t minimum, uint8_t maximum,
                       uint8_t width);
uint8_t EditYesNoField(uint8_t row, uint8_t col, bool& value);
// Cycles the printer through the five entries of the printer table, shown by name.
uint8_t EditPrinterField(uint8_t row, uint8_t col, uint8_t& model);

// The form position's field edited with its own editor; positions are 5 to 25 without 10,
// 15 and 19.
uint8_t EditFormField(uint8_t position);
// Walks the form from the first field until End or Esc, which it returns. Enter and Down go
// to the next field, Up to the previous one, both wrapping around.
uint8_t RunFieldLoop();
