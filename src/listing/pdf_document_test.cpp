#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "listing/pdf_internal.h"

namespace {

using pdf_internal::FirstFree;
using Row = std::array<unsigned char, 8>;

Row RowOf(int type, uint64_t field, unsigned index) {
  Row r{static_cast<unsigned char>(type)};
  for (int i = 0; i < 5; ++i) r[1 + i] = static_cast<unsigned char>(field >> (32 - 8 * i));
  r[6] = static_cast<unsigned char>(index >> 8);
  r[7] = static_cast<unsigned char>(index);
  return r;
}

// The rows as a reader gets them: the zlib stream inflated (its check read), then each row's
// PNG filter undone (None or Up, the two the stream uses).
std::vector<Row> ReadRows(const std::string& packed, std::size_t count) {
  std::vector<unsigned char> raw(count * 9 + 1);
  uLongf size = raw.size();
  EXPECT_EQ(uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(packed.data()),
                       packed.size()),
            Z_OK);
  EXPECT_EQ(size, count * 9);
  std::vector<Row> rows;
  Row before{};
  for (std::size_t at = 0; at + 9 <= size; at += 9) {
    EXPECT_TRUE(raw[at] == 0 || raw[at] == 2) << "row " << rows.size();
    Row r;
    for (int i = 0; i < 8; ++i)
      r[i] = static_cast<unsigned char>(raw[at + 1 + i] + (raw[at] == 2 ? before[i] : 0));
    rows.push_back(r);
    before = r;
  }
  return rows;
}

// The objects below FirstFree are noted last and those from it on as they come, with numbers
// left out between them; the stream reads back as one table in the order of the numbers, the
// numbers not noted free. Enough rows for the later part to be packed in several pieces.
TEST(PdfXrefStream, RowsReadBackInTheOrderOfTheNumbers) {
  const uint32_t size = 40000;
  std::vector<Row> expected(size, RowOf(0, 0, 65535));
  pdf_internal::XrefStream xref;
  for (int round = 0; round < 2; ++round) {  // the same after a reset
    xref.Reset();
    xref.InFile(FirstFree + 1, 0);  // taken back by the reset
    xref.Reset();
    for (uint32_t n = FirstFree; n < size; ++n) {
      if (n % 7 == 3) continue;  // a free one
      if (n % 5 == 0) {
        expected[n] = RowOf(1, 1000003ull * n, 0);
        xref.InFile(n, 1000003ull * n);
      } else {
        expected[n] = RowOf(2, n / 5, n % 5);
        xref.InStream(n, n / 5, n % 5);
      }
    }
    for (int n = FirstFree - 1; n >= 1; n -= 2) {
      expected[n] = RowOf(1, (uint64_t{1} << 39) + n, 0);  // the field's five bytes all read
      xref.InFile(n, (uint64_t{1} << 39) + n);
    }
    const std::vector<Row> rows = ReadRows(xref.Finish(size), size);
    ASSERT_EQ(rows.size(), size);
    for (uint32_t n = 0; n < size; ++n) ASSERT_EQ(rows[n], expected[n]) << "object " << n;
  }
}

// The places of the listed lines across the blocks they are kept in.
TEST(PdfLinePlaces, PlacesAcrossBlocks) {
  pdf_internal::LinePlaceTable places;
  EXPECT_TRUE(places.empty());
  const std::size_t lines = 3 * 65536 + 17;
  for (std::size_t n = 0; n < lines; n += 3) {
    places.resize(n, places.empty() ? pdf_internal::RowPlace{} : places.back());
    places.push_back({static_cast<uint32_t>(n), static_cast<uint32_t>(n % 66 + 1)});
  }
  ASSERT_EQ(places.size(), lines - lines % 3 + 1);
  for (std::size_t n = 0; n < places.size(); ++n) {
    const std::size_t listed = n - n % 3;  // a line not listed stands for the one before it
    ASSERT_EQ(places[n].Page, listed) << n;
    ASSERT_EQ(places[n].Row, listed % 66 + 1) << n;
  }
}

}  // namespace
