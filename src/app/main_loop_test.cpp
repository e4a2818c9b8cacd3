/*
 * Drives MainLoop::Pass with queued keys and checks what it leaves behind: settings file, listing,
 * open windows and unread keys. The fixture makes one scratch directory both the current and the
 * program directory, so the names typed at the prompts end up there. A test that runs a pass
 * queues the whole script first, because Pass takes its keys from that queue in order.
 */
#include "app/main_loop.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/keys.h"
#include "platform/test_dir.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "settings/printers.h"
#include "settings/session.h"
#include "settings/settings_file.h"

static void Type(std::string_view text) {
  for (char c : text) PushScriptedKey(static_cast<uint8_t>(c));
}
static void Enter() { PushScriptedKey(KeyEnter); }
static void Extended(uint8_t code) { PushScriptedKey(code, true); }

// Splits at CR LF. A closing CR LF adds no empty line, so "a\r\nb\r\n" gives two lines, while a
// last line without one is still kept.
static std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) end = bytes.size();
    lines.push_back(bytes.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// The program's start-up without the title screen's terminal: the program directory and the
// current directory are one scratch directory, so nothing outside it is read or written.
struct MainLoopTest : ::testing::Test {
  TempDir Dir;
  MainLoop Loop;
  // The current directory belongs to the whole process, so TearDown must put it back for the tests
  // that follow.
  std::filesystem::path Saved;
  void SetUp() override {
    Saved = std::filesystem::current_path();
    std::filesystem::current_path(Dir.Path);
    Dir.Write("tz-olm.rsv", ReadAll(std::string(TZ_SOURCE_DIR) + "/data/tz-olm.rsv"));
    Dir.Write("prog.pas", "Program Demo;\r\nBegin\r\n  WriteLn('hi');\r\nEnd.\r\n");
    // Keys left over from another test would be taken as answers in this one.
    ClearScriptedKeys();
    DetectVideo();
    SetDefaultSettings();
    Options().ProgramDir = Dir.Path + "/";
    InitWindows(7, true);
    LoadSettings();
    ResetPrinterTable();
    LoadPrinterDefinitions();
  }
  void TearDown() override {
    ClearScriptedKeys();
    std::filesystem::current_path(Saved);
  }
  std::string SettingsFile() const { return ReadAll(Dir / "tz-olm.cfg"); }
  bool Exists(const char* name) const { return std::filesystem::exists(Dir / name); }
};

// The prompts complete and capitalize what is typed: "prog" is kept as PROG.PAS and "out" as
// OUT.LST, while the files on disk have lower-case names.
TEST_F(MainLoopTest, EndMakesTheListingAndSavesTheSettings) {
  Type("prog");
  Enter();
  Type("out");
  Enter();
  Extended(KeyEnd);  // accept the form as shown
  Type(" ");         // "Completed."
  Type("n");         // run again? no
  EXPECT_FALSE(Loop.Pass());
  EXPECT_EQ(Loop.InputFileName().View(), "PROG.PAS");
  EXPECT_EQ(Loop.OutputFileName().View(), "OUT.LST");
  std::string listing = ReadAll(Dir / "out.lst");
  EXPECT_NE(listing.find("PROGRAM Demo;"), std::string::npos);
  EXPECT_NE(listing.find("TZ-OLM Listing For : PROG.PAS"), std::string::npos);
  ASSERT_EQ(Lines(SettingsFile()).size(), 17u);
  EXPECT_EQ(WindowCount(), 0);  // every window of the pass is closed again
  // An empty queue shows that the pass asked for every key of the script.
  EXPECT_EQ(ScriptedKeyCount(), 0u);
}

TEST_F(MainLoopTest, EscAnywhereEndsWithoutSavingOrListing) {
  const struct {
    const char* Where;
    std::vector<std::string> Script;  // "\x1b" is Esc; ">" is Right, an extended key
  } cases[] = {
      {"input prompt", {"pro", "\x1b"}},
      {"output prompt", {"prog", "\r", "ou", "\x1b"}},
      {"form, after a change", {"prog", "\r", "out", "\r", ">", "\x1b"}},
  };
  for (const auto& c : cases) {
    // Settings outlive a pass, and the Right in the form case changes one, so each case starts
    // from the defaults.
    SetDefaultSettings();
    for (const std::string& part : c.Script) {
      if (part == ">")
        Extended(KeyRight);
      else
        Type(part);
    }
    EXPECT_FALSE(Loop.Pass()) << c.Where;
    // Pass saves only after End, so even the case that changed a value in the form leaves no
    // settings file.
    EXPECT_FALSE(Exists("tz-olm.cfg")) << c.Where;
    EXPECT_FALSE(Exists("out.lst")) << c.Where;
    EXPECT_EQ(WindowCount(), 0) << c.Where;
  }
}

TEST_F(MainLoopTest, BothCaseRulesMeanNeither) {
  Type("prog");
  Enter();
  Type("out");
  Enter();
  // The form starts at position 5 and skips 10, so five Downs go 6, 7, 8, 9, 11.
  for (int i = 0; i < 5; ++i) Extended(KeyDown);  // to Lower Case
  Extended(KeyRight);                             // Yes, with Capitalize still Yes
  Extended(KeyEnd);
  // The space answers "Completed." and the n the question; the conflict message needs no key of
  // its own.
  Type(" n");
  EXPECT_FALSE(Loop.Pass());
  EXPECT_FALSE(Settings().Capitalize);
  EXPECT_FALSE(Settings().LowerCase);
  EXPECT_EQ(Lines(SettingsFile())[5], "0");  // Capitalize is stored as No
  std::string listing = ReadAll(Dir / "out.lst");
  EXPECT_NE(listing.find("Program Demo;"), std::string::npos);  // case left as written
  EXPECT_NE(listing.find("Begin"), std::string::npos);
  EXPECT_EQ(listing.find("BEGIN"), std::string::npos);
  EXPECT_EQ(listing.find("begin"), std::string::npos);
}

TEST_F(MainLoopTest, YesRunsAgainWithTheSettingsOfTheLastRun) {
  Type("prog");
  Enter();
  Type("first");
  Enter();
  // 16 is the last of the three choices, so Right wraps round to the first.
  Extended(KeyRight);  // Cpi 16 -> 10
  Extended(KeyEnd);
  Type(" y");
  EXPECT_TRUE(Loop.Pass());
  EXPECT_TRUE(Exists("first.lst"));
  EXPECT_EQ(Lines(SettingsFile())[0], "10");

  // The second pass asks for both names afresh and shows the values the first run used.
  Type("prog");
  Enter();
  Type("second");
  Enter();
  Extended(KeyEnd);
  Type(" Y");
  EXPECT_TRUE(Loop.Pass());
  EXPECT_TRUE(Exists("second.lst"));
  // The second form was accepted unchanged, so 10 can only have come from the first pass.
  EXPECT_EQ(Settings().Cpi, 10);

  Type("x");  // the third pass is left at its first prompt
  PushScriptedKey(KeyEsc);
  EXPECT_FALSE(Loop.Pass());
}

TEST_F(MainLoopTest, AnyAnswerButYEndsTheProgram) {
  const uint8_t answers[] = {'n', KeyEnter, KeyEsc, 'x', ' '};
  for (uint8_t answer : answers) {
    // A file of its own for each answer, such as out110 for 'n', so that a listing from an earlier
    // round cannot satisfy the check.
    std::string out = "out" + std::to_string(answer);
    Type("prog");
    Enter();
    Type(out);
    Enter();
    Extended(KeyEnd);
    Type(" ");
    PushScriptedKey(answer);
    EXPECT_FALSE(Loop.Pass()) << int(answer);
    EXPECT_TRUE(Exists((out + ".lst").c_str()));
    EXPECT_EQ(ScriptedKeyCount(), 0u);
  }
}

TEST_F(MainLoopTest, TheMainWindowCarriesItsFrameTitles) {
  OpenMainWindow();
  auto text = [](int row, int col, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) s += static_cast<char>(CellChar(row, col + i));
    return s;
  };
  auto attrs = [](int row, int col, int length, uint8_t attr) {
    for (int i = 0; i < length; ++i)
      if (CellAttr(row, col + i) != attr) return false;
    return true;
  };
  // These are screen coordinates, counted from 1 at the corner of the frame.
  EXPECT_EQ(CellChar(1, 1), 0xC9);  // double frame
  EXPECT_EQ(text(1, 3, 13), " TZ-OLM  2.1 ");
  EXPECT_TRUE(attrs(1, 3, 13, 0x1D));
  // Forty characters from column 39 end at column 78, which leaves one cell of frame before the
  // corner at column 80.
  EXPECT_EQ(text(1, 39, 40), " [End] Execute TZ-Olm [Esc] Exit TZ-Olm ");
  EXPECT_TRUE(attrs(1, 39, 40, 0x1F));
  EXPECT_EQ(CellChar(1, 79), 0xCD);
  // 47 characters centred on the bottom edge: columns 17 to 63.
  EXPECT_EQ(CellChar(25, 16), 0xCD);
  // Of the 80 columns, 16 stay free on the left and 17 on the right.
  EXPECT_EQ(text(25, 17, 47), " \x1B\x1A Prev/Next Option Value \x18\x19 Prev/Next Option ");
  EXPECT_TRUE(attrs(25, 17, 47, 0x1F));
  EXPECT_EQ(CellChar(25, 64), 0xCD);
  // Next to the title the frame keeps its own color, the second attribute given to OpenWindow.
  EXPECT_EQ(CellAttr(25, 64), 0x1E);
  CloseWindow();
}
