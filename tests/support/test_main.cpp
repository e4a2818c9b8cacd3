// The main of every test program: the display the program's main would make, then the tests.
#include <gtest/gtest.h>

#include "screen/display.h"

int main(int argc, char** argv) {
  Display display;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
