#include "run/declarations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "run/listing_run.h"
#include "run/run_test_support.h"
#include "screen/screen.h"
#include "screen/windows.h"
#include "settings/session.h"

namespace {

// What an identifier on a listing line should give: the declaration's listing line, Declares
// (the occurrence declares the name) or Unresolved.
constexpr int32_t Declares = -1;
constexpr int32_t Unresolved = 0;
struct Case {
  int32_t Line;
  const char* Name;
  int Nth;  // the name's occurrence on the line, from 0
  int32_t Expected;
};

// Lists the main file (with its include and unit files) from the folder of sources, the
// declarations resolved, and gives what the run found.
std::vector<DeclarationOccurrence> Resolve(const std::string& folder, const std::string& main,
                                           uint8_t dialect) {
  TempDir dir;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    std::filesystem::copy_file(e.path(), std::filesystem::path(dir.Path) / e.path().filename());
  InDirectory in(dir.Path);
  DetectVideo();
  InitWindows(7, true);
  SetDefaultSettings();
  Settings().Dialect = dialect;
  Settings().UnitFiles = true;
  Settings().IncludeFiles = true;
  Settings().CrossReference = false;
  LoadReservedWordsFrom(ReservedWords(), TZ_SOURCE_DIR "/data/tz-olm.rsv");
  if (dialect == DialectModern)
    AddReservedWordsFrom(ReservedWords(), TZ_SOURCE_DIR "/data/tz-olm-modern.rsv");
  SetRunDeclarations(true);
  EXPECT_TRUE(ListingRun(main, "OUT.LST"));
  SetRunDeclarations(false);
  return RunDeclarations().Kept();
}

void Check(const std::vector<DeclarationOccurrence>& found, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    int seen = 0;
    const DeclarationOccurrence* hit = nullptr;
    for (const DeclarationOccurrence& o : found)
      if (o.Line == c.Line && o.Name == c.Name && seen++ == c.Nth) hit = &o;
    SCOPED_TRACE(std::string(c.Name) + " on line " + std::to_string(c.Line));
    ASSERT_NE(hit, nullptr);
    const int32_t expected = c.Expected == Declares ? -c.Line : c.Expected;
    EXPECT_EQ(hit->Value, expected);
  }
}

// The example program, its include file (listed twice: in the program at lines 8 to 17 and in
// the unit at 82 to 91) and its unit (from line 74), in the classic dialect.
TEST(DeclarationResolver, ExamplesUsesFindTheirDeclarations) {
  const auto found = Resolve(TZ_SOURCE_DIR "/examples", "SHAPES.PAS", DialectClassic);
  Check(found, {
                   {1, "SHAPES", 0, Declares},   // the program's name
                   {20, "SHAPES", 0, Declares},  // the variable, not the program
                   {28, "SHAPES", 0, 20},        // with Shapes[Count] do
                   {31, "WIDTH", 0, 16},         // inside the with: the field of TShape
                   {58, "WIDTH", 0, 50},         // DrawRow's parameter
                   {71, "WIDTH", 0, 16},         // Shapes[I].Width
                   {70, "KIND", 0, 15},          // Shapes[I].Kind
                   {41, "KIND", 0, 15},          // S.Kind, S a parameter of type TShape
                   {99, "KIND", 0, 89},          // in the unit: its own copy of the include file
                   {99, "S", 0, 97},             // the implementation heading's parameter
                   {5, "CRT", 0, Declares},      // no source: the uses clause declares it
                   {79, "CRT", 0, Declares},
                   {5, "GEOMETRY", 0, 74},  // the unit's heading, listed later
                   {69, "AREA", 0, 93},     // the interface heading, listed later
                   {97, "AREA", 0, 93},     // the implementation's heading: the first declares
                   {100, "AREA", 0, 93},    // the result assigned
                   {42, "DESCRIBE", 0, 39},
                   {64, "SQUARE", 0, 13},  // an enumeration value
                   {87, "SQUARE", 0, Declares},
                   {20, "MAXSHAPES", 0, 10},
                   {25, "MAXSHAPES", 0, 10},
                   {84, "MAXSHAPES", 0, Declares},
                   {23, "TKIND", 0, 13},
                   {23, "K", 0, Declares},
                   {30, "K", 0, 23},
                   {27, "COUNT", 1, 21},
                   {67, "I", 0, 21},
                   {52, "J", 0, Declares},
                   {57, "J", 1, 52},
                   {59, "WRITELN", 0, Unresolved},  // of no listed unit
                   {21, "INTEGER", 0, Unresolved},
                   {100, "PI", 0, Unresolved},  // maybe Crt's, which is not listed
               });
}

// A modern-dialect program and the unit it uses, listed after it (from line 61): classes,
// methods, Self, properties, inheritance, nested routines, shadowing, overloads, with, a
// forward pointer type, a unit's name before a dot.
TEST(DeclarationResolver, ModernProjectUsesFindTheirDeclarations) {
  const auto found = Resolve(TZ_SOURCE_DIR "/tests/data/declarations", "ZOO.PAS", DialectModern);
  Check(found, {
                   {5, "ANIMALS", 0, 61},  // the unit's heading
                   {8, "TNODE", 0, 9},     // a pointer to a type declared after it
                   {11, "PNODE", 0, 8},
                   {15, "TANIMAL", 0, 71},      // a type of the unit's interface
                   {21, "COUNT", 0, Declares},  // Show's own Count
                   {24, "COUNT", 0, 21},        // in the nested routine: Show's, not the program's
                   {24, "N", 0, 22},
                   {25, "A", 0, 19},     // the enclosing routine's parameter
                   {25, "NAME", 0, 78},  // a property of the parameter's class
                   {28, "LEGS", 0, 79},
                   {28, "LINE", 0, 22},
                   {33, "RESULT", 0, 31},  // a function's result
                   {33, "X", 0, 31},
                   {36, "TWICE", 0, Declares},  // the second of two overloads
                   {45, "COUNT", 0, 16},        // the program's
                   {47, "NEXT", 0, 11},         // Head^.Next
                   {50, "VALUE", 0, 10},        // inside with Head^ do: a field of TNode
                   {50, "COUNT", 0, 16},        // and a name that is no field
                   {51, "NEXT", 0, 11},
                   {51, "HEAD", 0, 17},
                   {53, "TDOG", 0, 82},
                   {53, "CREATE", 0, Unresolved},  // a class of a unit listed later, before a dot
                   {55, "BARK", 0, 85},            // a method of the variable's class
                   {56, "SHOW", 0, 19},
                   {57, "TWICE", 0, Unresolved},  // overloaded: two candidates
                   {58, "DESCRIBE", 0, 88},       // Animals.Describe
                   {59, "FREE", 0, Unresolved},   // of the root class, not listed
                   {68, "X", 0, Declares},        // a record's fields
                   {73, "FNAME", 0, Declares},
                   {76, "CREATE", 0, Declares},
                   {78, "FNAME", 0, 73},           // a property's accessor
                   {82, "TANIMAL", 0, 71},         // the ancestor
                   {88, "DESCRIBE", 0, Declares},  // the interface heading declares
                   {95, "TANIMAL", 0, 71},
                   {95, "CREATE", 0, 76},  // the method's implementation: its declaration's
                   {95, "ANAME", 0, Declares},
                   {97, "FNAME", 0, 73},  // a field of the method's class
                   {97, "ANAME", 0, 95},
                   {98, "SELF", 0, 71},  // Self: the method's class
                   {98, "FLEGS", 0, 74},
                   {106, "SPEAK", 0, 84},  // TDog's own Speak, not TAnimal's
                   {108, "RESULT", 0, 106},
                   {115, "X", 0, 113},
                   {115, "LEGS", 0, 79},  // inherited from TAnimal
                   {117, "X", 0, 68},     // with Origin do: the field hides the local
                   {117, "Y", 0, 68},
                   {118, "SPEAK", 0, 84},  // the with has ended: TDog's method
                   {118, "X", 0, 113},     // and the local again
                   {121, "DESCRIBE", 0, 88},
                   {123, "SPEAK", 0, 77},  // A is a TAnimal
               });
}

// A type looked up in vain in one body is looked up again once a declaration has been read:
// before its record type is declared the field's line is given nothing (the run's end finds
// it), after it the line is given the field.
TEST(DeclarationResolver, ATypeDeclaredAfterABodyIsFoundInTheLaterBodies) {
  const auto found = Resolve(TZ_SOURCE_DIR "/tests/data/declarations", "LATER.PAS", DialectClassic);
  Check(found, {{7, "X", 0, 4}, {7, "F", 0, 11}, {15, "F", 0, 11}, {18, "F", 0, 11}});
  struct Given {
    int32_t Line;
    int32_t Expected;
  };
  for (const Given g : {Given{7, 0}, Given{15, 11}, Given{18, 11}}) {
    SCOPED_TRACE("F on line " + std::to_string(g.Line));
    const auto f = std::find_if(found.begin(), found.end(), [&](const DeclarationOccurrence& o) {
      return o.Line == g.Line && o.Name == "F";
    });
    ASSERT_NE(f, found.end());
    EXPECT_EQ(f->Given, g.Expected);
  }
}

// The shares the run reports count every identifier of program text once.
TEST(DeclarationResolver, CountsEveryOccurrenceOnce) {
  const auto found = Resolve(TZ_SOURCE_DIR "/examples", "SHAPES.PAS", DialectClassic);
  std::size_t resolved = 0;
  for (const DeclarationOccurrence& o : found) resolved += o.Value != 0 ? 1 : 0;
  EXPECT_EQ(RunDeclarations().Occurrences(), found.size());
  EXPECT_EQ(RunDeclarations().Resolved(), resolved);
  EXPECT_GT(resolved, found.size() / 2);
}

}  // namespace
