// The dashboard page's files, built into the program from dashboard/assets/:
// each with the path it is served at and its content type.
#pragma once

#include <string_view>
#include <vector>

namespace flashdesk::dashboard {

struct Asset {
  std::string_view path;  // "/dashboard.css"
  std::string_view contentType;
  std::string_view body;
};

const std::vector<Asset>& Assets();

// The asset served at exactly `path`, or none: the only way from a request
// to a file's contents.
const Asset* FindAsset(std::string_view path);

}  // namespace flashdesk::dashboard
