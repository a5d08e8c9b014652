// Loading a shared library by its bare file name and looking up its exports:
// the platform part of the link binding. One implementation per platform
// (shared_library_posix.cpp, shared_library_win32.cpp), chosen by the build.
#pragma once

#include <string>

namespace flashdesk::detail {

// A loaded library; unloaded when destroyed.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Loads `bareName` from the program's own folder, else from its installed
  // tree's library folder (bin/../lib), else from the system's usual places,
  // never from the current folder. On failure the result is not loaded and
  // `detail` says why, in the system's words.
  static SharedLibrary Load(const std::string& bareName, std::string& detail);

  bool Loaded() const { return handle_ != nullptr; }
  // The address of the export `name`, or null.
  void* Find(const char* name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace flashdesk::detail
