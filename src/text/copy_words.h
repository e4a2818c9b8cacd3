// A copy of a short run of bytes in words that may overlap, for text that is read again at
// once: a library copy of a short length may store under a mask, and the next load of the text
// waits for such a store to land.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// n bytes from from to to (which do not overlap); no byte is read outside from[0, n) and none
// written outside to[0, n).
inline void CopyInWords(char* to, const char* from, std::size_t n) {
#ifdef __SSE2__
  if (n >= 16) {
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    if (i < n)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + n - 16),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + n - 16)));
    return;
  }
#endif
  if (n >= 8) {
    uint64_t word;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::memcpy(&word, from + i, 8);
      std::memcpy(to + i, &word, 8);
    }
    if (i < n) {
      std::memcpy(&word, from + n - 8, 8);
      std::memcpy(to + n - 8, &word, 8);
    }
  } else if (n >= 4) {
    uint32_t a, b;
    std::memcpy(&a, from, 4);
    std::memcpy(&b, from + n - 4, 4);
    std::memcpy(to, &a, 4);
    std::memcpy(to + n - 4, &b, 4);
  } else if (n > 0) {
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
}
