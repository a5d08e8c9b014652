// The link binding's platform part on Windows: LoadLibraryExA restricted to
// the application's folder and the system's default folders (never the
// current one), and GetProcAddress.
#include <windows.h>

#include "client/shared_library.h"
#include "platform/program_path.h"
#include "platform/system_error.h"

namespace flashdesk::detail {
namespace {

HMODULE LoadFromSafePlaces(const std::string& bareName) {
  HMODULE module =
      LoadLibraryExA(bareName.c_str(), nullptr,
                     LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module || GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // A system without the restricted search flags: name the copy beside the
  // program by its full path, then the system folder.
  const std::string dir = ProgramDir();
  if (!dir.empty()) {
    module =
        LoadLibraryExA((dir + "\\" + bareName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module) return module;
  }
  char system[MAX_PATH + 1] = {};
  const UINT n = GetSystemDirectoryA(system, MAX_PATH);
  if (n == 0 || n > MAX_PATH) return nullptr;
  return LoadLibraryExA((std::string(system, n) + "\\" + bareName).c_str(), nullptr,
                        LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace

SharedLibrary::~SharedLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

SharedLibrary SharedLibrary::Load(const std::string& bareName, std::string& detail) {
  HMODULE module = LoadFromSafePlaces(bareName);
  if (!module) detail = SystemErrorText(LastSystemError());
  return SharedLibrary(reinterpret_cast<void*>(module));
}

void* SharedLibrary::Find(const char* name) const {
  if (!handle_) return nullptr;
  // FARPROC is a function pointer; the binding casts it back to the export's
  // own type (with its __stdcall convention) before calling.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace flashdesk::detail
