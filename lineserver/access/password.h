#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

// The administrator's password for changes over HTTP. It is kept only as a
// salted slow hash (Argon2id, in libsodium's string form, which carries its
// salt and costs), in a file only its owner may read; the password itself is
// never written, logged or shown, and is wiped from memory after use.
namespace telo::access {

// A password file that cannot be read or written; the message names the
// file and why, never the password.
class PasswordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's place beside the history's file.
std::filesystem::path PasswordPathBeside(const std::filesystem::path& history);

// Why `password` cannot be set (empty, longer than kMaxPassword, holding a
// control character or a line end); nullopt: it can.
inline constexpr std::size_t kMaxPassword = 1024;
std::optional<std::string> CheckNewPassword(const std::string& password);

// The hash of `password` (libsodium's crypto_pwhash_str, Argon2id, its
// interactive costs). Throws PasswordError when memory is short.
std::string HashPassword(const std::string& password);
// Does `password` match `hash`? False for a hash that is not one.
bool PasswordMatches(const std::string& hash, const std::string& password);

// Writes `hash` to `path`, readable and writable by its owner only (the
// file is made so before a byte is written, and replaced atomically).
void SavePasswordHash(const std::filesystem::path& path, const std::string& hash);
// The hash in `path`; none when there is no file (no password set). Throws
// PasswordError when the file cannot be read or holds no hash.
std::optional<std::string> LoadPasswordHash(const std::filesystem::path& path);

// Overwrites `secret` before it is released.
void Wipe(std::string& secret);

}  // namespace telo::access
