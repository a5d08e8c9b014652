// The link seam: the six functions of framelink as a small interface. The
// real one binds the library lazily (BoundLink); tests use a scripted fake;
// decorators on forwarding_link.h wrap either (trace, settle, watch, gate).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace flashdesk {

class Link {
 public:
  virtual ~Link() = default;
  virtual int32_t OpenTavix(const char* portName, int32_t bitRate, int32_t unused) = 0;
  virtual int32_t CloseTavix(int32_t handle) = 0;
  virtual int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) = 0;
  virtual int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) = 0;
  virtual int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength,
                                int32_t maximum, int32_t attempts) = 0;
  virtual int32_t SyncTavix(int32_t handle, uint8_t* byte) = 0;
};

// The library's bare file name on this platform: on Linux its soname, which
// the build and an installed system both provide.
#ifdef _WIN32
inline constexpr const char* kLinkLibraryName = "framelink.dll";
#else
inline constexpr const char* kLinkLibraryName = "libframelink.so.1";
#endif

// Binds framelink by its bare name: nothing at construction; the first call
// of any function loads the library (the program's own folder first, then the
// system's usual places, never the current folder), the first call of each
// function looks it up by its export name and keeps the address, and the
// library stays loaded. A missing library or export throws CoreError naming
// what is missing. Safe to call from several threads at once.
class BoundLink final : public Link {
 public:
  // `libraryName` is the bare file name to load; tests pass another name to
  // show a missing library.
  explicit BoundLink(std::string libraryName = kLinkLibraryName);
  ~BoundLink() override;
  BoundLink(const BoundLink&) = delete;
  BoundLink& operator=(const BoundLink&) = delete;

  int32_t OpenTavix(const char* portName, int32_t bitRate, int32_t unused) override;
  int32_t CloseTavix(int32_t handle) override;
  int32_t SendPacket(int32_t handle, uint8_t* payload, int32_t length) override;
  int32_t GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) override;
  int32_t SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength, int32_t maximum,
                        int32_t attempts) override;
  int32_t SyncTavix(int32_t handle, uint8_t* byte) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace flashdesk
