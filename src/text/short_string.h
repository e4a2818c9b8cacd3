// A length-counted string with its bytes inline: one length byte and room for N bytes.
// Assigning or appending more than fits keeps what fits and drops the rest, silently.
// Comparison is byte-wise on unsigned bytes; a string that is a prefix of another is smaller.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

template <std::size_t N>
class ShortString {
  static_assert(N >= 1 && N <= 255, "a short string holds 1 to 255 bytes");

 public:
  static constexpr std::size_t Capacity = N;

  ShortString() = default;
  explicit ShortString(std::string_view s) { Assign(s); }
  template <std::size_t M>
  explicit ShortString(const ShortString<M>& other) {
    Assign(other.View());
  }
  ShortString(const ShortString& other) : len_(other.len_) {
    std::memcpy(data_, other.data_, len_);
  }
  ShortString& operator=(const ShortString& other) {
    len_ = other.len_;
    std::memmove(data_, other.data_, len_);
    return *this;
  }
  ShortString& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  template <std::size_t M>
  ShortString& operator=(const ShortString<M>& other) {
    Assign(other.View());
    return *this;
  }

  // Replaces the contents; the source may overlap this string's own bytes.
  void Assign(std::string_view s) {
    std::size_t n = std::min(s.size(), N);
    if (n != 0) std::memmove(data_, s.data(), n);
    len_ = static_cast<uint8_t>(n);
  }
  void Append(std::string_view s) {
    std::size_t n = std::min(s.size(), N - len_);
    if (n != 0) std::memmove(data_ + len_, s.data(), n);
    len_ = static_cast<uint8_t>(len_ + n);
  }
  void Append(char c) {
    if (len_ < N) data_[len_++] = c;
  }
  // Appends n copies of c, as far as they fit.
  void AppendFill(char c, std::size_t n) {
    n = std::min(n, N - len_);
    std::memset(data_ + len_, c, n);
    len_ = static_cast<uint8_t>(len_ + n);
  }
  ShortString& operator+=(std::string_view s) {
    Append(s);
    return *this;
  }
  ShortString& operator+=(char c) {
    Append(c);
    return *this;
  }

  void Clear() { len_ = 0; }
  // Shortens (or, within the capacity, lengthens over whatever bytes are there) the string.
  void SetLength(std::size_t n) { len_ = static_cast<uint8_t>(std::min(n, N)); }

  std::size_t Length() const { return len_; }
  bool Empty() const { return len_ == 0; }
  const char* Data() const { return data_; }
  char* Data() { return data_; }
  std::string_view View() const { return std::string_view(data_, len_); }
  operator std::string_view() const { return View(); }  // NOLINT: reads as a text everywhere

  // Zero-based access; the caller keeps i below Length().
  char operator[](std::size_t i) const { return data_[i]; }
  char& operator[](std::size_t i) { return data_[i]; }

 private:
  uint8_t len_ = 0;
  char data_[N];
};

template <std::size_t N, std::size_t M>
bool operator==(const ShortString<N>& a, const ShortString<M>& b) {
  return a.View() == b.View();
}
template <std::size_t N>
bool operator==(const ShortString<N>& a, std::string_view b) {
  return a.View() == b;
}
template <std::size_t N, std::size_t M>
auto operator<=>(const ShortString<N>& a, const ShortString<M>& b) {
  return a.View() <=> b.View();
}
template <std::size_t N>
auto operator<=>(const ShortString<N>& a, std::string_view b) {
  return a.View() <=> b;
}

using String255 = ShortString<255>;
