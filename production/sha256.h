// SHA-256 of a byte string, for the production log's image fingerprint: the
// hash that `sha256sum` prints for the same bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace flashdesk {

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* bytes, size_t length);
  std::array<uint8_t, 32> Finish();

 private:
  void Compress(const uint8_t* block);

  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingLength_ = 0;
  uint64_t totalLength_ = 0;
};

// The hash as 64 lowercase hexadecimal digits.
std::string Sha256Hex(const uint8_t* bytes, size_t length);

}  // namespace flashdesk
