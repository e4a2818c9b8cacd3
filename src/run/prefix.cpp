#include "run/prefix.h"

#include <algorithm>
#include <cstring>

#include "settings/session.h"
#include "text/strings.h"

namespace {

// Byte i (0 to 15) of the column held in lo and hi.
inline unsigned ColumnByte(uint64_t lo, uint64_t hi, std::size_t i) {
  return static_cast<unsigned>((i < 8 ? lo >> (8 * i) : hi >> (8 * (i - 8))) & 0xFF);
}
inline void SetColumnByte(uint64_t& lo, uint64_t& hi, std::size_t i, unsigned c) {
  uint64_t& w = i < 8 ? lo : hi;
  const unsigned shift = static_cast<unsigned>(8 * (i & 7));
  w = (w & ~(uint64_t{0xFF} << shift)) | (uint64_t{c} << shift);
}

}  // namespace

std::size_t PrefixBuilder::PutNumberColumn(char* d, int32_t lineNo) {
  uint64_t lo = NumberWords[0];
  uint64_t hi = NumberWords[1];
  bool done = false;
  if (NumberKnown && lineNo > 0 && lineNo - 1 == NumberOf) {
    // Counting up: the carry runs left through the nines, into a blank in front if need be.
    std::size_t i = NumberLength - 1;  // behind the last digit
    while (i > 0 && ColumnByte(lo, hi, i - 1) == '9') SetColumnByte(lo, hi, --i, '0');
    if (i > 0) {
      const unsigned c = ColumnByte(lo, hi, i - 1);
      SetColumnByte(lo, hi, i - 1, c == ' ' ? '1' : c + 1);
      done = true;
    }
  }
  if (!done) {
    ShortString<16> column;
    AppendLongWidth(column, lineNo, 6);
    column.Append(' ');
    char bytes[16] = {};
    std::memcpy(bytes, column.Data(), column.Length());
    std::memcpy(&lo, bytes, 8);
    std::memcpy(&hi, bytes + 8, 8);
    NumberLength = column.Length();
    NumberKnown = true;
  }
  NumberWords[0] = lo;
  NumberWords[1] = hi;
  NumberOf = lineNo;
  std::memcpy(d, &lo, 8);
  std::memcpy(d + 8, &hi, 8);
  return NumberLength;
}

const char* PrefixBuilder::StepsFor(char mark, int indent) {
  if (mark != Mark || indent != Indent) {
    const std::size_t step = static_cast<std::size_t>(indent) + 1;
    for (std::size_t i = 0; i < sizeof Pattern; ++i) Pattern[i] = i % step == 0 ? mark : ' ';
    Mark = mark;
    Indent = indent;
  }
  return Pattern;
}

void PrefixBuilder::Build(String255& prefix, int32_t lineNo, PrefixState state) {
  // Made in place: the number column (at most 16 bytes) and the nesting number (at most 7) fit
  // whole; only the indentation and the steps can reach the capacity, where they are cut.
  char* d = prefix.Data();
  std::size_t length = 0;
  if (Settings().LineNumbers) {
    length = PutNumberColumn(d, lineNo);
  }
  const int depth = state.Depth;
  if (Settings().IndentationNumbering) {
    // The nesting number in two columns, or three from 100 on.
    if (depth >= 0 && depth < 100) {
      const char digits[4] = {depth >= 10 ? static_cast<char>('0' + depth / 10) : ' ',
                              static_cast<char>('0' + depth % 10), ' ', ' '};
      std::memcpy(d + length, digits, 4);
      length += 4;
    } else {
      prefix.SetLength(length);
      AppendLongWidth(prefix, depth, 3);
      prefix.Append("  ");
      length = prefix.Length();
    }
  }
  if (state.InDeclarations) {
    const std::size_t blanks =
        std::min<std::size_t>(Settings().CodeIndentation, String255::Capacity - length);
    std::memset(d + length, ' ', blanks);
    length += blanks;
  }
  if (depth > 0) {
    // Every step is a mark and CodeIndentation blanks; what passes the capacity is cut.
    const char mark = Settings().ConnectBeginEnd ? '|' : ' ';
    const std::size_t steps = std::min(
        static_cast<std::size_t>(depth) * (Settings().CodeIndentation + 1u), String255::Capacity);
    const std::size_t n = std::min(steps, String255::Capacity - length);
    std::memcpy(d + length, StepsFor(mark, Settings().CodeIndentation), n);
    length += n;
  }
  prefix.SetLength(length);
}
