#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace telo::webhooks {

// The X-Signature header's value for `body`: "sha256=" and the lower-case
// hex of HMAC-SHA256(secret, body). The receiver computes the same over the
// bytes it got and compares.
std::string SignatureHeader(std::string_view secret, std::string_view body);

// The secret from its file: the whole file but a trailing line end, so that
// `echo secret > file` works. Throws std::runtime_error when the file cannot
// be read or holds nothing; the message names the file, never what it holds.
std::string ReadSecretFile(const std::filesystem::path& path);

}  // namespace telo::webhooks
