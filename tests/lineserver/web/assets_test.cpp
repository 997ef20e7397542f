#include "web/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace lineserver::web {
namespace {

std::string ReadPageFile(const std::string& name) {
  std::ifstream in(std::string(TELO_WEB_PAGE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PageFile {
  const char* name;
  const char* contentType;
};

// Every file of the page, byte for byte as in the source tree (UTF-8 and
// all), under its own name and the type a browser needs to use it.
TEST(WebAssetsTest, ServesEachFileOfThePageAsItIsOnDisk) {
  const std::vector<PageFile> files = {
      {"index.html", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"style.css", "text/css; charset=utf-8"},
      {"favicon.svg", "image/svg+xml"},
  };
  std::set<std::string_view> etags;
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    const Asset* asset = FindAsset(std::string("/") + file.name);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->contentType, file.contentType);
    EXPECT_EQ(asset->body, ReadPageFile(file.name));
    ASSERT_GE(asset->etag.size(), 3u);
    EXPECT_EQ(asset->etag.front(), '"');
    EXPECT_EQ(asset->etag.back(), '"');
    etags.insert(asset->etag);
  }
  // A browser keeps each file by its tag: two files must not share one.
  EXPECT_EQ(etags.size(), files.size());
}

TEST(WebAssetsTest, RootIsThePageAndQueryStringsAreIgnored) {
  const Asset* index = FindAsset("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(FindAsset("/"), index);
  EXPECT_EQ(FindAsset("/?reload=1"), index);
  EXPECT_EQ(FindAsset("/app.js?v=2"), FindAsset("/app.js"));
  EXPECT_NE(FindAsset("/app.js"), nullptr);
}

TEST(WebAssetsTest, OtherPathsFindNothing) {
  for (const char* path : {"", "index.html", "/index", "/INDEX.HTML", "/../index.html", "/page/index.html", "/app.js/",
                           "//app.js", "/api/lines", "/CMakeLists.txt", "/assets.cpp"}) {
    EXPECT_EQ(FindAsset(path), nullptr) << path;
  }
}

}  // namespace
}  // namespace lineserver::web
