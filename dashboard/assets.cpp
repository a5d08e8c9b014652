/*
 * Finds an asset by linear search; "/" stands for "/index.html", and no match gives null.
 */
#include "dashboard/assets.h"

namespace flashdesk::dashboard {

const Asset* FindAsset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& asset : Assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace flashdesk::dashboard
