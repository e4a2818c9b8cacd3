/*
 * Feeds word files to the loader and checks the resulting table, the reports on standard error and
 * the look-ups. Most tests write bytes to a temporary directory, load them into the session's
 * table and then compare the sorted entries or ask for single words. That table, the settings and
 * the program directory outlive a test, so tests that change the dialect or the directory put them
 * back at their end. The last tests fill the table by hand and load the program's own word file.
 */
#include "words/reserved_words.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/test_dir.h"
#include "settings/session.h"

namespace {

// Copies the entries out in table order. They are numbered from 1, and entry 0 is no word.
std::vector<std::string> Table() {
  std::vector<std::string> words;
  for (int i = 1; i <= ReservedWords().Count; ++i)
    words.emplace_back(ReservedWords().Words[i].View());
  return words;
}

// Loads the bytes as tz-olm.rsv and gives what the message window reported.
std::string LoadFromBytes(const std::string& bytes) {
  TempDir dir;
  std::string path = dir.Write("tz-olm.rsv", bytes);
  testing::internal::CaptureStderr();
  LoadReservedWordsFrom(ReservedWords(), path);
  return testing::internal::GetCapturedStderr();
}

// Gives w1, w2 and so on up to the count, one to a line, in small letters so that loading has to
// capitalise them.
std::string NumberedWords(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) bytes += "w" + std::to_string(i) + "\r\n";
  return bytes;
}

// What names the case in a failure, Bytes is the raw content of the file, and Table lists the
// entries expected after sorting.
struct LoadCase {
  const char* What;
  std::string Bytes;
  std::vector<std::string> Table;
};

TEST(ReservedWords, LinesBecomeSortedCapitalisedEntries) {
  // Duplicates and empty lines remain entries of their own, so they use up places of the 250 like
  // any other line.
  const std::vector<LoadCase> cases = {
      {"sorted whatever the order", "while\r\nAnd\r\nBEGIN\r\n", {"AND", "BEGIN", "WHILE"}},
      {"every case gives one spelling", "begin\r\nBegin\r\nBEGIN\r\n", {"BEGIN", "BEGIN", "BEGIN"}},
      {"blanks are kept", " BEGIN\r\nBEGIN \r\n", {" BEGIN", "BEGIN "}},
      {"long lines give their first 20 characters",
       "abcdefghijklmnopqrstuvwxy\r\nof\r\n",
       {"ABCDEFGHIJKLMNOPQRST", "OF"}},
      {"an empty line is an empty entry, sorted first", "do\r\n\r\nto\r\n", {"", "DO", "TO"}},
      {"last line without a line end", "do\nto", {"DO", "TO"}},
      {"Ctrl-Z ends the text", "do\r\n\x1Ato\r\n", {"DO"}},
      {"only a-z change",
       "stra\xDF"
       "e_1\r\n",
       {"STRA\xDF"
        "E_1"}},
      {"an empty file", "", {}},
  };
  // A load sets the count to 0 before it reads, so no case sees the words of the one before. The
  // empty report shows that none of these inputs counts as an error.
  for (const auto& c : cases) {
    EXPECT_EQ(LoadFromBytes(c.Bytes), "") << c.What;
    EXPECT_EQ(Table(), c.Table) << c.What;
  }
}

TEST(ReservedWords, ExactlyTwoHundredFiftyLinesLoadQuietly) {
  // The boundary itself: reading stops with the table full and the file at its end, and the report
  // is made only when text is left over.
  EXPECT_EQ(LoadFromBytes(NumberedWords(250)), "");
  EXPECT_EQ(ReservedWords().Count, 250);
  EXPECT_TRUE(IsReservedWord(ReservedWords(), "w250"));
}

TEST(ReservedWords, OneLineMoreIsReportedAndTheFirst250Kept) {
  // The extra line may be empty: it is still text after the 250th entry, so it is reported as
  // well.
  for (const std::string& extra : {std::string("w251\r\n"), std::string("\r\n")}) {
    std::string report = LoadFromBytes(NumberedWords(250) + extra);
    // The report takes entry 250 before the sort, so it names the last line read, W250. In the
    // sorted table the last entry would be W99.
    EXPECT_EQ(report, "ERROR: Too many reserved words, Max is250\nLast word included is W250\n");
    EXPECT_EQ(ReservedWords().Count, 250);
    EXPECT_TRUE(IsReservedWord(ReservedWords(), "W1"));
    EXPECT_TRUE(IsReservedWord(ReservedWords(), "w250"));
    EXPECT_FALSE(IsReservedWord(ReservedWords(), "w251"));
  }
}

TEST(ReservedWords, MissingFileIsReportedAndLeavesTheTableEmpty) {
  // One word is loaded first, so that the later count of 0 shows the failed load emptied the
  // table.
  LoadFromBytes("begin\r\n");
  ASSERT_EQ(ReservedWords().Count, 1);
  TempDir dir;
  testing::internal::CaptureStderr();
  LoadReservedWordsFrom(ReservedWords(), dir / "tz-olm.rsv");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: No Reserved Word File Found\nReserved Words Not Defined\n");
  EXPECT_EQ(ReservedWords().Count, 0);
  // A failed load returns before the sort, so the quick table still holds BEGIN as entry 1. The
  // look-up refuses it because 1 is above the count of 0.
  EXPECT_FALSE(IsReservedWord(ReservedWords(), "BEGIN"));
}

TEST(ReservedWords, ADirectoryIsNoFile) {
  TempDir dir;
  // Writing a file below that name makes tz-olm.rsv itself a directory.
  dir.Write("tz-olm.rsv/inside", "x");
  testing::internal::CaptureStderr();
  LoadReservedWordsFrom(ReservedWords(), dir / "tz-olm.rsv");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("No Reserved Word File Found"),
            std::string::npos);
  EXPECT_EQ(ReservedWords().Count, 0);
}

TEST(ReservedWords, LoadsFromTheProgramDirectory) {
  TempDir dir;
  dir.Write("tz-olm.rsv", "repeat\r\nuntil\r\n");
  Options().ProgramDir = dir.Path + "/";
  ActiveSession().LoadWords();
  EXPECT_EQ(Table(), (std::vector<std::string>{"REPEAT", "UNTIL"}));
  // The program directory is shared by the whole process; left set, it would point later loads at
  // this test's directory.
  Options().ProgramDir.Clear();
}

TEST(ReservedWords, TheModernDialectAddsItsOwnFile) {
  struct Case {
    const char* What;
    uint8_t Dialect;
    bool ModernFile;
    std::vector<std::string> Table;
    std::string Report;
  };
  // In both files the words stand out of order, and CLASS and TRY must end up among the classic
  // words, not after them. A missing modern file keeps the classic words and is reported.
  const Case cases[] = {
      {"classic: the modern file is not read", DialectClassic, true, {"REPEAT", "UNTIL"}, ""},
      {"modern: both files, sorted together",
       DialectModern,
       true,
       {"CLASS", "REPEAT", "TRY", "UNTIL"},
       ""},
      {"modern without its file",
       DialectModern,
       false,
       {"REPEAT", "UNTIL"},
       "ERROR: No Modern Reserved Word File\nObject Pascal Words Not Defined\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.Write("tz-olm.rsv", "until\r\nrepeat\r\n");
    if (c.ModernFile) dir.Write("tz-olm-modern.rsv", "try\r\nClass\r\n");
    Options().ProgramDir = dir.Path + "/";
    Settings().Dialect = c.Dialect;
    testing::internal::CaptureStderr();
    ActiveSession().LoadWords();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.Report) << c.What;
    EXPECT_EQ(Table(), c.Table) << c.What;
    // TRY stands only in the modern file, so it is reserved just when that file exists and the
    // dialect asks for it.
    EXPECT_EQ(IsReservedWord(ReservedWords(), "try"), c.Dialect == DialectModern && c.ModernFile)
        << c.What;
  }
  // The checks in the loop do not leave the test when they fail, so these resets are reached even
  // then.
  Settings().Dialect = DialectClassic;
  Options().ProgramDir.Clear();
}

TEST(ReservedWords, TheLimitHoldsForBothFilesTogether) {
  TempDir dir;
  // 240 words and 11 more make 251. The second file's words go in after the sorted first ones, as
  // entries 241 to 250, so M10 is the last to fit and is the one reported, while M11 is left out.
  dir.Write("tz-olm.rsv", NumberedWords(240));
  std::string modern;
  for (int i = 1; i <= 11; ++i) modern += "m" + std::to_string(i) + "\r\n";
  dir.Write("tz-olm-modern.rsv", modern);
  Options().ProgramDir = dir.Path + "/";
  Settings().Dialect = DialectModern;
  testing::internal::CaptureStderr();
  ActiveSession().LoadWords();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: Too many reserved words, Max is250\nLast word included is M10\n");
  EXPECT_EQ(ReservedWords().Count, 250);
  EXPECT_TRUE(IsReservedWord(ReservedWords(), "m10"));
  EXPECT_FALSE(IsReservedWord(ReservedWords(), "m11"));
  Settings().Dialect = DialectClassic;
  Options().ProgramDir.Clear();
}

TEST(ReservedWords, LookUpIgnoresCaseAndLength) {
  // BEGIN comes twice and once more with a leading blank. Sorted, the two equal entries are 3 and
  // 4, and the quick table keeps the lower number.
  LoadFromBytes("begin\r\nend\r\nabcdefghijklmnopqrst\r\nbegin\r\n BEGIN\r\n");
  // The token of 21 characters is refused by its length before it is copied to the 20-byte buffer;
  // it is not cut down to the entry it begins with.
  const std::pair<const char*, bool> cases[] = {
      {"begin", true},
      {"Begin", true},
      {"bEgIn", true},
      {"END", true},
      {"BEGI", false},
      {"BEGINS", false},
      {" BEGIN", true},
      {"BEGIN ", false},
      {"abcdefghijklmnopqrst", true},
      {"abcdefghijklmnopqrstu", false},
      {"x", false},
  };
  for (auto [token, reserved] : cases)
    EXPECT_EQ(IsReservedWord(ReservedWords(), token), reserved) << token;
  // The capitals are made in a local buffer, so the caller's string must come back unchanged.
  std::string token = "begin";
  IsReservedWord(ReservedWords(), token);
  EXPECT_EQ(token, "begin");
}

TEST(ReservedWords, EmptyTableReservesNothing) {
  // With no entries there is nothing to sort, but the quick table and the ranges are still made
  // anew, which clears the words of an earlier load.
  LoadFromBytes("");
  EXPECT_FALSE(IsReservedWord(ReservedWords(), "BEGIN"));
  EXPECT_FALSE(IsReservedWord(ReservedWords(), "A"));
}

TEST(ReservedWords, BinarySearchFindsEveryEntryOfAFullTable) {
  // Shuffled input; every word must be found and its neighbours must not.
  std::string bytes;
  // 97 and 250 have no common factor, so the products give each number from 0 to 249 once: K1000,
  // K1097, K1194 and so on. The words are not empty, so the look-ups below go through the quick
  // table's 512 slots.
  for (int i = 0; i < 250; ++i) bytes += "K" + std::to_string((i * 97) % 250 + 1000) + "\r\n";
  LoadFromBytes(bytes);
  for (int i = 0; i < 250; ++i) {
    EXPECT_TRUE(IsReservedWord(ReservedWords(), "k" + std::to_string(1000 + i))) << i;
  }
  // All entries have 5 bytes, so K999 and K10000 fail on the length bits of 'K'. K1250 has the
  // right length and has to be refused by the slots.
  EXPECT_FALSE(IsReservedWord(ReservedWords(), "K999"));
  EXPECT_FALSE(IsReservedWord(ReservedWords(), "K1250"));
  EXPECT_FALSE(IsReservedWord(ReservedWords(), "K10000"));
  for (int i = 2; i <= ReservedWords().Count; ++i)
    EXPECT_LE(ReservedWords().Words[i - 1].View(), ReservedWords().Words[i].View());
}

TEST(ReservedWords, ATableFilledInPlaceIsSearchedAsItNowStands) {
  // First a loaded table is looked up, then the entries are replaced in place and sorted: the
  // answers follow the new entries, not the old ones, and a lowered count drops the last ones.
  LoadFromBytes("begin\r\nend\r\nelse\r\n");
  EXPECT_TRUE(IsReservedWord(ReservedWords(), "else"));
  // The bytes from 0x80 up must count as unsigned, both in the order and as an index by first
  // byte; as signed values they would sort before the letters.
  const char* const entries[] = {"", "DO", "ELSE", "EXIT", "\x80X", "\xFF"};
  ReservedWords().Count = 0;
  for (const char* e : entries) ReservedWords().Words[++ReservedWords().Count] = e;
  // The sort also remakes the quick table and the ranges. Without it the look-ups would still
  // follow the slots of the three loaded words.
  SortReservedWords(ReservedWords(), 1, ReservedWords().Count);
  const std::pair<const char*, bool> cases[] = {
      {"", true},      {"do", true},     {"else", true},  {"exit", true},
      {"\x80x", true}, {"\x80X", true},  {"\xFF", true},  {"begin", false},
      {"end", false},  {"\x80y", false}, {"\xFE", false}, {"Z", false},
  };
  for (auto [token, reserved] : cases)
    EXPECT_EQ(IsReservedWord(ReservedWords(), token), reserved) << token;
  ReservedWords().Count = 2;  // DO and ELSE are gone with the count
  // No sort follows the lower count, so the look-ups must heed it themselves. The empty word is
  // entry 1 and DO entry 2, so both stay; ELSE is still found in its slot, but as entry 3 it is
  // refused.
  EXPECT_TRUE(IsReservedWord(ReservedWords(), ""));
  EXPECT_TRUE(IsReservedWord(ReservedWords(), "do"));
  EXPECT_FALSE(IsReservedWord(ReservedWords(), "else"));
}

TEST(ReservedWords, TheShippedFileHoldsThePascalWords) {
  // The empty report also shows that the file keeps within the 250 entries.
  EXPECT_EQ(LoadFromBytes(ReadAll(std::string(TZ_SOURCE_DIR) + "/data/tz-olm.rsv")), "");
  for (const char* word : {"AND",         "ARRAY",
                           "BEGIN",       "CASE",
                           "CONST",       "DIV",
                           "DO",          "DOWNTO",
                           "ELSE",        "END",
                           "FILE",        "FOR",
                           "FUNCTION",    "GOTO",
                           "IF",          "IN",
                           "LABEL",       "MOD",
                           "NIL",         "NOT",
                           "OF",          "OR",
                           "PACKED",      "PROCEDURE",
                           "PROGRAM",     "RECORD",
                           "REPEAT",      "SET",
                           "THEN",        "TO",
                           "TYPE",        "UNTIL",
                           "VAR",         "WHILE",
                           "WITH",        "UNIT",
                           "INTERFACE",   "IMPLEMENTATION",
                           "USES",        "OBJECT",
                           "CONSTRUCTOR", "DESTRUCTOR",
                           "INHERITED",   "VIRTUAL",
                           "ASM",         "INLINE",
                           "SHL",         "SHR",
                           "STRING",      "XOR"}) {
    EXPECT_TRUE(IsReservedWord(ReservedWords(), word)) << word;
  }
  for (const char* word : {"WRITELN", "INTEGER", "TRUE", "I"})
    EXPECT_FALSE(IsReservedWord(ReservedWords(), word)) << word;
}

}  // namespace
