/*
 * Checks the file-name rules by direct calls, and the line editor and the two prompts through
 * scripted keys. A test first lines up its keys with Type and Press, then makes the call, which
 * reads them until Enter or Esc ends it, so a script needs its closing key. The outcome is read
 * from the return value, the caller's String255 and the window's characters and attributes.
 */
#include "form/prompts.h"

#include <unistd.h>

#include <filesystem>

#include "form/form_test_support.h"
#include "platform/test_dir.h"
#include "settings/session.h"

struct TextSplitCase {
  const char* Text;
  const char* Sep;
  const char* After;
  const char* Before;
};

// The separator belongs to neither part: AB::CD gives AB and CD. Without one, as in PROG, the
// front part is the whole text and the rest is empty.
TEST(TextSplit, PartsAroundTheFirstSeparator) {
  const TextSplitCase cases[] = {
      {"PROG.PAS", ".", "PAS", "PROG"},
      {"A.B.C", ".", "B.C", "A"},
      {"PROG", ".", "", "PROG"},
      {".PAS", ".", "PAS", ""},
      {"C:\\DIR\\X", "\\", "DIR\\X", "C:"},
      {"", ".", "", ""},
      {"AB::CD", "::", "CD", "AB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TextAfterFirst(c.Text, c.Sep), c.After) << c.Text;
    EXPECT_EQ(TextBeforeFirst(c.Text, c.Sep), c.Before) << c.Text;
  }
}

// The name is cut behind colons, then backslashes, then slashes, so DIR/ and C: leave nothing and
// fail as empty. A.B.C splits at its first full stop into A and B.C.
TEST(IsValidFileName, JudgesOnlyTheLastComponent) {
  const struct {
    const char* Name;
    bool Valid;
  } cases[] = {
      {"PROG.PAS", true},
      {"PROG.", true},
      {"PROG", true},
      {"A.B.C", true},
      {"C:\\MY DIR\\PROG.PAS", true},  // the blank is in a directory, which is not judged
      {"..\\PROG", true},
      {"dir/sub\\x.pas", true},
      {"ABCDEFGHI.P", true},  // no length limit on the base beyond 255
      {"ABCDEFGH.PASC", true},
      {"!#$%&'()-@^_`{}~.PAS", true},  // every mark of the file-name class
      {".PAS", false},                 // empty base
      {"", false},
      {"DIR/", false},
      {"C:", false},
      {"A+B.PAS", false},
      {"A B.PAS", false},
      {"PROG.P S", false},
      {"PROG\tX", false},
      {"\x80X.PAS", false},
      {"A*.PAS", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidFileName(c.Name), c.Valid) << c.Name;
}

// The limit counts base, full stop and extension together: 251 + 4 = 255 passes, 256 does not.
TEST(IsValidFileName, AllowsTwoHundredFiftyFiveCharacters) {
  std::string name(251, 'A');
  EXPECT_TRUE(IsValidFileName(name + ".PAS"));
  EXPECT_FALSE(IsValidFileName(name + "A.PAS"));
}

using EditLineTest = MainWindowTest;

TEST_F(EditLineTest, AppendsAndBackspacesAtTheEnd) {
  String255 text("old");
  Type("abc");
  Press(KeyBackspace);
  Type("d");
  Press(KeyEnter);
  ASSERT_TRUE(EditLine(2, 30, 30, text));
  EXPECT_EQ(text.View(), "abd");
  EXPECT_EQ(WindowText(2, 30, 4), "abd ");
  EXPECT_TRUE(SpanHasAttr(2, 30, 49, 0x1F));
}

// The extended flag is tested before the code; by the code alone, H and K would be lost as cursor
// keys.
TEST_F(EditLineTest, IgnoresExtendedKeysButKeepsTheirLetters) {
  String255 text;
  PressExtended(KeyUp);
  PressExtended(KeyLeft);
  PressExtended(KeyDel);
  Type("HK");  // the same codes as Up and Left, typed as letters
  Press(KeyEnter);
  ASSERT_TRUE(EditLine(2, 30, 30, text));
  EXPECT_EQ(text.View(), "HK");
}

// The empty check keeps the length from being lowered below zero, and the letter that follows is
// not a key the beep may drop.
TEST_F(EditLineTest, BackspaceOnAnEmptyFieldChangesNothing) {
  String255 text;
  Press(KeyBackspace);
  Type("a");
  Press(KeyEnter);
  ASSERT_TRUE(EditLine(2, 30, 30, text));
  EXPECT_EQ(text.View(), "a");
}

// Thirty characters fill columns 30 to 59, so column 60 has to stay blank. A full field still
// takes Enter, or the entry could not be accepted.
TEST_F(EditLineTest, KeepsAtMostTheWidth) {
  String255 text;
  Type(std::string(30, 'x'));
  Type("yz");
  Press(KeyEnter);
  ASSERT_TRUE(EditLine(2, 30, 30, text));
  EXPECT_EQ(text.View(), std::string(30, 'x'));
  EXPECT_EQ(WindowText(2, 60, 1), " ");
}

TEST_F(EditLineTest, EscLeavesTheTextAsItWas) {
  String255 text("old");
  Type("new");
  Press(KeyEsc);
  EXPECT_FALSE(EditLine(2, 30, 30, text));
  EXPECT_EQ(text.View(), "old");
}

TEST_F(EditLineTest, EnterOnAnEmptyFieldGivesAnEmptyText) {
  String255 text("old");
  Press(KeyEnter);
  ASSERT_TRUE(EditLine(2, 30, 30, text));
  EXPECT_EQ(text.View(), "");
}

// Prompts run in a scratch directory that holds the files named in each test.
struct PromptTest : MainWindowTest {
  TempDir Dir;
  // Restored in TearDown, which runs before the fixture's members are destroyed, so the process
  // has left Dir by then.
  std::filesystem::path Saved;
  void SetUp() override {
    MainWindowTest::SetUp();
    Saved = std::filesystem::current_path();
    std::filesystem::current_path(Dir.Path);
  }
  void TearDown() override {
    std::filesystem::current_path(Saved);
    MainWindowTest::TearDown();
  }
};

// The files have small letters while the prompt looks up capitals, so these cases also need a
// lookup that ignores case and takes a backslash as a separator.
TEST_F(PromptTest, InputNameGetsCapitalsAndTheDefaultExtension) {
  Dir.Write("prog.pas", "begin end.\r\n");
  Dir.Write("prog.", "");
  Dir.Write("d.x/prog", "");
  const struct {
    const char* Typed;
    const char* Accepted;
  } cases[] = {
      {"prog", "PROG.PAS"},
      {"Prog.Pas", "PROG.PAS"},
      {"prog.", "PROG."},
      {"d.x\\prog", "D.X\\PROG"},  // a full stop in a directory counts: nothing is added
  };
  for (const auto& c : cases) {
    String255 name;
    Type(c.Typed);
    Press(KeyEnter);
    ASSERT_TRUE(PromptInputFile(name)) << c.Typed;
    EXPECT_EQ(name.View(), c.Accepted);
    // The label's 17 characters end in column 19; the name starts in column 21.
    EXPECT_EQ(WindowText(2, 3, 19 + static_cast<int>(name.Length())),
              std::string("Input File is  :  ") + c.Accepted + " ");
    EXPECT_TRUE(SpanHasAttr(2, 3, 17, 0x1E));
    EXPECT_TRUE(SpanHasAttr(2, 21, static_cast<int>(name.Length()), 0x1F));
    EXPECT_EQ(WindowText(3, 1, 78), std::string(78, ' '));
  }
}

TEST_F(PromptTest, InputPromptAsksAgainAfterAnInvalidOrMissingName) {
  Dir.Write("prog.pas", "");
  String255 name;
  Type("a+b");
  Press(KeyEnter);
  Press(KeyEnter);  // empty: .PAS, invalid
  Type("missing");
  Press(KeyEnter);
  Type("prog");
  Press(KeyEnter);
  ASSERT_TRUE(PromptInputFile(name));
  EXPECT_EQ(name.View(), "PROG.PAS");
}

TEST_F(PromptTest, EscAtTheInputPromptKeepsTheName) {
  String255 name("KEPT.PAS");
  Type("missing");
  Press(KeyEnter);
  Type("x");
  Press(KeyEsc);
  EXPECT_FALSE(PromptInputFile(name));
  EXPECT_EQ(name.View(), "KEPT.PAS");
  EXPECT_EQ(WindowText(3, 1, 78), std::string(78, ' '));
}

TEST_F(PromptTest, OutputNameGetsTheListingExtension) {
  String255 name;
  Type("out");
  Press(KeyEnter);
  ASSERT_TRUE(PromptOutputFile(name, "PROG.PAS"));
  EXPECT_EQ(name.View(), "OUT.LST");
  EXPECT_EQ(WindowText(3, 3, 26), "Output File is :  OUT.LST ");
  EXPECT_TRUE(SpanHasAttr(3, 3, 17, 0x1E));
  EXPECT_TRUE(SpanHasAttr(3, 21, 7, 0x1F));
  EXPECT_EQ(WindowText(4, 1, 78), std::string(78, ' '));
}

// The output name's extension chooses the format, the screen staying as it is.
TEST_F(PromptTest, OutputNameChoosesTheFormat) {
  // The format is judged after .LST has been added, so pdf becomes PDF.LST and gives text; in
  // A.PDF.TXT the last extension counts.
  const struct {
    const char* Typed;
    const char* Accepted;
    uint8_t Format;
  } cases[] = {
      {"shapes.pdf", "SHAPES.PDF", FormatPdf},    {"out", "OUT.LST", FormatText},
      {"list.Pdf", "LIST.PDF", FormatPdf},        {"pdf", "PDF.LST", FormatText},
      {"a.pdf.txt", "A.PDF.TXT", FormatText},     {"shapes.htm", "SHAPES.HTM", FormatHtml},
      {"Shapes.Html", "SHAPES.HTML", FormatHtml}, {"html", "HTML.LST", FormatText},
      {"a.htmx", "A.HTMX", FormatText},
  };
  for (const auto& c : cases) {
    // The last run's format, which the name changes.
    Options().OutputFormat =
        c.Format == FormatText ? static_cast<uint8_t>(FormatPdf) : static_cast<uint8_t>(FormatText);
    String255 name;
    Type(c.Typed);
    Press(KeyEnter);
    ASSERT_TRUE(PromptOutputFile(name, "PROG.PAS")) << c.Typed;
    EXPECT_EQ(name.View(), c.Accepted);
    EXPECT_EQ(Options().OutputFormat, c.Format) << c.Typed;
    EXPECT_EQ(WindowText(3, 3, 19 + static_cast<int>(name.Length())),
              std::string("Output File is :  ") + c.Accepted + " ");
  }
  Options().OutputFormat = FormatText;
}

// Only the answer's first character is judged, so yes passes and a leading blank refuses. After n
// and Enter the name is asked for again, and the Esc cancels it. In the Esc case the answer ends
// at once, the Enter then enters an empty name, refused as .LST, and the last Esc cancels.
TEST_F(PromptTest, AnExistingOutputIsTakenOnlyAfterYes) {
  Dir.Write("out.lst", "old listing\r\n");
  const struct {
    const char* Answer;
    bool Accepted;
  } cases[] = {
      {"y", true},  {"Y", true},  {"yes", true}, {"", false},
      {"n", false}, {"x", false}, {" y", false}, {"\x1b", false},  // Esc: no answer
  };
  for (const auto& c : cases) {
    String255 name;
    Type("out");
    Press(KeyEnter);
    Type(c.Answer);
    Press(KeyEnter);
    Press(KeyEsc);  // ends the prompt that comes back after any answer but yes
    EXPECT_EQ(PromptOutputFile(name, "PROG.PAS"), c.Accepted) << '"' << c.Answer << '"';
    EXPECT_EQ(name.View(), c.Accepted ? "OUT.LST" : "") << c.Answer;
    // After a yes the closing Esc is still unread and would cancel the next case's prompt.
    ClearScriptedKeys();
  }
  EXPECT_EQ(ReadAll(Dir / "out.lst"), "old listing\r\n");  // asking never touches the file
}

// The first character decides, so an n left in the line would refuse the file despite the y behind
// it.
TEST_F(PromptTest, BackspaceErasesTheTypedAnswer) {
  Dir.Write("out.lst", "");
  String255 name;
  Type("out");
  Press(KeyEnter);
  Type("n");
  Press(KeyBackspace);
  Type("y");
  Press(KeyEnter);
  ASSERT_TRUE(PromptOutputFile(name, "PROG.PAS"));
  EXPECT_EQ(name.View(), "OUT.LST");
}

// The comparison with the source comes before the check for an existing file, so no overwrite
// question can let the source through.
TEST_F(PromptTest, TheInputFileIsNeverTakenAsTheOutput) {
  Dir.Write("prog.pas", "");
  String255 name;
  Type("Prog.pas");
  Press(KeyEnter);
  // Were the overwrite question asked, this y would accept PROG.PAS; refused, it is a name.
  Type("y");
  Press(KeyEnter);
  ASSERT_TRUE(PromptOutputFile(name, "PROG.PAS"));
  EXPECT_EQ(name.View(), "Y.LST");
}

TEST_F(PromptTest, InvalidOutputNamesAreRefused) {
  String255 name("KEPT.LST");
  Type("a+b");
  Press(KeyEnter);
  Press(KeyEsc);
  EXPECT_FALSE(PromptOutputFile(name, "PROG.PAS"));
  EXPECT_EQ(name.View(), "KEPT.LST");
  EXPECT_EQ(WindowText(4, 1, 78), std::string(78, ' '));
}
