// The main of every test program: the session and the display the program's main would make, then
// the tests.
#include <gtest/gtest.h>

#include "screen/display.h"
#include "settings/session.h"

int main(int argc, char** argv) {
  Session session;
  Display display;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
