// The link binding's platform part on POSIX systems: dlopen and dlsym.
#include <dlfcn.h>

#include <filesystem>

#include "client/library.h"
#include "platform/program_path.h"

namespace flashdesk::detail {
namespace {

std::string LastError() {
  const char* text = dlerror();
  return text ? text : "unknown error";
}

}  // namespace

SharedLibrary::~SharedLibrary() {
  if (handle_) dlclose(handle_);
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary SharedLibrary::Load(const std::string& bareName, std::string& detail) {
  // A copy beside the program wins. When it is there but does not load, that
  // is the answer: silently taking another copy from elsewhere would hide it.
  const std::string dir = ProgramDir();
  if (!dir.empty()) {
    const std::filesystem::path beside = std::filesystem::path(dir) / bareName;
    std::error_code error;
    if (std::filesystem::exists(beside, error)) {
      void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) detail = LastError();
      return SharedLibrary(handle);
    }
  }
  // A name without a slash is looked for only in the system's places (the
  // library path, the cache, the standard folders), not the current folder.
  void* handle = dlopen(bareName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) detail = LastError();
  return SharedLibrary(handle);
}

void* SharedLibrary::Find(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace flashdesk::detail
