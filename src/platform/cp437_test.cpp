/*
 * Checks the code page 437 tables in both directions against hand-picked codes, and the ASCII or
 * line-drawing fallback for terminals without UTF-8.
 */
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437Test, FrameAndBlockCharactersMapToTheirUnicodeForms) {
  struct Case {
    uint8_t code;
    char32_t unicode;
  } cases[] = {{0xC9, U'╔'}, {0xCD, U'═'}, {0xBB, U'╗'}, {0xBA, U'║'}, {0xC8, U'╚'}, {0xBC, U'╝'},
               {0xDA, U'┌'}, {0xC4, U'─'}, {0xB3, U'│'}, {0xDB, U'█'}, {0xDC, U'▄'}, {0xDF, U'▀'},
               {0xB0, U'░'}, {0xB2, U'▓'}, {0xFA, U'·'}, {0xF9, U'∙'}, {0x1A, U'→'}, {0x18, U'↑'},
               {0x82, U'é'}, {0xE1, U'ß'}, {'A', U'A'},  {0x00, U' '}};
  // The cast makes a failure print the code as a number; a uint8_t would be streamed as a raw
  // character.
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode[c.code], c.unicode) << int(c.code);
}

// Every code above 7Fh has its own character, so that typed characters find their way back.
TEST(Cp437Test, TypedCharactersMapBackToTheirCodes) {
  // Code 0 could not make the round trip: it shows as a blank, and that blank has to map back to
  // 20h.
  for (int code = 0x20; code < 256; ++code) {
    if (code == 0x7F) continue;
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode[code]), code) << code;
  }
  EXPECT_EQ(UnicodeToCp437(U'€'), -1);
}

TEST(Cp437Test, WithoutUtf8FramesUseLineDrawingAndLettersLoseAccents) {
  struct Case {
    uint8_t code;
    char ch;
    bool acs;
  } cases[] = {{0xC9, 'l', true},  {0xBB, 'k', true},  {0xC8, 'm', true}, {0xBC, 'j', true},
               {0xCD, 'q', true},  {0xBA, 'x', true},  {0xDB, '0', true}, {0xB1, 'a', true},
               {0x82, 'e', false}, {0x9A, 'U', false}, {'z', 'z', false}, {0x00, ' ', false}};
  for (const Case& c : cases) {
    Cp437Fallback f = Cp437ToAscii(c.code);
    EXPECT_EQ(f.Ch, c.ch) << int(c.code);
    // Ch alone is ambiguous: DBh gives '0' with Acs set, which draws a block, not the digit.
    EXPECT_EQ(f.Acs, c.acs) << int(c.code);
  }
}

}  // namespace
