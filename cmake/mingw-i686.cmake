# Cross-building the 32-bit Windows deliverables with Debian's mingw-w64
# (g++-mingw-w64-i686). The posix thread model gives std::thread and
# std::mutex; the C and C++ runtimes and winpthread are linked statically, so
# framelink.dll and the programs need no mingw DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(FLASHDESK_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${FLASHDESK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${FLASHDESK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${FLASHDESK_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP ${FLASHDESK_MINGW_TRIPLET}-objdump)

set(CMAKE_FIND_ROOT_PATH /usr/${FLASHDESK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# --kill-at: a DLL exports its __stdcall functions by their plain names
# (GetPacket, not GetPacket@12), also those marked __declspec(dllexport).
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--kill-at")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release deliverables carry no symbol tables (framelink.dll: 165 KB instead of 466 KB).
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
set(CMAKE_SHARED_LINKER_FLAGS_RELEASE_INIT "-s")

# No CMAKE_CROSSCOMPILING_EMULATOR: a build step never starts Wine (which
# would make a Wine prefix in the user's home). The Windows programs run
# under Wine only in scripts/test-windows.sh, in a prefix of its own.
