// A write that fails ends no program here: on POSIX a write past the file
// size limit (SIGXFSZ) or into a pipe whose reader has gone (SIGPIPE)
// would otherwise end the process at once, leaving a half-written file
// behind, a board without its record, a number spent without a trace. With
// the signals ignored the write fails with EFBIG or EPIPE, which the caller
// takes as any other failed write. Call once, at the start of main. On
// Windows neither signal exists: a failed write already returns its error.
#pragma once

namespace flashdesk {

void TakeFailedWritesAsErrors();

}  // namespace flashdesk
