// Each attempt's own id, carried by its log line and its row in the plant
// database, so that a row sent twice is taken once: 128 random bits as a
// UUID (version 4), from the system's random source.
#pragma once

#include <string>

namespace flashdesk {

std::string NewAttemptId();

}  // namespace flashdesk
