// Owns one of the system's handles (a POSIX descriptor, a Windows HANDLE)
// and closes it when it goes. `Traits` says what the handle is: its type,
// the value that holds nothing, whether a value is held, and how it closes.
// Header only, so the link library can use it without linking anything.
#pragma once

namespace flashdesk {

template <typename Traits>
class OwnedHandle {
 public:
  using Value = typename Traits::Value;

  OwnedHandle() = default;
  explicit OwnedHandle(Value value) : value_(value) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(OwnedHandle&& other) noexcept : value_(other.Release()) {}
  OwnedHandle& operator=(OwnedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  Value Get() const { return value_; }
  bool Valid() const { return Traits::Valid(value_); }
  // Hands the handle over without closing it.
  Value Release() {
    const Value value = value_;
    value_ = Traits::None();
    return value;
  }
  // Closes the handle held, if any, and takes `value`.
  void Reset(Value value = Traits::None()) {
    if (Traits::Valid(value_)) Traits::Close(value_);
    value_ = value;
  }
  // Closes now and reports whether the close succeeded.
  bool Close() {
    const Value value = Release();
    return !Traits::Valid(value) || Traits::Close(value);
  }

 private:
  Value value_ = Traits::None();
};

}  // namespace flashdesk
