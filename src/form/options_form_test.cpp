/*
 * Checks the options form by what it leaves in the screen cells and in the settings record. A test
 * queues its keys, then calls EditFormField or RunFieldLoop, which reads them and returns the key
 * that ended it. The fixture opens the main window and restores the default settings before each
 * test. Tests of erased hints first fill the cells with marks, so that blanked cells can be told
 * from untouched ones.
 */
#include "form/options_form.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "form/form_test_support.h"
#include "settings/session.h"

using OptionsFormTest = MainWindowTest;

// Text expected at a place inside the window frame, with one attribute for all its cells. Row 5,
// column 3 here is row 6, column 4 of the screen.
struct CellSpan {
  int Row;
  int Col;
  const char* Text;
  uint8_t Attr;
};

TEST_F(OptionsFormTest, DrawsEveryLabelAndValue) {
  DrawOptionsForm();
  const CellSpan spans[] = {
      {5, 3, "Page Format", 0x1E},
      {5, 27, "CPI                 :", 0x1B},
      {6, 27, "Characters Per Line :", 0x1B},
      {7, 27, "Lines Per Inch      :", 0x1B},
      {8, 27, "Lines Per Page      :", 0x1B},
      {9, 27, "Tab Size            :", 0x1B},
      {11, 3, "Reserved Words", 0x1E},
      {11, 27, "Lower Case          :", 0x1B},
      {12, 27, "Capitalize          : ", 0x1B},
      {13, 27, "Bold                : ", 0x1B},
      {14, 27, "UnderLine           : ", 0x1B},
      {16, 19, "Printer Model               :", 0x1E},
      {17, 19, "Connect Begin and End's     : ", 0x1E},
      {18, 19, "Code Formatting Indentation : ", 0x1E},
      {20, 5, "Include Files   : ", 0x1B},
      {21, 5, "Unit Files      :", 0x1B},
      {22, 5, "Cross Reference : ", 0x1B},
      {20, 40, "Line Numbers          : ", 0x1B},
      {21, 40, "Indentation Numbering : ", 0x1B},
      {22, 40, "Page Breaks & Headers : ", 0x1B},
      // The defaults, right-aligned numbers and three-character Yes/No texts.
      {5, 50, " 16", 0x1F},
      {6, 50, "132", 0x1F},
      {7, 50, "  8", 0x1F},
      {8, 50, " 66", 0x1F},
      {9, 50, "  5", 0x1F},
      {11, 50, "No ", 0x1F},
      {12, 50, "Yes", 0x1F},
      {13, 50, "No ", 0x1F},
      {14, 50, "No ", 0x1F},
      {16, 50, "IBM Graphic", 0x1F},
      {17, 50, "Yes", 0x1F},
      {18, 50, "5", 0x1F},
      {20, 23, "Yes", 0x1F},
      {21, 23, "Yes", 0x1F},
      {22, 23, "Yes", 0x1F},
      {20, 64, "Yes", 0x1F},
      {21, 64, "Yes", 0x1F},
      {22, 64, "Yes", 0x1F},
  };
  for (const auto& s : spans) {
    // Trailing blanks count, so "No " is compared over three cells and a leftover "s" would show.
    int length = static_cast<int>(std::string_view(s.Text).size());
    EXPECT_EQ(WindowText(s.Row, s.Col, length), s.Text) << "row " << s.Row << " col " << s.Col;
    EXPECT_TRUE(SpanHasAttr(s.Row, s.Col, length, s.Attr)) << "row " << s.Row << " col " << s.Col;
  }
}

TEST_F(OptionsFormTest, LeavesTheBlankRowsAlone) {
  SetWindowTextAttr(0x1F);
  // 78 columns are the whole width inside the frame of the 80-column window.
  for (int row : {10, 15, 19}) WriteAt(static_cast<uint8_t>(row), 1, std::string(78, '#'));
  DrawOptionsForm();
  for (int row : {10, 15, 19}) EXPECT_EQ(WindowText(row, 1, 78), std::string(78, '#'));
}

// One edit: the value the field starts with, the keys pressed before Enter and the value it must
// end with.
struct FieldCase {
  int Position;
  uint8_t Start;
  std::vector<uint8_t> Keys;  // extended Left and Right
  uint8_t Expected;
};

// Gives a reference into Settings, so a test can both set and read the field. Position 18 is the
// default case; another numeric position needs a case of its own.
static uint8_t& NumberField(int position) {
  switch (position) {
    case 5:
      return Settings().Cpi;
    case 6:
      return Settings().CharsPerLine;
    case 7:
      return Settings().LinesPerInch;
    case 8:
      return Settings().LinesPerPage;
    case 9:
      return Settings().TabSize;
    case 16:
      return Settings().PrinterModel;
    default:
      return Settings().CodeIndentation;
  }
}

TEST_F(OptionsFormTest, LeftAndRightStepTheNumbers) {
  const uint8_t L = KeyLeft, R = KeyRight;
  const FieldCase cases[] = {
      {5, 10, {R}, 12},         {5, 12, {R}, 16},   {5, 16, {R}, 10},
      {5, 10, {L}, 16},         {5, 16, {L}, 12},   {5, 12, {L}, 10},
      {5, 11, {R, R, L}, 11},  // not a choice: stays
      {7, 6, {L}, 8},           {7, 8, {L}, 6},     {7, 6, {R}, 8},
      {7, 7, {R}, 7},           {6, 40, {L}, 255},  {6, 255, {R}, 40},
      {6, 132, {R, R, L}, 133}, {6, 20, {L}, 19},  // out of range: one step at a time
      {6, 0, {L}, 255},                            // 8-bit: 0 goes down to 255, the maximum
      {8, 10, {L}, 255},        {8, 255, {R}, 10},  {9, 1, {L}, 10},
      {9, 10, {R}, 1},          {9, 255, {R}, 0},  // 8-bit wrap, then on towards the range
      {9, 0, {R}, 1},           {9, 200, {L}, 199}, {18, 9, {R}, 1},
      {18, 1, {L}, 9},          {16, 0, {R}, 1},    {16, 4, {R}, 0},
      {16, 0, {L}, 4},          {16, 3, {L}, 2},
  };
  for (const auto& c : cases) {
    // Set directly, so a case can begin outside the range: tab size 200 goes to 199 with Left,
    // because the value wraps only when it equals a bound.
    NumberField(c.Position) = c.Start;
    for (uint8_t k : c.Keys) PressExtended(k);
    // The editor reads on until a key ends the edit, so every script needs one.
    Press(KeyEnter);
    EXPECT_EQ(EditFormField(static_cast<uint8_t>(c.Position)), KeyEnter);
    EXPECT_EQ(NumberField(c.Position), c.Expected)
        << "position " << c.Position << " from " << int(c.Start);
  }
}

TEST_F(OptionsFormTest, NumbersAreShownRightAlignedAfterTheEdit) {
  Settings().CharsPerLine = 40;
  // 40 is the minimum, so Left wraps to 255 and fills all three columns.
  PressExtended(KeyLeft);
  Press(KeyEnter);
  EditFormField(6);
  EXPECT_EQ(WindowText(6, 50, 3), "255");
  EXPECT_TRUE(SpanHasAttr(6, 50, 3, 0x1F));
  Settings().CodeIndentation = 9;
  PressExtended(KeyRight);
  Press(KeyEnter);
  EditFormField(18);
  // Two cells are read for a field one column wide, so a number padded to more columns would be
  // noticed.
  EXPECT_EQ(WindowText(18, 50, 2), "1 ");
}

TEST_F(OptionsFormTest, PrinterCyclesThroughTheFiveNames) {
  // Padded to eleven characters like the other names, since that many cells are compared below.
  PrinterTable()[UserPrinterIndex].PrinterName = "My Printer ";
  // Starts with the name of entry 1, where the first Right leads from entry 0; the fifth Right
  // wraps from the last entry back to 0.
  const char* names[] = {"Epson FX   ", "IBM Graphic", "No Printer ", "My Printer ", "HP LaserJet"};
  Settings().PrinterModel = 0;
  for (const char* expected : names) {
    PressExtended(KeyRight);
    Press(KeyEnter);
    EditFormField(16);
    EXPECT_EQ(WindowText(16, 50, 11), expected);
    EXPECT_TRUE(SpanHasAttr(16, 50, 11, 0x1F));
  }
  EXPECT_EQ(Settings().PrinterModel, 0);
}

TEST_F(OptionsFormTest, UndefinedUserPrinterIsShownAsNotDefined) {
  Settings().PrinterModel = 0;
  // Left from entry 0 wraps to the user's printer, which the fixture's table reset has left
  // without a definition.
  PressExtended(KeyLeft);
  Press(KeyEnter);
  EditFormField(16);
  EXPECT_EQ(WindowText(16, 50, 11), "Not Defined");
}

TEST_F(OptionsFormTest, YesNoFlipsAndShowsThreeCharacters) {
  Settings().Bold = false;
  PressExtended(KeyRight);
  Press(KeyEnter);
  EditFormField(13);
  EXPECT_TRUE(Settings().Bold);
  EXPECT_EQ(WindowText(13, 50, 3), "Yes");
  // The other arrow flips the value back, since a yes/no field takes no notice of the direction.
  PressExtended(KeyLeft);
  Press(KeyEnter);
  EditFormField(13);
  EXPECT_FALSE(Settings().Bold);
  EXPECT_EQ(WindowText(13, 50, 3), "No ");
}

TEST_F(OptionsFormTest, KeysWithoutMeaningChangeNothing) {
  for (int position : {5, 6, 13, 16}) {
    SetDefaultSettings();
    // A copy of the whole record, so that a change to a field other than the edited one shows too.
    SettingsRecord before = Settings();
    Type("5 \tx");
    PressExtended(KeyF1);
    PressExtended(KeyHome);
    Press(KeyBackspace);
    Press(KeyEnter);
    EXPECT_EQ(EditFormField(static_cast<uint8_t>(position)), KeyEnter);
    EXPECT_EQ(std::memcmp(&before, &Settings(), sizeof before), 0) << "position " << position;
  }
}

// The editors compare the bare key code and do not ask whether the key was extended. 'H' has code
// 72, the same as Up, so the letter acts as that key.
TEST_F(OptionsFormTest, CapitalLettersActLikeTheirKeys) {
  Settings().Cpi = 10;
  Type("M");  // Right
  Press(KeyEnter);
  EditFormField(5);
  EXPECT_EQ(Settings().Cpi, 12);
  // From 12 the first step gives 10 and the second wraps to 16.
  Type("KK");  // Left twice
  Press(KeyEnter);
  EditFormField(5);
  EXPECT_EQ(Settings().Cpi, 16);
  const struct {
    char Letter;
    uint8_t Code;
  } enders[] = {{'H', KeyUp}, {'O', KeyEnd}, {'P', KeyDown}};
  for (const auto& e : enders) {
    PushScriptedKey(static_cast<uint8_t>(e.Letter));
    EXPECT_EQ(EditFormField(12), e.Code) << e.Letter;
  }
}

TEST_F(OptionsFormTest, EditorsReturnTheKeyThatEndedThem) {
  const struct {
    uint8_t Code;
    bool Extended;
  } keys[] = {{KeyEnter, false}, {KeyEsc, false}, {KeyUp, true}, {KeyEnd, true}, {KeyDown, true}};
  // These positions reach all four editors: 5 the choices, 6 and 18 the ranges, 11 and 25 yes/no,
  // and 16 the printer.
  for (int position : {5, 6, 11, 16, 18, 25}) {
    for (const auto& k : keys) {
      PushScriptedKey(k.Code, k.Extended);
      EXPECT_EQ(EditFormField(static_cast<uint8_t>(position)), k.Code) << "position " << position;
    }
  }
}

TEST_F(OptionsFormTest, EscKeepsTheChangeAlreadyMade) {
  Settings().UnitFiles = true;
  // The value flips as soon as Right is read, so the Esc after it has nothing left to discard.
  PressExtended(KeyRight);
  Press(KeyEsc);
  EXPECT_EQ(EditFormField(21), KeyEsc);
  EXPECT_FALSE(Settings().UnitFiles);
}

TEST_F(OptionsFormTest, LeftBlockHintRemovalBlanksOnlyItsEightColumns) {
  DrawOptionsForm();
  SetWindowTextAttr(0x1F);
  // The ten # fill columns 26 to 35 and the dots 36 to 42.
  WriteAt(22, 26, "##########.......");  // columns 26 to 42, over the right block's label
  Press(KeyEnter);
  EditFormField(22);  // Cross Reference
  // Columns 26 and 27 keep their marks, 28 to 35 held the hint and are blank now, and the dots
  // from 36 on are untouched.
  EXPECT_EQ(WindowText(22, 26, 14), "##        ....");
  EXPECT_TRUE(SpanHasAttr(22, 28, 8, 0x1F));
  EXPECT_EQ(WindowText(22, 64, 3), "Yes");
  EXPECT_EQ(WindowText(22, 40, 3), "...");
}

TEST_F(OptionsFormTest, OtherHintsAreRemovedToTheWindowEdge) {
  const struct {
    int Position;
    int Row;
    int HintCol;
  } cases[] = {{5, 5, 58}, {12, 12, 58}, {18, 18, 58}, {25, 22, 69}};
  for (const auto& c : cases) {
    DrawOptionsForm();
    // Differs from the attribute expected at the end, so the last check proves that the erased
    // cells were recolored too.
    SetWindowTextAttr(0x1E);
    // Marks run from one column before the hint to column 78, the last inside the frame; for a
    // hint at 58 that is 22 marks from column 57.
    WriteAt(static_cast<uint8_t>(c.Row), static_cast<uint8_t>(c.HintCol - 1),
            std::string(80 - c.HintCol, '#'));
    Press(KeyEnter);
    EditFormField(static_cast<uint8_t>(c.Position));
    EXPECT_EQ(WindowText(c.Row, c.HintCol - 1, 1), "#") << c.Position;
    EXPECT_EQ(WindowText(c.Row, c.HintCol, 79 - c.HintCol), std::string(79 - c.HintCol, ' '))
        << c.Position;
    EXPECT_TRUE(SpanHasAttr(c.Row, c.HintCol, 79 - c.HintCol, 0x1F)) << c.Position;
  }
}

TEST_F(OptionsFormTest, PrinterFieldLeavesTheRestOfItsRowAlone) {
  DrawOptionsForm();
  SetWindowTextAttr(0x1E);
  // The name takes columns 50 to 60. Clearing from the usual hint column, 58, would wipe these
  // marks.
  WriteAt(16, 62, "####");
  Press(KeyEnter);
  EditFormField(16);
  EXPECT_EQ(WindowText(16, 62, 4), "####");
}

// Where each form position's field lies in the settings record.
static std::size_t FieldOffset(int position) {
  switch (position) {
    case 5:
      return offsetof(SettingsRecord, Cpi);
    case 9:
      return offsetof(SettingsRecord, TabSize);
    case 11:
      return offsetof(SettingsRecord, LowerCase);
    case 16:
      return offsetof(SettingsRecord, PrinterModel);
    case 18:
      return offsetof(SettingsRecord, CodeIndentation);
    case 20:
      return offsetof(SettingsRecord, IncludeFiles);
    case 25:
      return offsetof(SettingsRecord, PageBreaksHeaders);
    default:
      // An offset that no byte of the record has: a position not listed above makes the walk test
      // fail, as the changed byte then matches nothing.
      return sizeof(SettingsRecord);
  }
}

TEST_F(OptionsFormTest, FieldLoopWalksAndWraps) {
  const uint8_t U = KeyUp, D = KeyDown, E = KeyEnter;
  const struct {
    std::vector<uint8_t> Moves;  // Up and Down (extended) or Enter
    int Position;                // the field they land on
  } cases[] = {
      {{U}, 25},    // Up in Cpi reaches Page Breaks & Headers
      {{U, D}, 5},  // and Down there comes back to Cpi
      {{D, D, D, D}, 9},
      {{D, D, D, D, D}, 11},  // Tab Size to Lower Case, over the blank row
      {{E, E, E, E, E, E, E, E, E}, 16},
      {{D, D, D, D, D, D, D, D, D, D, D, D}, 20},     // Code Indentation to Include Files
      {{D, D, D, D, D, D, D, D, D, D, D, D, U}, 18},  // and Up back over row 19
      {{D, D, D, D, D, U}, 9},
  };
  // Twelve Downs from position 5 pass 6 to 9, 11 to 14 and 16 to 18 and end at 20; one Up from
  // there steps over 19 to 18.
  for (const auto& c : cases) {
    SetDefaultSettings();
    SettingsRecord before = Settings();
    // Enter is queued as a plain key and the arrows as extended ones.
    for (uint8_t m : c.Moves) PushScriptedKey(m, m != KeyEnter);
    PressExtended(KeyRight);  // changes whichever field was reached
    PressExtended(KeyEnd);
    EXPECT_EQ(RunFieldLoop(), KeyEnd);
    const auto* a = reinterpret_cast<const uint8_t*>(&before);
    const auto* b = reinterpret_cast<const uint8_t*>(&Settings());
    // Goes through the record byte by byte: the byte at the reached field's offset must differ and
    // all others must be equal, so a walk that ends on the wrong field fails at two places.
    for (std::size_t i = 0; i < sizeof(SettingsRecord); ++i)
      EXPECT_EQ(a[i] != b[i], i == FieldOffset(c.Position))
          << "walk to " << c.Position << ", byte " << i;
  }
}

TEST_F(OptionsFormTest, FieldLoopEndsOnEsc) {
  // Moves off the first field, so Esc is answered from the second one.
  PressExtended(KeyDown);
  Press(KeyEsc);
  EXPECT_EQ(RunFieldLoop(), KeyEsc);
}
