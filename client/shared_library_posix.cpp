// The link binding's platform part on POSIX systems: dlopen and dlsym.
#include <dlfcn.h>

#include <filesystem>

#include "client/shared_library.h"
#include "platform/program_path.h"

// The installed library's folder as seen from the programs' folder; the
// build sets it from the install layout.
#ifndef FLASHDESK_INSTALLED_LIB_FROM_BIN
#define FLASHDESK_INSTALLED_LIB_FROM_BIN "../lib"
#endif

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
  // The program's own copy wins: beside it (the build, a portable copy), else
  // in the library folder of the tree it was installed in (bin/../lib). When
  // one is there but does not load, that is the answer: silently taking
  // another copy from elsewhere would hide it.
  const std::string dir = ProgramDir();
  if (!dir.empty()) {
    const std::filesystem::path programDir(dir);
    for (const std::filesystem::path& own :
         {programDir / bareName,
          (programDir / FLASHDESK_INSTALLED_LIB_FROM_BIN / bareName).lexically_normal()}) {
      std::error_code error;
      if (!std::filesystem::exists(own, error)) continue;
      void* handle = dlopen(own.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!handle) detail = LastError();
      return SharedLibrary(handle);
    }
  }
  // A name without a slash is looked for only in the system's places (the
  // library path, the loader's cache, where the Debian package puts it, and
  // the standard folders), not the current folder.
  void* handle = dlopen(bareName.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) detail = LastError();
  return SharedLibrary(handle);
}

void* SharedLibrary::Find(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

}  // namespace flashdesk::detail
