// Checks framelink.dll as the system's loader sees it: each of the six
// exports is found by its plain name and by its ordinal (3 to 8) at the same
// address, no other ordinal from 1 to 16 is exported, decorated __stdcall
// names are absent, each function removes its own arguments from the stack
// (the calling convention of the Windows API), and the entry routine lets
// the library load and unload. Prints one line per check; exits 1 when any
// check fails.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Export {
  WORD ordinal;
  const char* name;
  const char* decorated;
  int argumentWords;
};

// clang-format off
constexpr Export kExports[] = {
    {3, "GetPacket", "GetPacket@12", 3},
    {4, "SendPacket", "SendPacket@12", 3},
    {5, "SendGetPacket", "SendGetPacket@20", 5},
    {6, "OpenTavix", "OpenTavix@12", 3},
    {7, "CloseTavix", "CloseTavix@4", 1},
    {8, "SyncTavix", "SyncTavix@8", 2},
};
// clang-format on
constexpr WORD kHighestOrdinalProbed = 16;

int failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  if (!ok) {
    ++failures;
  }
}

FARPROC ByOrdinal(HMODULE library, WORD ordinal) {
  return GetProcAddress(library, MAKEINTRESOURCEA(ordinal));
}

// Pushes the words (last first), calls fn and returns how many bytes of
// them were still on the stack afterwards: 0 when fn removed its arguments
// itself, as __stdcall does.
uint32_t BytesLeftOnStack(FARPROC fn, const std::vector<uint32_t>& words) {
  uint32_t left = 0;
  const uint32_t* last = words.data() + words.size() - 1;
  uint32_t count = static_cast<uint32_t>(words.size());
  asm volatile(
      "movl %%esp, %%esi\n\t"
      "1:\n\t"
      "pushl (%%edi)\n\t"
      "subl $4, %%edi\n\t"
      "decl %%ecx\n\t"
      "jnz 1b\n\t"
      "call *%%ebx\n\t"
      "movl %%esi, %%eax\n\t"
      "subl %%esp, %%eax\n\t"
      "movl %%esi, %%esp\n\t"
      : "=a"(left), "+D"(last), "+c"(count)
      : "b"(fn)
      : "edx", "esi", "memory", "cc");
  return left;
}

// Arguments that make each function return at once without touching a
// port: handle 0 is no port, a null name opens nothing, 0 attempts send
// nothing. SyncTavix still stores into its byte, so it gets a real one.
std::vector<uint32_t> HarmlessArguments(const Export& e, uint8_t* byte) {
  std::vector<uint32_t> words(static_cast<size_t>(e.argumentWords), 0);
  if (std::string(e.name) == "SyncTavix") {
    words[1] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(byte));
  }
  return words;
}

void CheckExport(HMODULE library, const Export& e) {
  const FARPROC byName = GetProcAddress(library, e.name);
  const FARPROC byOrdinal = ByOrdinal(library, e.ordinal);
  Check(byName != nullptr, std::string(e.name) + " found by name");
  Check(byOrdinal != nullptr && byOrdinal == byName,
        std::string(e.name) + " found at ordinal " + std::to_string(e.ordinal));
  Check(GetProcAddress(library, e.decorated) == nullptr,
        std::string("no decorated export ") + e.decorated);
  if (byName == nullptr) {
    return;
  }
  uint8_t byte = 0;
  const uint32_t left = BytesLeftOnStack(byName, HarmlessArguments(e, &byte));
  Check(left == 0, std::string(e.name) + " removes its " + std::to_string(e.argumentWords * 4) +
                       " bytes of arguments (left " + std::to_string(left) + ")");
}

void CheckNoOtherOrdinals(HMODULE library) {
  for (WORD ordinal = 1; ordinal <= kHighestOrdinalProbed; ++ordinal) {
    bool expected = false;
    for (const Export& e : kExports) {
      expected = expected || e.ordinal == ordinal;
    }
    if (!expected) {
      Check(ByOrdinal(library, ordinal) == nullptr,
            "nothing exported at ordinal " + std::to_string(ordinal));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const char* libraryName = argc > 1 ? argv[1] : "framelink.dll";
  HMODULE library = LoadLibraryA(libraryName);
  Check(library != nullptr, std::string("LoadLibrary ") + libraryName);
  if (library == nullptr) {
    return 1;
  }
  for (const Export& e : kExports) {
    CheckExport(library, e);
  }
  CheckNoOtherOrdinals(library);
  Check(FreeLibrary(library) != 0, "FreeLibrary");
  // A second load runs the entry routine again from the start.
  library = LoadLibraryA(libraryName);
  Check(library != nullptr && FreeLibrary(library) != 0, "loads and unloads a second time");
  std::printf("%s\n", failures == 0 ? "all export checks passed" : "export checks FAILED");
  return failures == 0 ? 0 : 1;
}
