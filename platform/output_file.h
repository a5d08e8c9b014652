// Writes a command's output file (the image of `image --output`, the HEX
// file of `read`) the way its path asks for:
// - a regular file, or a path where nothing is yet: the bytes go to a new
//   file beside it that then replaces it in one step, so a failed write
//   leaves the old file whole and no half-written one;
// - a symbolic link: the same at the file the link leads to (replaced in
//   that file's folder); the link stays a link;
// - a device node or a named pipe: written in place, as any program writing
//   there would; the node stays what it was.
#pragma once

#include <string>
#include <string_view>

namespace flashdesk {

struct OutputWrite {
  bool ok = false;
  // Where the bytes went, to follow "Wrote N bytes ": "to out.bin",
  // "to /data/img.bin (the target of the link out.bin)", "into the device
  // /dev/full (written in place)".
  std::string where;
  // Why the write failed: "/dev/full: No space left on device".
  std::string error;
};

OutputWrite WriteOutputFile(const std::string& path, std::string_view bytes);

// Whether `path` can take a command's output, asked before the work that
// makes it (reading a device): empty when it can, else why not, in the
// words WriteOutputFile would use ("/no/such/x.hex: No such file or
// directory"). A device or a named pipe is taken as it is; for a file, a
// new file is made beside it, as the write makes one, and removed again.
std::string OutputFileProblem(const std::string& path);

}  // namespace flashdesk
