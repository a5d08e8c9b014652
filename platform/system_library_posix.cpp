// System libraries bound at first use on POSIX systems: dlopen by soname and
// dlsym.
#include <dlfcn.h>

#include "platform/system_library.h"

namespace flashdesk {

SystemLibrary::~SystemLibrary() {
  if (handle_) dlclose(handle_);
}

SystemLibrary& SystemLibrary::operator=(SystemLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) dlclose(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SystemLibrary SystemLibrary::Open(const std::string& soname, std::string& problem) {
  // A name without a slash is looked for only in the system's places, never
  // in the current folder.
  void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = dlerror();
    problem = text ? text : "unknown error";
  }
  return SystemLibrary(handle);
}

void* SystemLibrary::Find(const char* name) const {
  return handle_ ? dlsym(handle_, name) : nullptr;
}

std::string BindFunctions(const SystemLibrary& library, const char* const* names, void** slots,
                          size_t count) {
  for (size_t i = 0; i < count; ++i) {
    slots[i] = library.Find(names[i]);
    if (!slots[i]) return names[i];
  }
  return "";
}

}  // namespace flashdesk
