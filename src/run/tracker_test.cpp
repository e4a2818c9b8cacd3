/*
 * Feeds short pieces of Pascal source through the formatter and checks what its block tracking
 * makes of them: the nesting number and bars before each output line, the routine names entered in
 * the cross-reference index, and the units picked up from a uses clause. Most tests go through a
 * whole run by FormatLines; a few write the tracker's state directly and build one prefix from it,
 * and the last drives only the lexer and the tracker. Formatter, Settings() and RunIndex() are
 * reached from outside the fixtures, so a run has to be started before a test changes settings or
 * reads results. The classic dialect is tested first, then the modern one through a derived
 * fixture.
 */
#include "listing/xref_index.h"
#include "run/listing_run.h"
#include "run/tracker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/prefix.h"
#include "run/run_test_support.h"
#include "settings/session.h"

namespace {

// GoogleTest builds a new fixture object for each test, so prefix_ and dir_ start fresh, while the
// formatter and its settings live outside the object. That is why SetUp starts a run first and
// only then gives it the reserved words.
class BlockStructureTest : public testing::Test {
 protected:
  void SetUp() override {
    StartCapturedRun();
    UseReservedWords(dir_, PascalWords);
  }

  // Nesting numbers and bars only, one blank per step: " 1  | x".
  std::vector<std::string> Depths(const std::vector<std::string>& lines) {
    // These two settings stay changed after the call, so a later FormatLines in the same test sees
    // them too. With CodeIndentation 1 a level takes two columns, a bar and a blank: level 2 gives
    // " 2  | | ".
    Settings().LineNumbers = false;
    Settings().CodeIndentation = 1;
    return FormatLines(lines);
  }
  // The prefix of line lineNo made of the tracker's state, by one builder for the whole test (as
  // a run's renderer makes them, one after the other).
  String255 LinePrefix(int32_t lineNo) {
    String255 prefix;
    // The prefix shows the tracker's state at the moment of the call, so a test sets BlockLevel or
    // InDeclarations first and then calls this.
    prefix_.Build(prefix, lineNo, Formatter.Track.CurrentPrefix());
    return prefix;
  }
  PrefixBuilder prefix_;
  TempDir dir_;
};

TEST_F(BlockStructureTest, WorkedExampleRowByRow) {
  Settings().CodeIndentation = 2;
  EXPECT_EQ(FormatLines({
                "type",
                "  Pair = record",
                "        a, b: integer;",
                "      end;",
                "procedure Show(x: integer);",
                "begin",
                "  if x > 0 then",
                "    writeln(x)",
                "  else",
                "    writeln('none');",
                "end;",
            }),
            (std::vector<std::string>{
                "     1  0  TYPE",
                "     2  0    Pair = RECORD",
                "     3  1    |  a, b: integer;",
                "     4  0    END;",
                "     5  0  PROCEDURE Show(x: integer);",
                "     6  0  BEGIN",
                "     7  1  |  IF x > 0 THEN",
                "     8  2  |  |  writeln(x)",
                "     9  1  |  ELSE",
                "    10  2  |  |  writeln('none');",
                "    11  0  END;",
            }));
  // Entries count from 1, so index 1 is the first and last one here. ASSERT stops the test before
  // a missing entry is read.
  ASSERT_EQ(RunIndex().EntryCount(), 1);
  EXPECT_EQ(RunIndex().Entries()[1]->Kind, XrefProcedure);
  EXPECT_EQ(RunIndex().Entries()[1]->Name, std::string_view("SHOW"));
  EXPECT_EQ(RunIndex().Entries()[1]->FirstLine, 5);
  EXPECT_EQ(RunIndex().Entries()[1]->FileName, std::string_view("MAIN.PAS"));
  // After the final END no level may be left over, also none from the THEN and ELSE branches,
  // which have no END of their own.
  EXPECT_EQ(Formatter.Track.LevelDepth(), 0);
}

// Neither branch may leave a level behind: the semicolon ends the whole statement, so z is back at
// 0.
TEST_F(BlockStructureTest, ThenElseOnOneLine) {
  EXPECT_EQ(Depths({"if a then x else y;", "z"}),
            (std::vector<std::string>{" 0  IF a THEN x ELSE y;", " 0  z"}));
}

// The two THENs on one line open a single level together, so BEGIN stands at 2 and not at 3. END
// closes the block back to 2; ELSE, the very next token, stays there and opens a level, which puts
// y at 3. The semicolon after y ends the branches, so the last END comes out at 0.
TEST_F(BlockStructureTest, ElseRightAfterEndCancelsNothing) {
  EXPECT_EQ(Depths({"begin", "if a then if b then", "begin", "x", "end", "else", "y;", "end"}),
            (std::vector<std::string>{" 0  BEGIN", " 1  | IF a THEN IF b THEN", " 2  | | BEGIN",
                                      " 3  | | | x", " 2  | | END", " 2  | | ELSE", " 3  | | | y;",
                                      " 0  END"}));
}

// The counterpart of the test before: here a blank token stands between END and ELSE, and ELSE
// takes a level away before it opens its own. So y stays at 1, the level of the END ELSE line, and
// does not go one deeper.
TEST_F(BlockStructureTest, BlankBetweenEndAndElseLetsElseCancel) {
  EXPECT_EQ(
      Depths({"if a then if b then begin", "end else", "y;"}),
      (std::vector<std::string>{" 0  IF a THEN IF b THEN BEGIN", " 1  | END ELSE", " 1  | y;"}));
}

// The ELSE of a CASE keeps the level of the labels and holds its own level only up to the next
// semicolon: y is at 2, z at 1 again. In an ELSE IF chain the ELSE adds no level that outlasts the
// THEN after it, so y is at 1 and not at 2.
TEST_F(BlockStructureTest, CaseElseAndElseIfChains) {
  EXPECT_EQ(Depths({"case k of", "1: x;", "else", "y;", "z", "end;", "if a then x",
                    "else if b then", "y;"}),
            (std::vector<std::string>{" 0  CASE k OF", " 1  | 1: x;", " 1  | ELSE", " 2  | | y;",
                                      " 1  | z", " 0  END;", " 0  IF a THEN x",
                                      " 0  ELSE IF b THEN", " 1  | y;"}));
}

// UNTIL and END with nothing open must leave the level at 0 and not take it below. The REPEAT
// after them shows it, as its body still gets 1.
TEST_F(BlockStructureTest, RepeatUntilAndUnbalancedClosers) {
  EXPECT_EQ(Depths({"until x;", "end;", "repeat", "x;", "until y;", "z"}),
            (std::vector<std::string>{" 0  UNTIL x;", " 0  END;", " 0  REPEAT", " 1  | x;",
                                      " 0  UNTIL y;", " 0  z"}));
  EXPECT_EQ(Formatter.Track.Structure().BlockLevel, 0);
  EXPECT_EQ(Formatter.Track.LevelDepth(), 0);
}

// In the classic dialect neither CASE nor a further RECORD opens a level within a record. The
// first END therefore closes r, from 2 to 1, and the second closes BEGIN, although the source
// nests deeper. The modern dialect does count a record in a record; see the table of its cases.
TEST_F(BlockStructureTest, RecordsOpenNothingInside) {
  EXPECT_EQ(Depths({"begin", "r: record", "case k: integer of", "a: record", "end;", "end;", "x"}),
            (std::vector<std::string>{" 0  BEGIN", " 1  | r: RECORD", " 2  | | CASE k: integer OF",
                                      " 2  | | a: RECORD", " 1  | END;", " 0  END;", " 0  x"}));
}

// The declaration part moves its lines by one step without raising the nesting number: a is at
// level 0 with one extra blank. The procedure heading takes that step away again.
TEST_F(BlockStructureTest, DeclarationIndent) {
  EXPECT_EQ(Depths({"var", "a: integer;", "procedure P;", "begin", "end;"}),
            (std::vector<std::string>{" 0  VAR", " 0   a: integer;", " 0  PROCEDURE P;",
                                      " 0  BEGIN", " 0  END;"}));
}

TEST_F(BlockStructureTest, RoutineNames) {
  FormatLines({"type t = object", "procedure Draw;", "constructor Init;", "end;",
               "function Area(r: real): real;", "var f: procedure(x: integer);"});
  ASSERT_EQ(RunIndex().EntryCount(), 3);
  EXPECT_EQ(RunIndex().Entries()[1]->Name, std::string_view("DRAW"));
  EXPECT_EQ(RunIndex().Entries()[1]->Kind, XrefProcedure);
  EXPECT_EQ(RunIndex().Entries()[2]->Name, std::string_view("AREA"));
  EXPECT_EQ(RunIndex().Entries()[2]->Kind, XrefFunction);
  EXPECT_EQ(RunIndex().Entries()[2]->FirstLine, 5);
  EXPECT_EQ(RunIndex().Entries()[3]->Name, std::string_view("X"));
  EXPECT_EQ(RunIndex().Entries()[3]->FirstLine, 6);
}

// Within an object a PROCEDURE heading does not end the declaration part, unlike one outside. Its
// prefix has the two blanks after the number, one blank of declaration indent, then the bar of
// level 1.
TEST_F(BlockStructureTest, ProcedureInsideObjectKeepsDeclarationIndent) {
  EXPECT_EQ(Depths({"type", "t = object", "procedure Draw;", "end;"}),
            (std::vector<std::string>{" 0  TYPE", " 0   t = OBJECT", " 1   | PROCEDURE Draw;",
                                      " 0   END;"}));
}

TEST_F(BlockStructureTest, UsesClauseOffersItsWords) {
  // Both files exist so that a word wrongly taken from outside the clause would show up in the
  // count. "houses" ends in the letters of USES but must not open a clause, and "mouses" stands
  // before and after the real one. Crt has no file here and is not counted, which leaves TOOLS
  // alone.
  TempDir src;
  src.Write("tools.pas", "unit Tools;\n");
  src.Write("MOUSES.PAS", "unit Mouses;\n");
  InDirectory in(src.Path);
  FormatLines({"houses := 1; mouses := 2;", "uses Crt, Tools;", "x := mouses;"});
  ASSERT_EQ(Formatter.Units.Count(), 1);
  EXPECT_EQ(Formatter.Units.Name(1), std::string_view("TOOLS"));
  EXPECT_FALSE(Formatter.Track.Structure().InUses);
}

TEST_F(BlockStructureTest, PrefixColumns) {
  // The steps below build on each other: a setting or state changed for one check stays in force
  // for the next.
  Settings().CodeIndentation = 3;
  Formatter.Track.Structure().BlockLevel = 2;
  Formatter.Track.Structure().InDeclarations = true;
  // Seven digits and a blank, the level in two columns, two blanks, three blanks for the
  // declaration part, then two levels of four columns each.
  EXPECT_EQ(std::string(LinePrefix(1234567).View()), "1234567  2     |   |   ");
  Settings().ConnectBeginEnd = false;
  // Without bars the levels keep their width: 2 + 3 + 2 * 4 = 13 blanks after the level number.
  EXPECT_EQ(std::string(LinePrefix(12).View()), "    12  2" + std::string(13, ' '));
  Settings().LineNumbers = false;
  Settings().IndentationNumbering = false;
  Formatter.Track.Structure().InDeclarations = false;
  Formatter.Track.Structure().BlockLevel = 0;
  EXPECT_EQ(std::string(LinePrefix(12).View()), "");
  Settings().IndentationNumbering = true;
  Formatter.Track.Structure().BlockLevel = 120;
  EXPECT_EQ(std::string(LinePrefix(12).View()).substr(0, 6), "120   ");
  // Level 120 would need 120 * 4 = 480 columns for the levels alone, more than a String255 holds,
  // so the prefix is cut at 255 characters.
  EXPECT_EQ(LinePrefix(12).Length(), 255u);
}

TEST_F(BlockStructureTest, LineNumbersTakeSixColumnsOrMore) {
  Settings().IndentationNumbering = false;
  Formatter.Track.Structure().BlockLevel = 0;
  Formatter.Track.Structure().InDeclarations = false;
  // Numbers are set to the right in six columns with one blank after them, and longer ones widen
  // the field: 1000000 takes seven. The lowest int32_t is written as a subtraction because
  // 2147483648 does not fit an int as a literal.
  const std::pair<int32_t, const char*> cases[] = {
      {0, "     0 "},        {7, "     7 "},  {999999, "999999 "},
      {1000000, "1000000 "}, {-5, "    -5 "}, {-2147483647 - 1, "-2147483648 "},
  };
  for (auto [line, text] : cases) EXPECT_EQ(std::string(LinePrefix(line).View()), text) << line;
}

TEST_F(BlockStructureTest, LineNumbersCountUpThroughEveryCarry) {
  // One prefix after the other, as a run makes them: each number as it stands alone, also where
  // a carry takes a blank in front or a seventh column, and after a jump back.
  Settings().IndentationNumbering = false;
  Formatter.Track.Structure().BlockLevel = 0;
  Formatter.Track.Structure().InDeclarations = false;
  for (int32_t start : {0, 7, 98, 99998, 999997, 9999998, 2147483645, 41, -3}) {
    // The counter is 64 bits wide because the start 2147483645 plus 3 is 2147483648, beyond
    // int32_t; the line numbers themselves stop at 2147483647.
    for (int64_t at = start; at < int64_t{start} + 3; ++at) {
      const auto line = static_cast<int32_t>(at);
      std::string number = std::to_string(line);
      // The expected text is made from the number alone, so it cannot share anything the builder
      // keeps from the prefix before. From 99998 on, for example, " 99999" is followed by
      // "100000", where the carry uses up the last blank.
      if (number.size() < 6) number.insert(0, 6 - number.size(), ' ');
      EXPECT_EQ(std::string(LinePrefix(line).View()), number + " ") << line;
    }
  }
}

TEST_F(BlockStructureTest, NestingBeyond255StaysInRange) {
  // The BEGIN at index n stands at level n, so index 255 is the first to show 255 and index 299
  // would show 299 if the number were not held at 255. As many ENDs follow as BEGINs, and x must
  // be back at 0.
  std::vector<std::string> lines(300, "begin");
  lines.insert(lines.end(), 300, "end");
  lines.push_back("x");
  Settings().LineNumbers = false;
  Settings().ConnectBeginEnd = false;
  std::vector<std::string> out = FormatLines(lines);
  EXPECT_EQ(out[255].substr(0, 5), "255  ");
  EXPECT_EQ(out[299].substr(0, 5), "255  ");
  EXPECT_EQ(out.back(), " 0  x");
}

// The modern dialect: each case a few lines and the nesting numbers they get.
struct ModernCase {
  // Printed when the case fails, as all cases share one test.
  const char* What;
  std::vector<std::string> Lines;
  // One number for each entry of Lines, in the same order; a line added to one list needs its
  // number in the other.
  std::vector<int> Depths;
};

class ModernStructureTest : public BlockStructureTest {
 protected:
  // The dialect is set after the base class has started the run, the same order as in the table
  // loop below.
  void SetUp() override {
    BlockStructureTest::SetUp();
    Settings().Dialect = DialectModern;
  }
  std::vector<int> DepthsOf(const std::vector<std::string>& lines) {
    std::vector<int> depths;
    // The number is in the first two columns with a blank after it, or in three columns from 100
    // on, so three characters cover it. std::stoi skips the leading blank and throws if no number
    // is there.
    for (const std::string& line : Depths(lines)) depths.push_back(std::stoi(line.substr(0, 3)));
    return depths;
  }
};

TEST_F(ModernStructureTest, BlocksOfObjectPascal) {
  // Read a case by pairing each line with its number. In the conditional case, {$else} returns to
  // the level 0 found at {$ifdef}, so both BEGINs open from 0 and the one END after {$endif}
  // closes either. In the nested routine, B's heading and body stand at 1 because A still waits
  // for its own BEGIN, which comes out at 0. In the UNTIL case, the one inside TRY leaves the
  // level at 2, and only the later one closes the REPEAT.
  const ModernCase cases[] = {
      {"a class and its members, its visibility words at its heading's level",
       {"TFoo = class(TBase)", "private", "F: Integer;", "procedure Bar;", "end;", "x"},
       {0, 0, 1, 1, 0, 0}},
      {"strict private, and public in a record",
       {"TFoo = class", "strict private", "F: Integer;", "end;", "R = record", "public", "X: Byte;",
        "end;"},
       {0, 0, 1, 0, 0, 0, 1, 0}},
      {"a uses clause's names one level in", {"uses", "A,", "B;", "x"}, {0, 1, 1, 0}},
      {"a begin after a case label one level deeper, otherwise as else",
       {"case i of", "1:", "begin", "x;", "end;", "2: y;", "otherwise", "z;", "end;"},
       {0, 1, 2, 3, 2, 1, 1, 2, 0}},
      {"an except block's else at the except's level",
       {"try", "x;", "except", "on E: E do", "y;", "else", "z;", "end;", "w"},
       {0, 1, 0, 1, 2, 0, 1, 0, 0}},
      {"an else of an if in an except block",
       {"try", "x;", "except", "if a then", "y", "else", "z;", "end;"},
       {0, 1, 0, 1, 2, 1, 2, 0}},
      {"finalization without initialization", {"finalization", "b;", "end."}, {0, 1, 0}},
      {"a nested routine and its body one level deeper than its parent",
       {"program P;", "procedure A;", "var X: Integer;", "procedure B;", "begin", "x;", "end;",
        "begin", "y;", "end;", "procedure C;", "begin", "end;"},
       {0, 0, 0, 1, 1, 2, 1, 0, 1, 0, 0, 0, 0}},
      {"headings without a body leave no level open",
       {"implementation", "procedure A; forward;", "procedure B; external 'b';", "procedure C;",
        "var P: procedure;", "begin", "end;", "procedure D;", "begin", "end;"},
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"a class's method headings, then the method",
       {"program P;", "type", "TFoo = class", "procedure Bar;", "end;", "procedure TFoo.Bar;",
        "begin", "x;", "end;"},
       {0, 0, 0, 1, 0, 0, 0, 1, 0}},
      {"a unit's interface has no bodies",
       {"interface", "procedure A;", "procedure B;", "implementation", "procedure C;", "begin",
        "end;"},
       {0, 0, 0, 0, 0, 0, 0}},
      {"branches of a conditional that each open a block",
       {"{$ifdef A}", "begin", "x;", "{$else}", "begin", "y;", "{$endif}", "end;", "z"},
       {0, 0, 1, 0, 0, 1, 1, 0, 0}},
      {"an unbalanced {$else} or {$endif} changes nothing",
       {"begin", "{$else}", "x;", "{$endif}", "end;", "y"},
       {0, 1, 1, 1, 0, 0}},
      {"a class with no ancestors", {"TFoo = class", "F: Integer;", "end;"}, {0, 1, 0}},
      {"forward declarations open nothing",
       {"TFoo = class;", "TBar = class(TBase);", "TRef = class of TFoo;", "IFoo = interface;",
        "TObjc = objcclass external;", "TNamed = objcprotocol external name 'P';", "x"},
       {0, 0, 0, 0, 0, 0, 0}},
      {"class methods and class vars open nothing",
       {"TFoo = class", "class function Make: TFoo;", "class procedure Run;",
        "class var N: Integer;", "end;", "x"},
       {0, 1, 1, 1, 0, 0}},
      {"an interface type, its GUID and methods",
       {"IFoo = interface(IUnknown)", "['{0000}']", "procedure A;", "end;"},
       {0, 1, 1, 0}},
      {"a dispinterface", {"DFoo = dispinterface", "property X: Integer;", "end;"}, {0, 1, 0}},
      {"the unit's interface section opens nothing",
       {"unit U;", "interface", "uses A;", "implementation", "end."},
       {0, 0, 0, 0, 0}},
      {"object types, not 'of object'",
       {"TProc = procedure(Sender: TObject) of object;", "TObj = object(TParent)", "X: Integer;",
        "end;"},
       {0, 0, 1, 0}},
      {"a record in a class and a record in a record",
       {"TFoo = class", "type TRec = record", "A: record", "X: Integer;", "end;", "end;",
        "F: TRec;", "end;", "x"},
       {0, 1, 2, 3, 2, 1, 1, 0, 0}},
      {"a variant part opens nothing",
       {"R = record", "case Tag: Integer of", "0: (A: Integer);", "end;", "x"},
       {0, 1, 1, 0, 0}},
      {"try, except and finally at the try's level",
       {"begin", "try", "x;", "except", "on E: Exception do", "y;", "end;", "try", "z;", "finally",
        "w;", "end;", "end;"},
       {0, 1, 2, 1, 2, 3, 1, 1, 2, 1, 2, 1, 0}},
      {"try after then",
       {"if a then", "try", "x;", "finally", "y;", "end;", "z"},
       {0, 0, 1, 0, 1, 0, 0}},
      {"asm text is not looked at",
       {"asm", "mov eax, begin", "@case: ret", "end;", "x"},
       {0, 1, 1, 0, 0}},
      {"initialization and finalization",
       {"initialization", "a;", "finalization", "b;", "end."},
       {0, 1, 0, 1, 0}},
      {"a type helper",
       {"THelp = type helper for Integer", "function Twice: Integer;", "end;", "x"},
       {0, 1, 0, 0}},
      {"a class helper", {"THelp = class helper for TFoo", "procedure A;", "end;"}, {0, 1, 0}},
      {"a generic class", {"generic TList<T> = class(TObject)", "F: T;", "end;"}, {0, 1, 0}},
      {"UNTIL closes only a REPEAT",
       {"repeat", "try", "x;", "until", "y;", "end;", "until z;", "w"},
       {0, 1, 2, 2, 2, 1, 0, 0}},
      {"CASE in a declaration part opens nothing",
       {"var", "A: case;", "x: Integer;", "begin", "end;"},
       {0, 0, 0, 0, 0}},
      {"a variable declared among statements",
       {"begin", "var i := 0;", "case i of", "1: ;", "end;", "end;", "x"},
       {0, 1, 1, 2, 1, 0, 0}},
      {"a class never closed", {"TFoo = class", "x;"}, {0, 1}},
  };
  for (const ModernCase& c : cases) {
    // Each case gets a run of its own, so a level that one leaves open cannot shift the numbers of
    // the next. The words and the dialect are set again after the start, as in SetUp.
    StartCapturedRun();
    UseReservedWords(dir_, PascalWords);
    Settings().Dialect = DialectModern;
    EXPECT_EQ(DepthsOf(c.Lines), c.Depths) << c.What;
  }
}

TEST_F(ModernStructureTest, TheSameLinesInTheClassicDialect) {
  // The classic dialect knows none of these words: no block opens.
  Settings().Dialect = DialectClassic;
  // The modern dialect would put F and x at level 1. Here both stay at 0, and the two ENDs find
  // nothing to close.
  EXPECT_EQ(DepthsOf({"TFoo = class(TBase)", "F: Integer;", "end;", "try", "x;", "except", "end;"}),
            (std::vector<int>{0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ModernStructureTest, MethodsAreEnteredUnderTheirClass) {
  FormatLines({"type", "TFoo = class", "procedure Bar;", "function Baz(X: Integer): Integer;",
               "end;", "procedure TFoo.Bar;", "function TFoo.Baz(X: Integer): Integer;",
               "procedure TOuter.TInner.Deep;", "procedure Plain;",
               "TProc = procedure(Sender: TObject) of object;", "var F: procedure(X: Integer);",
               "procedure " + std::string(40, 'A') + "." + std::string(40, 'B') + ";"});
  std::vector<std::string> names;
  // Each entry becomes name/kind/line, with kind 0 for a procedure and 1 for a function. The last
  // name has 81 characters and is cut to 63: 40 + 1 + 22.
  for (int i = 1; i <= RunIndex().EntryCount(); ++i)
    names.push_back(std::string(RunIndex().Entries()[i]->Name.View()) + "/" +
                    std::to_string(RunIndex().Entries()[i]->Kind) + "/" +
                    std::to_string(RunIndex().Entries()[i]->FirstLine));
  EXPECT_EQ(names, (std::vector<std::string>{
                       "BAR/0/3", "BAZ/1/4", "TFOO.BAR/0/6", "TFOO.BAZ/1/7",
                       "TOUTER.TINNER.DEEP/0/8", "PLAIN/0/9",
                       // cut at the entry's length
                       std::string(40, 'A') + "." + std::string(22, 'B') + "/0/12"}));
}

// As with an object in the classic dialect, a heading inside the class keeps the declaration
// indent and so does the class's END. The heading of TFoo.Bar stands outside the class and ends
// it.
TEST_F(ModernStructureTest, MethodsKeepTheDeclarationIndentOfTheirClass) {
  EXPECT_EQ(
      Depths({"type", "TFoo = class", "procedure Bar;", "end;", "procedure TFoo.Bar;", "begin",
              "end;"}),
      (std::vector<std::string>{" 0  TYPE", " 0   TFoo = class", " 1   | PROCEDURE Bar;",
                                " 0   END;", " 0  PROCEDURE TFoo.Bar;", " 0  BEGIN", " 0  END;"}));
}

}  // namespace

namespace {

// What a line's words find travels with the tracked line, in the order found, and reaches the
// unit queue and the entries only when the stage that owns them files it.
TEST_F(BlockStructureTest, TheTrackedLineCarriesWhatItsWordsFound) {
  struct Case {
    uint8_t Dialect;
    std::vector<std::string> Lines;
    std::vector<std::string> Finds;  // kind/name/path/file/line, for every line in turn
  };
  // An empty path shows as two slashes in a row, and a path may bring slashes of its own, as
  // LIB/O.PP does. The classic clause gives one find per token, the blank and the semicolon
  // included. The modern one gives one find per unit: the parts around a dot are joined without
  // their blanks, and the text after IN becomes the path.
  const std::vector<Case> cases = {
      {DialectClassic,
       {"procedure Show; uses Crt;", "function F: integer;"},
       // every word of the clause is offered; the unit queue takes the names
       {"entry0/SHOW//MAIN.PAS/1", "unit/ //MAIN.PAS/1", "unit/CRT//MAIN.PAS/1",
        "unit/;//MAIN.PAS/1", "entry1/F//MAIN.PAS/2"}},
      {DialectModern,
       {"uses Sys . Tools, Other in 'lib/o.pp';", "procedure TFoo.Bar;"},
       {"modern/SYS.TOOLS//MAIN.PAS/1", "modern/OTHER/LIB/O.PP/MAIN.PAS/1",
        "entry0/TFOO.BAR//MAIN.PAS/2"}},
  };
  // One object serves all lines, and LexLine fills it anew each time. The finds of a line are
  // turned into strings before the next line is lexed.
  static LexedLine lexed;
  for (const Case& c : cases) {
    StartCapturedRun();
    // IN is added to the words because the modern clause names a file with it.
    UseReservedWords(dir_, std::string(PascalWords) + "IN\n");
    Settings().Dialect = c.Dialect;
    std::vector<std::string> finds;
    int32_t lineNo = 1;
    for (const std::string& line : c.Lines) {
      Formatter.Lex.LexLine(line, lexed);
      TrackedLine tracked;
      // Lines go to the tracker in source order, as it carries its state from one to the next.
      // Only the lexer and the tracker run here, so nothing files what they find.
      Formatter.Track.Track(lexed.View(), lineNo++, "MAIN.PAS", tracked);
      for (const TrackedFind& f : tracked.Finds) {
        const char* kind = f.What == TrackedFindKind::Unit         ? "unit"
                           : f.What == TrackedFindKind::ModernUnit ? "modern"
                           : f.EntryKind == XrefProcedure          ? "entry0"
                                                                   : "entry1";
        finds.push_back(std::string(kind) + "/" + f.Name + "/" + f.Path + "/" + f.FileName + "/" +
                        std::to_string(f.Line));
      }
    }
    EXPECT_EQ(finds, c.Finds) << c.Lines[0];
    // The finds are there, yet the unit queue and the index are still empty: tracking a line must
    // not touch either.
    EXPECT_EQ(Formatter.Units.Count(), 0);
    EXPECT_EQ(RunIndex().EntryCount(), 0);
  }
}

}  // namespace
