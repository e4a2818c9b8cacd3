#include "run/include_directives.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/test_dir.h"

namespace {

struct StripCase {
  const char* Line;
  const char* Stripped;
};

class StripLineTest : public testing::TestWithParam<StripCase> {};

TEST_P(StripLineTest, KeepsOnlyDirectivesAndDotCommands) {
  String255 line(GetParam().Line);
  StripLine(line);
  EXPECT_EQ(std::string(line.View()), GetParam().Stripped) << "line: " << GetParam().Line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripLineTest,
    testing::Values(
        // String literals go, each from its quote through the next; a lone quote takes the rest.
        StripCase{"x := 'abc'; y", "X := ; Y"}, StripCase{"s := 'It''s';", "S := ;"},
        StripCase{"writeln('{$I X}');", "WRITELN();"}, StripCase{"{ don't }", ""},
        StripCase{"'x {$I Y}", ""},
        // Without a directive or dot command every comment and every stray brace goes.
        StripCase{"{$R+} { c } x", "  X"}, StripCase{"{$i lower}", ""},
        StripCase{"a } b { c", " B "},
        // The keeping scan.
        StripCase{"{$I DEFS}", "{$I DEFS}"}, StripCase{"{ old: {$I X} }", ""},
        StripCase{"{ a } {$I b}", " {$I B}"}, StripCase{"{$I X} { c", "{$I X} "},
        StripCase{"{.PAGE}{ ab }x", "{.PAGE}X"},
        StripCase{"x := 1; {.LIST OFF}", "X := 1; {.LIST OFF}"},
        // A stray "}" right before the "{", or further left: the dot command is kept.
        StripCase{"}{.PAGE}", "}{.PAGE}"}, StripCase{"} x {.LIST OFF}", "} X {.LIST OFF}"},
        // A stray "}" after a kept comment deletes from 1 through it, the kept comment too.
        StripCase{"{.LIST OFF} }", ""},
        // "}" directly before an ordinary comment: the "{" pairs with the next "}".
        StripCase{"}{ a }{.X}", "}{.X}"},
        // "}" further left before an ordinary comment: the rest of the line goes.
        StripCase{"} a { b {.X}", "} A "},
        // A dot command without its closing brace runs past the line end and goes.
        StripCase{"} {.X", "} "}));

struct NameCase {
  const char* Stripped;
  const char* Name;
};

class ExtractIncludeNameTest : public testing::TestWithParam<NameCase> {};

TEST_P(ExtractIncludeNameTest, TakesTextUpToTheBrace) {
  String255 line(GetParam().Stripped);
  String255 name("OLD");
  ExtractIncludeName(line, name);
  EXPECT_EQ(std::string(name.View()), GetParam().Name) << "line: " << GetParam().Stripped;
}

INSTANTIATE_TEST_SUITE_P(Cases, ExtractIncludeNameTest,
                         testing::Values(NameCase{"{$I DEFS}", "DEFS.PAS"},
                                         NameCase{"{$I DEFS.INC}", "DEFS.INC"},
                                         NameCase{"{$I MY.DIR\\DEFS}", "MY.DIR\\DEFS"},
                                         NameCase{"{$I  TWO}", " TWO.PAS"},
                                         NameCase{"X; {$I A} {$I B}", "A.PAS"},
                                         NameCase{"{$I }", ".PAS"}));

TEST(IncludeDirectiveTest, SwitchesAreNoIncludeDirectives) {
  for (const char* text : {"{$I+}", "{$I-}", "{$IFDEF X}"}) {
    String255 line(text);
    StripLine(line);
    EXPECT_EQ(line.View().find("{$I "), std::string_view::npos) << text;
  }
}

struct ModernCase {
  const char* Line;
  uint8_t Kind;
  const char* Name;
};

// A line as the modern dialect reads it: what its directive names, if anything.
TEST(ModernIncludeTest, DirectivesInAnyCaseAndSpelling) {
  const ModernCase cases[] = {
      {"{$I DEFS}", IncludeNamed, "DEFS"},
      {"{$i defs.inc}", IncludeNamed, "DEFS.INC"},
      {"{$Include defs.inc}", IncludeNamed, "DEFS.INC"},
      {"{$INCLUDE  defs.inc  }", IncludeNamed, "DEFS.INC"},
      {"{$I 'my defs.inc'}", IncludeNamed, "MY DEFS.INC"},
      {"{$I'q.inc'}", IncludeNamed, "Q.INC"},
      {"x := 1; {$ifdef a}{$i a.inc}{$endif}", IncludeNamed, "A.INC"},
      {"{$I %DATE%}", IncludeNone, ""},
      {"{$I+}", IncludeNone, ""},
      {"{$I-}{$IFDEF X}{$IMPLICITEXCEPTIONS OFF}{$INCLUDEPATH x}", IncludeNone, ""},
      {"{$I}", IncludeUnnamed, ""},
      {"{$I  }", IncludeUnnamed, ""},
      {"{$I ''}", IncludeUnnamed, ""},
      // Not followed: in a string, a // comment, an ordinary comment of either kind.
      {"s := '{$I X}';", IncludeNone, ""},
      {"s := 'it''s'; {$I Y}", IncludeNamed, "Y"},
      {"x; // {$I X}", IncludeNone, ""},
      {"// don't {$I X}", IncludeNone, ""},
      {"{ old: {$I X} }", IncludeNone, ""},
      {"(* {$I X} *) {$I Y}", IncludeNamed, "Y"},
      {"{$I X", IncludeNone, ""},
      // A string left open at the line end takes the rest of the line only.
      {"s := 'abc {$I X}", IncludeNone, ""},
      // A comment of an earlier line closing here: what stands after it counts.
      {"end *) {$I Y}", IncludeNamed, "Y"},
  };
  for (const ModernCase& c : cases) {
    String255 line(c.Line);
    StripModernLine(line);
    String255 name("OLD");
    EXPECT_EQ(ModernIncludeName(line, name), c.Kind) << c.Line;
    if (c.Kind == IncludeNamed) {
      EXPECT_EQ(std::string(name.View()), c.Name) << c.Line;
    }
  }
}

TEST(ModernIncludeTest, OnlyThePageWritersCommandsLeaveALineUncounted) {
  const struct {
    const char* Line;
    bool Uncounted;
  } cases[] = {
      {"{.PAGE}", true},
      {"{.page}", true},
      {"x := 1; {.List Off}", true},
      {"{.LIST ON}", true},
      {"{.FILE some name.pas}", true},
      {"{.$define DEBUG}", false},
      {"{.$I trace.inc} {.$ifdef X}", false},
      {"{.note} {.LIST  OFF}", false},
      {"s := '{.PAGE}';", false},
      {"// {.PAGE}", false},
      {"{ old {.PAGE} }", false},
      {"{.$define X} {.PAGE}", true},
  };
  for (const auto& c : cases) {
    String255 line(c.Line);
    StripModernLine(line);
    EXPECT_EQ(HoldsListingCommand(line.View()), c.Uncounted) << c.Line;
  }
}

TEST(ModernIncludeTest, ExtensionsAndPlacesInTheirOrder) {
  struct Probe {
    const char* What;
    std::vector<std::string> Files;  // relative to dir
    const char* Name;
    const char* Including;
    const char* Found;  // relative to dir; "" for not found
  };
  const Probe probes[] = {
      {"as written first", {"defs", "defs.inc"}, "DEFS", "MAIN.PAS", "DEFS"},
      {"then .inc", {"defs.inc", "defs.pas"}, "DEFS", "MAIN.PAS", "DEFS.INC"},
      {"then .pas", {"defs.pas", "defs.pp"}, "DEFS", "MAIN.PAS", "DEFS.PAS"},
      {"then .pp", {"defs.pp"}, "DEFS", "MAIN.PAS", "DEFS.PP"},
      {"a name with an extension is taken as it is", {"defs.x.inc"}, "DEFS.X", "MAIN.PAS", ""},
      {"beside the including file first",
       {"defs.inc", "src/defs.inc"},
       "DEFS.INC",
       "SRC/MAIN.PAS",
       "SRC/DEFS.INC"},
      {"then the current directory", {"defs.inc"}, "DEFS.INC", "SRC/MAIN.PAS", "DEFS.INC"},
      {"a regular file before a directory", {"defs/x", "defs.inc"}, "DEFS", "MAIN.PAS", "DEFS.INC"},
      {"a directory when nothing else is there",
       {"defs.inc/x"},
       "DEFS.INC",
       "MAIN.PAS",
       "DEFS.INC"},
      {"missing", {}, "NONE", "MAIN.PAS", ""},
  };
  for (const Probe& p : probes) {
    TempDir work;
    for (const std::string& f : p.Files) work.Write(f, "x");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.Path.c_str()), 0);
    String255 path;
    IncludeSearch search;
    const bool found = search.Find(String255(p.Name), p.Including, path);
    EXPECT_EQ(found, p.Found[0] != '\0') << p.What;
    if (found) {
      EXPECT_EQ(std::string(path.View()), p.Found) << p.What;
    }
    ASSERT_EQ(chdir(old), 0);
  }
}

TEST(ModernIncludeTest, ANameWithANulByteOrBeyondTheLineIsNeverFound) {
  TempDir work;
  work.Write("a", "x");
  String255 nul(std::string_view("a\0b", 3));
  String255 path;
  EXPECT_FALSE(IncludeSearch().Find(nul, work.Path + "/MAIN.PAS", path));
  const std::string longName(250, 'a');
  EXPECT_FALSE(IncludeSearch().Find(String255(longName), std::string(200, 'd') + "/MAIN.PAS", path));
}

}  // namespace
