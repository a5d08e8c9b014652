// The byte-port seam under the framing: read one byte with the 5 ms
// time-out, write one byte, give up the time slice. The framing (frame.h) is
// written once against this interface; each platform backend (port.h) and the
// in-memory port of the tests (memory_port.h) implement it.
#pragma once

#include <cstdint>

namespace framelink {

// The longest wait of one ReadByte for a byte that has not yet arrived.
inline constexpr int kReadTimeoutMs = 5;

enum class ReadStatus {
  kByte,     // a byte came; it is in ReadResult::byte
  kTimeout,  // nothing arrived within kReadTimeoutMs
  kFailed,   // the system's read call failed (device gone, bad handle, ...)
};

struct ReadResult {
  ReadStatus status;
  uint8_t byte;  // meaningful only with ReadStatus::kByte
};

class BytePort {
 public:
  virtual ~BytePort() = default;

  // Returns a waiting byte at once; otherwise waits for the next byte for at
  // most kReadTimeoutMs and then reports kTimeout. kFailed only when the
  // system refused the read. Never blocks longer than kReadTimeoutMs (plus
  // scheduling noise) and never spins while waiting.
  virtual ReadResult ReadByte() = 0;

  // Writes exactly one byte. Returns true once the system has accepted it,
  // false when the write call failed. A byte that cannot go out at once is
  // waited for (without spinning) until the port takes it or fails.
  virtual bool WriteByte(uint8_t byte) = 0;

  // Gives up the rest of the thread's time slice (a zero-length sleep).
  virtual void Yield() = 0;
};

}  // namespace framelink
