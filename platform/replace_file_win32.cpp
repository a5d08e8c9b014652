#include <windows.h>

#include <algorithm>
#include <atomic>

#include "platform/replace_file.h"
#include "platform/unique_handle_win32.h"

namespace flashdesk {
namespace {

// Tries at a unique temporary name before giving up.
constexpr int kUniqueNameTries = 16;
// The most one WriteFile is asked to take.
constexpr size_t kWriteChunk = size_t{1} << 20;

UniqueHandle Create(const std::string& name, DWORD disposition) {
  return UniqueHandle(CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool NameTaken(DWORD error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

// The temporary is always a new file (CREATE_NEW), so nothing already at
// its name, a link included, is written through. A fixed name left by a
// crash is removed first (a link itself, never what it leads to); the
// caller holds a lock, so no other writer uses that name at the same time.
// A unique one is made only where nothing is.
UniqueHandle MakeTemporary(const std::string& target, const ReplaceOptions& options,
                           std::string& name, int& error) {
  if (!options.uniqueTemporary) {
    name = target + options.temporarySuffix;
    UniqueHandle file = Create(name, CREATE_NEW);
    if (!file.Valid() && NameTaken(GetLastError()) && DeleteFileA(name.c_str())) {
      file = Create(name, CREATE_NEW);
    }
    if (!file.Valid()) error = static_cast<int>(GetLastError());
    return file;
  }
  static std::atomic<unsigned> count{0};
  for (int attempt = 0; attempt < kUniqueNameTries; ++attempt) {
    name = target + options.temporarySuffix + std::to_string(GetCurrentProcessId()) + "." +
           std::to_string(count.fetch_add(1));
    UniqueHandle file = Create(name, CREATE_NEW);
    const DWORD failure = file.Valid() ? 0 : GetLastError();
    if (!NameTaken(failure)) {
      error = static_cast<int>(failure);
      return file;
    }
  }
  error = ERROR_FILE_EXISTS;
  return UniqueHandle();
}

bool WriteAll(HANDLE file, std::string_view bytes, int& error) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const auto chunk = static_cast<DWORD>(std::min(bytes.size(), kWriteChunk));
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) {
      error = static_cast<int>(GetLastError());
      return false;
    }
    if (written == 0) {
      error = ERROR_WRITE_FAULT;
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

// MoveFileEx with write-through returns only once the move is on disk,
// which also stands for flushing the folder.
ReplaceResult ReplaceFileContents(const std::string& target, std::string_view bytes,
                                  const ReplaceOptions& options) {
  ReplaceResult result;
  UniqueHandle file = MakeTemporary(target, options, result.temporary, result.error);
  if (!file.Valid()) return result;
  const auto fail = [&](ReplaceStep step, DWORD error) {
    result.failedStep = step;
    result.error = static_cast<int>(error);
    DeleteFileA(result.temporary.c_str());
    return result;
  };
  int error = 0;
  if (!WriteAll(file.Get(), bytes, error)) {
    file.Close();
    return fail(ReplaceStep::WriteTemporary, static_cast<DWORD>(error));
  }
  if ((options.durable && !FlushFileBuffers(file.Get())) || !file.Close()) {
    const DWORD failure = GetLastError();
    file.Close();
    return fail(ReplaceStep::WriteTemporary, failure);
  }
  DWORD flags = options.keepExisting ? 0 : MOVEFILE_REPLACE_EXISTING;
  if (options.durable) flags |= MOVEFILE_WRITE_THROUGH;
  if (!MoveFileExA(result.temporary.c_str(), target.c_str(), flags)) {
    const DWORD failure = GetLastError();
    const bool kept = options.keepExisting && NameTaken(failure);
    if (!kept) return fail(ReplaceStep::PutInPlace, failure);
    DeleteFileA(result.temporary.c_str());
  }
  result.ok = true;
  return result;
}

ReplaceResult CheckReplaceable(const std::string& target, const ReplaceOptions& options) {
  ReplaceResult result;
  UniqueHandle file = MakeTemporary(target, options, result.temporary, result.error);
  if (!file.Valid()) return result;
  file.Close();
  DeleteFileA(result.temporary.c_str());
  result.ok = true;
  return result;
}

}  // namespace flashdesk
