// Puts new contents in place of a file in one step: the bytes go to a
// temporary file beside it, which then takes the file's name, so a reader,
// or a crash at any moment, finds the old file or the new one and never a
// part; a failure at any step leaves the old file whole and removes the
// temporary. Durably (the default) the temporary is flushed to disk before
// the rename and the folder after it (on Windows: FlushFileBuffers and a
// write-through MoveFileEx), so the new contents survive a power loss once
// the call returns. The tool's output files do not wait for the disk.
//
// The target is replaced as named: a caller that keeps a symbolic link
// passes the file it leads to. An existing file's permissions are kept, and
// on POSIX its group where the user may give it.
#pragma once

#include <string>
#include <string_view>

namespace flashdesk {

enum class ReplaceStep {
  MakeTemporary,   // the temporary file could not be made
  WriteTemporary,  // nor filled, flushed and closed
  PutInPlace,      // the rename failed; the old file is as it was
  FlushFolder,     // the new file is in place, but its name may not be on disk yet
};

struct ReplaceOptions {
  // Wait until the new contents and their name are on disk.
  bool durable = true;
  // Never replace a file that is there, also one another program makes at
  // the same moment: the call then succeeds and leaves that file.
  bool keepExisting = false;
  // The temporary is TARGET + this suffix, always made as a new file and
  // never opened through a link. A fixed name is made anew over a stale one
  // (left by a crash), for a caller that holds a lock against other
  // writers; a unique one adds the process and a count and is made only
  // where nothing is.
  std::string temporarySuffix = ".tmp";
  bool uniqueTemporary = false;
  // POSIX permissions of a new file, before the umask.
  unsigned newFileMode = 0666;
};

struct ReplaceResult {
  bool ok = false;
  // When not ok: the step that failed and the system's error code.
  ReplaceStep failedStep = ReplaceStep::MakeTemporary;
  int error = 0;
  // The temporary's name (removed again on every path).
  std::string temporary;
};

ReplaceResult ReplaceFileContents(const std::string& target, std::string_view bytes,
                                  const ReplaceOptions& options = {});

// Whether the temporary of a replace can be made beside `target`: made
// and removed again. Not ok, with the error, when it cannot (failedStep
// MakeTemporary).
ReplaceResult CheckReplaceable(const std::string& target, const ReplaceOptions& options = {});

}  // namespace flashdesk
