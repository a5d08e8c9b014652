// BoundLink: the six functions of framelink, bound at their first call.
// The library is loaded under a lock at the first call of any function; each
// function's address is looked up once and then read without the lock.
#include <array>
#include <atomic>
#include <mutex>

#include "client/link.h"
#include "client/shared_library.h"
#include "link/framelink.h"
#include "platform/core_error.h"

namespace flashdesk {
namespace {

using OpenTavixFn = int32_t(FRAMELINK_CALL*)(const char*, int32_t, int32_t);
using CloseTavixFn = int32_t(FRAMELINK_CALL*)(int32_t);
using SendPacketFn = int32_t(FRAMELINK_CALL*)(int32_t, uint8_t*, int32_t);
using GetPacketFn = int32_t(FRAMELINK_CALL*)(int32_t, uint8_t*, int32_t);
using SendGetPacketFn = int32_t(FRAMELINK_CALL*)(int32_t, uint8_t*, int32_t, int32_t, int32_t);
using SyncTavixFn = int32_t(FRAMELINK_CALL*)(int32_t, uint8_t*);

// The order must match kExportNames, since one value indexes both the names and the cached
// addresses; kExportCount stays last so that it sizes both arrays.
enum Export : size_t { kOpen, kClose, kSend, kGet, kSendGet, kSync, kExportCount };

constexpr std::array<const char*, kExportCount> kExportNames = {
    "OpenTavix", "CloseTavix", "SendPacket", "GetPacket", "SendGetPacket", "SyncTavix"};

}  // namespace

struct BoundLink::Impl {
  std::string libraryName;
  std::mutex mutex;
  detail::SharedLibrary library;  // guarded by mutex
  // A null entry has not been looked up yet. Once set, an entry never changes, because library is
  // reassigned only while nothing is loaded.
  std::array<std::atomic<void*>, kExportCount> addresses{};

  void* Resolve(Export which) {
    // The acquire pairs with the release store below, so a thread that sees an address also sees
    // the library load that produced it.
    if (void* address = addresses[which].load(std::memory_order_acquire)) return address;
    std::lock_guard<std::mutex> lock(mutex);
    // Another thread may have resolved the same export while this one waited for the lock. Relaxed
    // is enough here, as the mutex already orders the two.
    if (void* address = addresses[which].load(std::memory_order_relaxed)) return address;
    if (!library.Loaded()) {
      std::string reason;
      library = detail::SharedLibrary::Load(libraryName, reason);
      // A failed load leaves library unloaded and the entry null, so the next call of any function
      // tries the load again.
      if (!library.Loaded()) {
        throw CoreError("Cannot load the link library " + libraryName + " (" + reason + ")");
      }
    }
    void* address = library.Find(kExportNames[which]);
    // The library stays loaded here, so the exports it does have keep working; only a call of the
    // absent one throws.
    if (!address) {
      throw CoreError("The link library " + libraryName + " has no export " + kExportNames[which]);
    }
    addresses[which].store(address, std::memory_order_release);
    return address;
  }

  template <typename Fn>
  Fn Get(Export which) {
    // The cast is unchecked: Fn has to be the alias that matches the export, in signature and
    // calling convention.
    return reinterpret_cast<Fn>(Resolve(which));
  }
};

BoundLink::BoundLink(std::string libraryName) : impl_(std::make_unique<Impl>()) {
  impl_->libraryName = std::move(libraryName);
}

// Defined here because destroying impl_ needs Impl to be a complete type.
BoundLink::~BoundLink() = default;

int32_t BoundLink::OpenTavix(const char* portName, int32_t bitRate, int32_t unused) {
  return impl_->Get<OpenTavixFn>(kOpen)(portName, bitRate, unused);
}

int32_t BoundLink::CloseTavix(int32_t handle) { return impl_->Get<CloseTavixFn>(kClose)(handle); }

int32_t BoundLink::SendPacket(int32_t handle, uint8_t* payload, int32_t length) {
  return impl_->Get<SendPacketFn>(kSend)(handle, payload, length);
}

int32_t BoundLink::GetPacket(int32_t handle, uint8_t* buffer, int32_t maximum) {
  return impl_->Get<GetPacketFn>(kGet)(handle, buffer, maximum);
}

int32_t BoundLink::SendGetPacket(int32_t handle, uint8_t* buffer, int32_t requestLength,
                                 int32_t maximum, int32_t attempts) {
  return impl_->Get<SendGetPacketFn>(kSendGet)(handle, buffer, requestLength, maximum, attempts);
}

int32_t BoundLink::SyncTavix(int32_t handle, uint8_t* byte) {
  return impl_->Get<SyncTavixFn>(kSync)(handle, byte);
}

}  // namespace flashdesk
