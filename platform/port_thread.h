// The scheduling of a thread that drives one port; one implementation per
// platform.
#pragma once

namespace flashdesk {

// Asks that the calling thread, which is about to drive a port, run at the
// lowest real-time priority, where the system allows it (root, the
// CAP_SYS_NICE capability, or an rtprio limit of 1 or more). Its yield after
// each byte sent then gives the core only to other port threads, never to a
// busy program or a kernel worker, and it gets the core as soon as a byte or
// a time-out wakes it. It never spins: it sleeps in every wait, so it costs
// the machine no more than before. Where the system refuses, or the thread
// was given another policy or a lower priority on purpose (chrt, nice), it
// keeps its scheduling and nothing else changes. True when it was raised.
// On Windows the priority stays; the process asks once for the system
// timer's 1 ms period, so that the port threads' short waits last what they
// say rather than a whole default tick.
bool RaisePortThread();

}  // namespace flashdesk
