// ShortStr: the length-prefixed text of the host's formats, with a fixed
// capacity of 1 to 255 characters. Every assignment and append cuts to the
// capacity, so no text ever grows past the field it is stored in.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace util {

class ShortStr {
 public:
  explicit constexpr ShortStr(uint8_t capacity = 255) : cap_(capacity == 0 ? 1 : capacity) {}
  ShortStr(uint8_t capacity, std::string_view text) : ShortStr(capacity) { Assign(text); }

  // Assigning another ShortStr keeps this one's capacity and cuts, as the
  // host's language does when a longer string goes into a shorter field.
  ShortStr(const ShortStr&) = default;
  ShortStr& operator=(const ShortStr& other) {
    if (this != &other) Assign(other.View());
    return *this;
  }
  ShortStr& operator=(std::string_view text) {
    Assign(text);
    return *this;
  }

  void Assign(std::string_view text) {
    len_ = static_cast<uint8_t>(text.size() < cap_ ? text.size() : cap_);
    if (len_ > 0) std::memmove(chars_.data(), text.data(), len_);  // text may be a piece of this string
  }
  void Append(std::string_view text) {
    size_t room = cap_ - len_;
    size_t n = text.size() < room ? text.size() : room;
    if (n > 0) std::memmove(chars_.data() + len_, text.data(), n);
    len_ = static_cast<uint8_t>(len_ + n);
  }
  void Append(char c) { Append(std::string_view(&c, 1)); }
  void Clear() { len_ = 0; }
  // Cuts to n characters; a larger n changes nothing.
  void Truncate(size_t n) {
    if (n < len_) len_ = static_cast<uint8_t>(n);
  }

  uint8_t Length() const { return len_; }
  uint8_t Capacity() const { return cap_; }
  bool Empty() const { return len_ == 0; }
  // 0-based access to the characters held; callers stay below Length().
  uint8_t At(size_t i) const { return chars_[i]; }
  void Set(size_t i, uint8_t c) { chars_[i] = c; }
  std::string_view View() const { return {reinterpret_cast<const char*>(chars_.data()), len_}; }
  std::string Str() const { return std::string(View()); }
  // Characters from 1-based position `from` on (the host's Copy); empty when
  // `from` lies past the end.
  std::string_view From(size_t from) const {
    if (from < 1 || from > len_) return {};
    return View().substr(from - 1);
  }

  friend bool operator==(const ShortStr& a, const ShortStr& b) { return a.View() == b.View(); }
  friend bool operator==(const ShortStr& a, std::string_view b) { return a.View() == b; }

 private:
  uint8_t cap_;
  uint8_t len_ = 0;
  std::array<uint8_t, 255> chars_{};
};

}  // namespace util
