#include "program/names_host.h"

#include <stdexcept>

namespace telo::lineserver {

NamesConfig ConfigureNames(const Options& options, const std::optional<HistoryConfig>& history) {
  NamesConfig config;
  const std::filesystem::path folder = history ? history->path.parent_path() : std::filesystem::path();
  auto choose = [&](const std::optional<std::string>& given, const char* name) -> std::optional<std::filesystem::path> {
    if (given) return std::filesystem::u8path(*given);
    if (!history) return std::nullopt;
    return folder / name;
  };
  config.alias = choose(options.alias, "ncidd.alias");
  config.blacklist = choose(options.blacklist, "ncidd.blacklist");
  config.whitelist = choose(options.whitelist, "ncidd.whitelist");
  return config;
}

template <typename File>
File LoadNamesFile(const std::filesystem::path& path, const char* what, EventLog* log) {
  const std::string name = PathName(path);
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) {
    if (log != nullptr) log->Write(std::string(what) + " " + name + ": not there, none");
    return File();
  }
  std::vector<names::ParseIssue> issues;
  File file;
  try {
    file = File::Load(path, &issues);
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(what) + " " + name + ": " + e.what());
  }
  if (log != nullptr) {
    for (const names::ParseIssue& issue : issues)
      log->Write(std::string(what) + " " + name + ":" + std::to_string(issue.line) + ": " + issue.reason +
                 " (line left out)");
  }
  return file;
}

template names::AliasFile LoadNamesFile<names::AliasFile>(const std::filesystem::path&, const char*, EventLog*);
template names::ListFile LoadNamesFile<names::ListFile>(const std::filesystem::path&, const char*, EventLog*);

std::unique_ptr<Names> Names::Load(const NamesConfig& config, EventLog& log) {
  auto names = std::make_unique<Names>();
  names->config_ = config;
  names::NamesFiles& files = names->files_;
  if (config.alias) files.aliases = LoadNamesFile<names::AliasFile>(*config.alias, "alias file", &log);
  if (config.blacklist) files.blacklist = LoadNamesFile<names::ListFile>(*config.blacklist, "blacklist", &log);
  if (config.whitelist) files.whitelist = LoadNamesFile<names::ListFile>(*config.whitelist, "whitelist", &log);
  log.Write("names: " + names->Summary());
  return names;
}

std::string Names::Summary() const {
  std::lock_guard lock(mutex_);
  return std::to_string(files_.aliases.aliases().size()) + " aliases, " +
         std::to_string(files_.blacklist.expressions().size()) + " blacklisted, " +
         std::to_string(files_.whitelist.expressions().size()) + " whitelisted";
}

calls::Identity Names::Apply(const calls::Identity& heard) const {
  std::lock_guard lock(mutex_);
  const names::CallIdentity as{heard.number, heard.name, heard.line};
  const names::CallIdentity named = files_.aliases.Apply(as);
  // A list entry may name the caller as the network sent it or as the
  // alias file names it; a whitelist entry that names it either way wins.
  const bool listed = files_.blacklist.Match(as) || files_.blacklist.Match(named);
  const bool excepted = files_.whitelist.Match(as) || files_.whitelist.Match(named);
  return calls::Identity{named.number, named.name, named.line, listed && !excepted};
}

void Names::Read(const std::function<void(const names::NamesFiles&)>& look) const {
  std::lock_guard lock(mutex_);
  look(files_);
}

void Names::Update(const std::function<void(names::NamesFiles&)>& change) {
  std::lock_guard lock(mutex_);
  change(files_);
}

}  // namespace telo::lineserver
