// A system library bound when a program first needs it rather than linked,
// so that a run which never uses it does not pay for loading it at start:
// the plant database's driver manager and the port listing on Linux. The
// library is found by its soname in the system's places only.
#pragma once

#include <cstddef>
#include <string>

namespace flashdesk {

// An opened library; closed when destroyed.
class SystemLibrary {
 public:
  SystemLibrary() = default;
  ~SystemLibrary();
  SystemLibrary(SystemLibrary&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  SystemLibrary& operator=(SystemLibrary&& other) noexcept;
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;

  // Opens the library `soname` ("libodbc.so.2") from the library path, the
  // loader's cache and the standard folders. On failure the result is not
  // open and `problem` holds the loader's reason.
  static SystemLibrary Open(const std::string& soname, std::string& problem);

  bool IsOpen() const { return handle_ != nullptr; }
  // The address of the function `name`, or null.
  void* Find(const char* name) const;

 private:
  explicit SystemLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

// Binds each of `names` to its slot in `slots` (as many as names) from
// `library`: empty when all were found, else the first missing name.
std::string BindFunctions(const SystemLibrary& library, const char* const* names, void** slots,
                          size_t count);

}  // namespace flashdesk
