// The web page's text: what each byte becomes on the page, numbers, and the names of anchors,
// entries and files as the page's markup writes them. Inline: they run for every byte and link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cp437.h"

namespace html_page {

// --- text --------------------------------------------------------------------------------------

// What each byte becomes on the page, when it is not copied: an entity, a control byte's code
// page 437 picture, or (in text that is not UTF-8) the picture of a byte of 80h and above.
struct ByteForms {
  bool Special[2][256];  // [utf8][byte]: the byte is not copied as it is
  char Form[256][8];     // what a special byte becomes
  uint8_t Length[256];
  ByteForms() : Special(), Form(), Length() {
    for (int c = 0; c < 256; ++c) {
      std::string form;
      if (c == '&') {
        form = "&amp;";
      } else if (c == '<') {
        form = "&lt;";
      } else if (c == '>') {
        form = "&gt;";
      } else if (c == '"') {
        form = "&quot;";
      } else if (c == '\'') {
        form = "&#39;";
      } else if (c < 0x20 || c == 0x7F || c >= 0x80) {
        AppendUtf8(form, Cp437ToUnicode[c]);
      }
      Special[0][c] = !form.empty();
      Special[1][c] = !form.empty() && c < 0x80;
      std::memcpy(Form[c], form.data(), form.size());
      Length[c] = static_cast<uint8_t>(form.size());
    }
  }
};
inline const ByteForms Forms;

// The bytes as the page shows them: escaped, control bytes as their pictures, and bytes of 80h
// and above as they are (utf8) or as code page 437 shows them. The runs between the bytes that
// need more go out whole.
template <class Out>
inline void AppendText(Out& out, std::string_view s, bool utf8) {
  const bool* special = Forms.Special[utf8 ? 1 : 0];
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const auto* run = p;
#ifdef __SSE2__
    // Sixteen bytes at a time while none of them needs more than a copy.
    {
      const __m128i below = _mm_set1_epi8(0x20);
      const __m128i none = _mm_set1_epi8(-1);
      const __m128i high = utf8 ? _mm_setzero_si128() : _mm_set1_epi8(-1);
      while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed, the bytes of 80h and above are below 20h too: they count only without utf8.
        const __m128i control =
            _mm_and_si128(_mm_cmplt_epi8(v, below), _mm_or_si128(_mm_cmpgt_epi8(v, none), high));
        const __m128i marks =
            _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                                      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('"')))),
                         _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
        const int found = _mm_movemask_epi8(_mm_or_si128(control, marks));
        if (found != 0) {
          p += __builtin_ctz(static_cast<unsigned>(found));
          break;
        }
        p += 16;
      }
    }
#endif
    while (p < end && !special[*p]) ++p;
    if (p != run) out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    if (p == end) break;
    out.append(Forms.Form[*p], Forms.Length[*p]);
    ++p;
  }
}

// A literal's bytes, its length known here.
template <class Out, std::size_t N>
inline void Put(Out& out, const char (&text)[N]) {
  out.append(text, N - 1);
}

// True when no byte of s needs more than a copy, whatever the code page: the line's record tells
// the page's thread so, which then copies the line's text as it is.
inline bool IsPlainText(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
#ifdef __SSE2__
  const __m128i below = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed, the bytes of 80h and above are below 20h too.
    const __m128i marks =
        _mm_or_si128(_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('&')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('<'))),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8('"')))),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\'')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
                                  _mm_cmplt_epi8(v, below)));
    if (_mm_movemask_epi8(marks) != 0) return false;
  }
#endif
  for (; p < end; ++p)
    if (Forms.Special[0][*p]) return false;
  return true;
}

// The cross reference writes a number for every link: no formatted printing for each.
template <class Out>
inline void AppendNumber(Out& out, long n) {
  char digits[24];
  char* end = digits + sizeof digits;
  char* p = end;
  unsigned long v = n < 0 ? 0UL - static_cast<unsigned long>(n) : static_cast<unsigned long>(n);
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  if (n < 0) *--p = '-';
  out.append(p, static_cast<std::size_t>(end - p));
}

// A name as an anchor: letters, digits, '_' and '-' stay; every other byte is '.' and two
// hexadecimal digits, so that any name makes a valid id and fragment, and the two decode back.
inline void AppendAnchorName(std::string& out, std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '.';
      out += Hex[c >> 4];
      out += Hex[c & 15];
    }
  }
}

inline void DecodeAnchorName(std::string_view s, std::string& name) {
  name.resize(s.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '.' && i + 2 < s.size()) {
      auto hex = [](char h) { return h <= '9' ? h - '0' : h - 'A' + 10; };
      name[n++] = static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      name[n++] = s[i];
    }
  }
  name.resize(n);
}

// A file name as a relative address: every byte but the unreserved ones percent-encoded.
inline void AppendUrlName(std::string& out, std::string_view name) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += Hex[c >> 4];
      out += Hex[c & 15];
    }
  }
}

// The identifier's entry: its text in capitals, cut as the cross reference cuts names.
inline std::string EntryName(std::string_view text) {
  std::string name(text.substr(0, 64));
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// The anchor name of the identifier's entry (AppendAnchorName of its EntryName) in one pass.
template <class Out>
inline void AppendEntryAnchor(Out& out, std::string_view text) {
  static constexpr char Hex[] = "0123456789ABCDEF";
  text = text.substr(0, 64);
  char name[64 * 3];
  std::size_t n = 0;
  for (unsigned char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
      name[n++] = static_cast<char>(c);
    } else {
      name[n++] = '.';
      name[n++] = Hex[c >> 4];
      name[n++] = Hex[c & 15];
    }
  }
  out.append(name, n);
}

}  // namespace html_page
