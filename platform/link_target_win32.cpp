#include "platform/link_target.h"

namespace flashdesk {

std::string FollowLinks(const std::string& path, int& /*error*/) { return path; }

}  // namespace flashdesk
