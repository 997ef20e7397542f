// The web page's files, embedded in the program at build time: the line
// server serves them from memory, so the page works with no file beside the
// program and nothing from the network.
#pragma once

#include <string_view>

namespace lineserver::web {

struct Asset {
  std::string_view contentType;  // with "; charset=utf-8" for text
  std::string_view body;
  std::string_view etag;  // quoted, as the ETag header carries it
};

// The file served at a request's path: "/" is the page itself
// (index.html), "/app.js" a file of the page by its name. A query string
// ("?v=2") is ignored. Null for any other path, and for one that tries to
// walk out ("/../x"), which names no embedded file.
const Asset* FindAsset(std::string_view path);

}  // namespace lineserver::web
