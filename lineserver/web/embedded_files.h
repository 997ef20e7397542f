// The table that embed_assets.cmake generates, read by assets.cpp only.
#pragma once

#include <cstddef>
#include <string_view>

#include "web/assets.h"

namespace lineserver::web::detail {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  Asset asset;
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace lineserver::web::detail
