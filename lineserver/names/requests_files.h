#pragma once

// What the names' request handler's two files share: the files' titles as
// answers name them, and reading a file that may not be there yet.
// Internal to the names library.

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "names/requests.h"

namespace telo::names::detail {

inline const char* Title(NamesFileKind kind) {
  switch (kind) {
    case NamesFileKind::kAlias:
      return "alias file";
    case NamesFileKind::kBlacklist:
      return "blacklist file";
    case NamesFileKind::kWhitelist:
      return "whitelist file";
  }
  return "file";
}

// The file at `path`; empty when it is not there (the first change makes
// it). NamesFileError when it cannot be read, or is a folder or a device
// (which reading would take for an empty file).
template <typename File>
File LoadOrEmpty(const std::filesystem::path& path, std::vector<ParseIssue>* issues) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return File();
  if (!ec && status.type() != std::filesystem::file_type::regular)
    throw NamesFileError(std::string(reinterpret_cast<const char*>(path.u8string().c_str())) + ": not a file");
  return File::Load(path, issues);
}

}  // namespace telo::names::detail
