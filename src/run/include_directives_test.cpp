#include "run/include_directives.h"

#include <gtest/gtest.h>

#include <string>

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
        StripCase{"x := 'abc'; y", "X := ; Y"},
        StripCase{"s := 'It''s';", "S := ;"},
        StripCase{"writeln('{$I X}');", "WRITELN();"},
        StripCase{"{ don't }", ""},
        StripCase{"'x {$I Y}", ""},
        // Without a directive or dot command every comment and every stray brace goes.
        StripCase{"{$R+} { c } x", "  X"},
        StripCase{"{$i lower}", ""},
        StripCase{"a } b { c", " B "},
        // The keeping scan.
        StripCase{"{$I DEFS}", "{$I DEFS}"},
        StripCase{"{ old: {$I X} }", ""},
        StripCase{"{ a } {$I b}", " {$I B}"},
        StripCase{"{$I X} { c", "{$I X} "},
        StripCase{"{.PAGE}{ ab }x", "{.PAGE}X"},
        StripCase{"x := 1; {.LIST OFF}", "X := 1; {.LIST OFF}"},
        // A stray "}" right before the "{", or further left: the dot command is kept.
        StripCase{"}{.PAGE}", "}{.PAGE}"},
        StripCase{"} x {.LIST OFF}", "} X {.LIST OFF}"},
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

}  // namespace
