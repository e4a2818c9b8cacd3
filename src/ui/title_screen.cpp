// The title screen: one fixed image of the whole screen, shown at once, until a key.
#include <array>
#include <cstdint>
#include <string_view>

#include "screen/screen.h"
#include "ui/basics.h"

static constexpr uint8_t White = 0x0F;
static constexpr uint8_t LightRed = 0x0C;
static constexpr uint8_t LightBlue = 0x09;
static constexpr uint8_t FullBlock = 0xDB;
static constexpr uint8_t UpperHalf = 0xDF;
static constexpr uint8_t LowerHalf = 0xDC;

using ScreenImage = std::array<uint8_t, ScreenBytes>;

static constexpr void Put(ScreenImage& image, int row, int col, uint8_t ch, uint8_t attr) {
  std::size_t at = static_cast<std::size_t>(((row - 1) * ScreenColumns + (col - 1)) * 2);
  image[at] = ch;
  image[at + 1] = attr;
}

static constexpr void PutText(ScreenImage& image, int row, int col, std::string_view text,
                              uint8_t attr) {
  for (char c : text) Put(image, row, col++, static_cast<uint8_t>(c), attr);
}

// A blue box of rows 8 to 15 and columns 15 to 64, with a red edge along its top and left,
// one row higher and one column further left, and the program's name and version inside.
static constexpr ScreenImage BuildTitleScreenImage() {
  ScreenImage image{};
  for (int row = 1; row <= ScreenRows; ++row)
    for (int col = 1; col <= ScreenColumns; ++col) Put(image, row, col, ' ', White);

  for (int col = 14; col <= 63; ++col) Put(image, 7, col, FullBlock, LightRed);
  for (int row = 8; row <= 14; ++row) Put(image, row, 14, FullBlock, LightRed);
  Put(image, 15, 14, UpperHalf, LightRed);

  for (int row = 8; row <= 15; ++row) {
    Put(image, row, 15, FullBlock, LightBlue);
    Put(image, row, 64, FullBlock, LightBlue);
  }
  for (int col = 16; col <= 63; ++col) {
    Put(image, 8, col, UpperHalf, LightBlue);
    Put(image, 15, col, LowerHalf, LightBlue);
  }

  PutText(image, 10, 22, "TZ-OLM", LightRed);
  PutText(image, 10, 32, "A Pascal Cross Referencer", White);
  PutText(image, 14, 25, "Version 2.1   August 24, 1990", White);
  PutText(image, 23, 29, "Press Any Key To Continue...", White);
  return image;
}

static constexpr ScreenImage TitleScreenImage = BuildTitleScreenImage();

void ShowTitleScreen() {
  ScreenRestore(1, 1, ScreenRows, ScreenColumns, TitleScreenImage.data());
  PlaceCursor(23, 57);
  ReadKeyCode();
}
