/*
 * Draws the options form and edits its fields in place. RunFieldLoop holds the current position,
 * EditFormField turns it into a settings field, a screen place and an editor, and the editors
 * share EditLoop, handing it one function that steps the value and one that shows it. The key that
 * ended an edit travels back up the same way, and RunFieldLoop moves to another field or returns
 * it.
 */
#include "form/options_form.h"

#include "platform/keys.h"
#include "screen/windows.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "text/strings.h"
#include "ui/basics.h"

static constexpr uint16_t TitleAttr = 0x1E;
static constexpr uint16_t LabelAttr = 0x1B;
static constexpr uint16_t ValueAttr = 0x1F;
static constexpr uint16_t EditAttr = 0x71;
static constexpr uint16_t HintAttr = 0x1D;

// The lower left block's hints would reach into the right block's labels with a full clear.
static constexpr uint8_t LeftBlockValueCol = 23;

static constexpr uint8_t CpiChoices[] = {10, 12, 16};
static constexpr uint8_t LinesPerInchChoices[] = {6, 8};

// The blank after "No" covers the last letter of a "Yes" shown before it.
static std::string_view YesNoText(bool value) { return value ? "Yes" : "No "; }

// The view points into the printer table, so it holds only as long as that entry is unchanged.
static std::string_view PrinterNameOf(uint8_t model) {
  // A model outside the table (never written by this program) shows as blanks.
  if (model > UserPrinterIndex) return "           ";
  return PrinterTable()[model].PrinterName.View();
}

// Returned by value: a view of the result lives no longer than the string, so callers use it
// within one expression or keep the string.
static String255 NumberText(uint8_t value, uint8_t width) { return LongToStrWidth(value, width); }

// Gives 58 for the fields at column 50, 28 for the lower left block (23 + 5) and 69 for the lower
// right one (64 + 5).
static uint8_t HintColumn(uint8_t col) { return col == 50 ? 58 : static_cast<uint8_t>(col + 5); }

static void WriteIn(uint16_t attr, uint8_t row, uint8_t col, std::string_view text) {
  SetWindowTextAttr(attr);
  WriteAt(row, col, text);
}

static void ShowHint(uint8_t row, uint8_t col, std::string_view hint) {
  WriteIn(HintAttr, row, HintColumn(col), hint);
}

// In the left block eight blanks cover columns 28 to 35, exactly the length of "(Yes,No)". A field
// with a longer hint there would leave part of it on the screen.
static void RemoveHint(uint8_t row, uint8_t col) {
  SetWindowTextAttr(ValueAttr);
  if (col == LeftBlockValueCol)
    WriteAt(row, HintColumn(col), "        ");
  else
    ClearToLineEnd(row, HintColumn(col), ValueAttr);
}

// A key added here also needs a branch in RunFieldLoop, which otherwise edits the same field
// again.
static bool EndsEdit(uint8_t key) {
  return key == KeyEnter || key == KeyEsc || key == KeyUp || key == KeyEnd || key == KeyDown;
}

// Reads keys until one ends the edit; Left and Right go to step, anything else beeps. The
// value is redrawn highlighted after every key, and plainly at the end.
template <typename Step, typename Show>
static uint8_t EditLoop(uint8_t row, uint8_t col, Step step, Show show) {
  uint8_t key;
  while (true) {
    // Only the cells of the returned text are painted, so show must keep to one width or the end
    // of a longer old value stays visible.
    WriteIn(EditAttr, row, col, show());
    key = ReadKeyCode();
    if (key == KeyLeft || key == KeyRight)
      step(key == KeyRight);
    else if (EndsEdit(key))
      break;
    else
      BeepDropping([](uint8_t k, bool) { return k != KeyLeft && k != KeyRight && !EndsEdit(k); });
  }
  WriteIn(ValueAttr, row, col, show());
  return key;
}

uint8_t EditYesNoField(uint8_t row, uint8_t col, bool& value) {
  ShowHint(row, col, "(Yes,No)");
  // With two values, Left and Right do the same, so the direction is ignored.
  uint8_t key = EditLoop(
      row, col, [&](bool) { value = !value; }, [&] { return YesNoText(value); });
  RemoveHint(row, col);
  return key;
}

uint8_t EditChoiceField(uint8_t row, uint8_t col, uint8_t& value, const uint8_t* choices,
                        uint8_t count) {
  // For the CPI field this builds "(10,12,16)".
  String255 hint("(");
  for (uint8_t i = 0; i < count; ++i) {
    if (i != 0) hint.Append(',');
    hint.Append(LongToStr(choices[i]).View());
  }
  hint.Append(')');
  ShowHint(row, col, hint.View());
  // Declared outside the lambda because show returns a view of it; a string local to the lambda
  // would be gone before WriteIn reads the text.
  String255 shown;
  uint8_t key = EditLoop(
      row, col,
      [&](bool forward) {
        for (uint8_t i = 0; i < count; ++i) {
          if (choices[i] != value) continue;
          // Adding count first keeps the index from going below zero: Left from 10 in the CPI list
          // is (0 + 3 - 1) % 3 = 2, which is 16.
          value = forward ? choices[(i + 1) % count] : choices[(i + count - 1) % count];
          // Stopping at the match matters: if the search went on after a Right from 10, the new 12
          // would match at the next index, then 16, and the value would end at 10 again.
          return;
        }
      },
      [&] {
        shown = NumberText(value, 3);
        return shown.View();
      });
  RemoveHint(row, col);
  return key;
}

uint8_t EditRangeField(uint8_t row, uint8_t col, uint8_t& value, uint8_t minimum, uint8_t maximum,
                       uint8_t width) {
  String255 hint("(");
  hint.Append(LongToStr(minimum).View());
  hint.Append('-');
  hint.Append(LongToStr(maximum).View());
  hint.Append(')');
  ShowHint(row, col, hint.View());
  String255 shown;
  uint8_t key = EditLoop(
      row, col,
      [&](bool forward) {
        // 8-bit steps: a value outside the range walks (wrapping at 0 and 255) to a bound.
        if (forward)
          value = value == maximum ? minimum : static_cast<uint8_t>(value + 1);
        else
          value = value == minimum ? maximum : static_cast<uint8_t>(value - 1);
      },
      [&] {
        shown = NumberText(value, width);
        return shown.View();
      });
  RemoveHint(row, col);
  return key;
}

// Shows no hint, so there is none to remove afterwards. Unlike in EditRangeField, a model beyond
// the table comes back in one step, to 0 with Right and to UserPrinterIndex with Left.
uint8_t EditPrinterField(uint8_t row, uint8_t col, uint8_t& model) {
  return EditLoop(
      row, col,
      [&](bool forward) {
        if (forward)
          model = model >= UserPrinterIndex ? 0 : static_cast<uint8_t>(model + 1);
        else
          model = model == 0 || model > UserPrinterIndex ? UserPrinterIndex
                                                         : static_cast<uint8_t>(model - 1);
      },
      [&] { return PrinterNameOf(model); });
}

void DrawOptionsForm() {
  SettingsRecord& s = Settings();
  // WriteIn sets the window's text attribute and the WriteAt calls after it go on using it, so
  // moving a line to another group changes its color.
  WriteIn(TitleAttr, 5, 3, "Page Format");
  WriteIn(LabelAttr, 5, 27, "CPI                 :");
  WriteAt(6, 27, "Characters Per Line :");
  WriteAt(7, 27, "Lines Per Inch      :");
  WriteAt(8, 27, "Lines Per Page      :");
  WriteAt(9, 27, "Tab Size            :");
  WriteAt(11, 27, "Lower Case          :");
  WriteAt(12, 27, "Capitalize          : ");
  WriteAt(13, 27, "Bold                : ");
  WriteAt(14, 27, "UnderLine           : ");

  // Rows, columns and widths of the values must agree with those in EditFormField, whose editors
  // redraw them in the same cells.
  WriteIn(ValueAttr, 5, 50, NumberText(s.Cpi, 3).View());
  WriteAt(6, 50, NumberText(s.CharsPerLine, 3).View());
  WriteAt(7, 50, NumberText(s.LinesPerInch, 3).View());
  WriteAt(8, 50, NumberText(s.LinesPerPage, 3).View());
  WriteAt(9, 50, NumberText(s.TabSize, 3).View());

  WriteIn(TitleAttr, 11, 3, "Reserved Words");
  WriteIn(ValueAttr, 11, 50, YesNoText(s.LowerCase));
  WriteAt(12, 50, YesNoText(s.Capitalize));
  WriteAt(13, 50, YesNoText(s.Bold));
  WriteAt(14, 50, YesNoText(s.Underline));

  WriteIn(TitleAttr, 16, 19, "Printer Model               :");
  WriteAt(17, 19, "Connect Begin and End's     : ");
  WriteAt(18, 19, "Code Formatting Indentation : ");
  WriteIn(ValueAttr, 16, 50, PrinterNameOf(s.PrinterModel));
  WriteAt(17, 50, YesNoText(s.ConnectBeginEnd));
  WriteAt(18, 50, NumberText(s.CodeIndentation, 1).View());

  WriteIn(LabelAttr, 20, 5, "Include Files   : ");
  WriteAt(21, 5, "Unit Files      :");
  WriteAt(22, 5, "Cross Reference : ");
  WriteAt(20, 40, "Line Numbers          : ");
  WriteAt(21, 40, "Indentation Numbering : ");
  WriteAt(22, 40, "Page Breaks & Headers : ");
  WriteIn(ValueAttr, 20, 23, YesNoText(s.IncludeFiles));
  WriteAt(21, 23, YesNoText(s.UnitFiles));
  WriteAt(22, 23, YesNoText(s.CrossReference));
  WriteAt(20, 64, YesNoText(s.LineNumbers));
  WriteAt(21, 64, YesNoText(s.IndentationNumbering));
  WriteAt(22, 64, YesNoText(s.PageBreaksHeaders));
}

uint8_t EditFormField(uint8_t position) {
  SettingsRecord& s = Settings();
  switch (position) {
    case 5:
      return EditChoiceField(5, 50, s.Cpi, CpiChoices, 3);
    case 6:
      return EditRangeField(6, 50, s.CharsPerLine, 40, 255, 3);
    case 7:
      return EditChoiceField(7, 50, s.LinesPerInch, LinesPerInchChoices, 2);
    case 8:
      return EditRangeField(8, 50, s.LinesPerPage, 10, 255, 3);
    case 9:
      return EditRangeField(9, 50, s.TabSize, 1, 10, 3);
    case 11:
      return EditYesNoField(11, 50, s.LowerCase);
    case 12:
      return EditYesNoField(12, 50, s.Capitalize);
    case 13:
      return EditYesNoField(13, 50, s.Bold);
    case 14:
      return EditYesNoField(14, 50, s.Underline);
    case 16:
      return EditPrinterField(16, 50, s.PrinterModel);
    case 17:
      return EditYesNoField(17, 50, s.ConnectBeginEnd);
    case 18:
      return EditRangeField(18, 50, s.CodeIndentation, 1, 9, 1);
    case 20:
      return EditYesNoField(20, 23, s.IncludeFiles);
    case 21:
      return EditYesNoField(21, 23, s.UnitFiles);
    case 22:
      return EditYesNoField(22, 23, s.CrossReference);
    // Up to 22 a position equals its window row; 23 to 25 are the right block, which shares rows
    // 20 to 22 with the left one.
    case 23:
      return EditYesNoField(20, 64, s.LineNumbers);
    case 24:
      return EditYesNoField(21, 64, s.IndentationNumbering);
    case 25:
      return EditYesNoField(22, 64, s.PageBreaksHeaders);
    default:
      // Esc also ends RunFieldLoop, so a stray position could not keep it turning without reading
      // a key.
      return KeyEsc;  // not a field: callers keep to the positions above
  }
}

uint8_t RunFieldLoop() {
  uint8_t position = 5;
  while (true) {
    // Steps over the blank rows on the way down; one past the last field, 26, then becomes 5.
    if (position == 10 || position == 15 || position == 19) ++position;
    if (position < 5 || position > 25) position = 5;
    uint8_t key = EditFormField(position);
    if (key == KeyEnd || key == KeyEsc) return key;
    if (key == KeyEnter || key == KeyDown) {
      ++position;
    } else if (key == KeyUp) {
      --position;
      // Going up needs its own skip: from 11 the step gives 10, which the check at the top of the
      // loop would push forward to 11 again.
      if (position == 10 || position == 15 || position == 19) --position;
      if (position < 5) position = 25;
    }
  }
}
