#include "web/assets.h"

#include "web/embedded_files.h"

namespace lineserver::web {

const Asset* FindAsset(std::string_view path) {
  path = path.substr(0, path.find_first_of("?#"));
  if (path == "/") path = "/index.html";
  for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i) {
    if (detail::kEmbeddedFiles[i].path == path) return &detail::kEmbeddedFiles[i].asset;
  }
  return nullptr;
}

}  // namespace lineserver::web
