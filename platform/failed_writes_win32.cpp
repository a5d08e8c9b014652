/*
 * Does nothing, so callers need no platform check.
 */
#include "platform/failed_writes.h"

namespace flashdesk {

void TakeFailedWritesAsErrors() {}

}  // namespace flashdesk
