// The link binding's platform part on Windows: LoadLibraryExA restricted to
// the application's folder and the system's default folders (never the
// current one), and GetProcAddress.
#include <windows.h>

#include "client/library.h"
#include "common/program_path.h"

namespace flashdesk::detail {
namespace {

std::string LastError() {
  const DWORD code = GetLastError();
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "error " + std::to_string(code) : message;
}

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
  if (!module) detail = LastError();
  return SharedLibrary(reinterpret_cast<void*>(module));
}

void* SharedLibrary::Find(const char* name) const {
  if (!handle_) return nullptr;
  // FARPROC is a function pointer; the binding casts it back to the export's
  // own type (with its __stdcall convention) before calling.
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace flashdesk::detail
