// The Intel HEX check and import.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "image/hex_findings.h"
#include "image/program_image.h"
#include "session/window_ops.h"

namespace flashdesk {

// Result codes of the check and the import.
inline constexpr int16_t kHexAccepted = 1;
inline constexpr int16_t kHexEmpty = -1;
inline constexpr int16_t kHexBadChecksum = -3;
inline constexpr int16_t kHexBadLine = -4;
inline constexpr int16_t kHexNoEndRecord = -5;
inline constexpr int16_t kHexUnreadable = -6;

// Reads the file once up to its first end-of-file record and returns one of
// the codes above. A relative path is taken from the current folder, which
// neither the check nor the import changes (the window's Open command makes
// the program's own folder current before it imports).
int16_t CheckHexFile(const std::string& path);

// Checks the file and imports its data records that lie in program flash
// into `image`, in one pass; the whole image is erased (0xFF) but for what
// the file stores. A refused file shows "Hex File Error..." and leaves the
// image and extent exactly as they were; so does a file that vanishes or
// fails to read part way (result -6). Returns the check's result.
int16_t ImportHexFile(FlashImage& image, const std::string& path, WindowOps& window);

// The same, with what the pass found beside the result: where a refused
// file went wrong, and the data an accepted one holds outside program
// flash. The check fills in the extent an import would set.
int16_t CheckHexFile(const std::string& path, HexFindings& findings);
int16_t ImportHexFile(FlashImage& image, const std::string& path, WindowOps& window,
                      HexFindings& findings);

// The same check and import over a file's bytes held in memory: for tests
// and fuzzing.
int16_t CheckHexBytes(std::string_view bytes);
int16_t ImportHexBytes(FlashImage& image, std::string_view bytes, WindowOps& window);

}  // namespace flashdesk
