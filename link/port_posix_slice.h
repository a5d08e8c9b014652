// Short time slices for a thread that sends frames. Kept apart
// from port_posix.cpp because it is about the scheduler, not the port.
#pragma once

namespace framelink {

// Asks the system's fair scheduler to give the calling thread short time
// slices, so that the yield after each byte it sends gives up at most a
// short slice: on a machine whose cores are all busy, a yield would
// otherwise hand the core to a CPU-bound task for the whole of that task's
// default slice, a few milliseconds per byte. The thread's policy and
// priority stay as they are; a system that does not offer the request (a
// kernel before 6.12 takes it and changes nothing, another refuses it) is
// left as it is.
void AskForShortTimeSlices();

}  // namespace framelink
