#include "access/password.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace telo::access {
namespace {

std::string Name(const std::filesystem::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

void Ready() {
  if (sodium_init() < 0) throw PasswordError("the password library cannot start");
}

}  // namespace

std::filesystem::path PasswordPathBeside(const std::filesystem::path& history) {
  return history.parent_path() / "http-password";
}

std::optional<std::string> CheckNewPassword(const std::string& password) {
  if (password.empty()) return "the password is empty";
  if (password.size() > kMaxPassword) return "the password is longer than " + std::to_string(kMaxPassword) + " bytes";
  for (const char c : password) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "the password holds a control character";
  }
  return std::nullopt;
}

std::string HashPassword(const std::string& password) {
  Ready();
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw PasswordError("not enough memory to hash the password");
  return hash;
}

bool PasswordMatches(const std::string& hash, const std::string& password) {
  Ready();
  if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

void SavePasswordHash(const std::filesystem::path& path, const std::string& hash) {
  const std::string name = Name(path);
  const std::filesystem::path temporary = path.string() + ".new";
  std::error_code ec;
  std::filesystem::remove(temporary, ec);
  const std::string text = hash + "\n";
#ifdef _WIN32
  // Owner-only as on Linux: a protected list that grants the file's owner,
  // the system and the administrators, and nothing inherited from the
  // folder (ProgramData lets every user read).
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    throw PasswordError(name + ": cannot be written (no security descriptor)");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const HANDLE file =
      CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  LocalFree(descriptor);
  if (file == INVALID_HANDLE_VALUE) throw PasswordError(name + ": cannot be written");
  DWORD done = 0;
  const bool written = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &done, nullptr) &&
                       done == text.size() && FlushFileBuffers(file);
  CloseHandle(file);
  if (!written) {
    std::filesystem::remove(temporary, ec);
    throw PasswordError(name + ": cannot be written");
  }
#else
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw PasswordError(name + ": cannot be written: " + std::strerror(errno));
  // The mode asked for is masked by umask; owner-only is what is meant.
  const bool written = ::fchmod(fd, 0600) == 0 &&
                       ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written) {
    std::filesystem::remove(temporary, ec);
    throw PasswordError(name + ": cannot be written: " + std::strerror(error));
  }
#endif
  std::filesystem::rename(temporary, path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    throw PasswordError(name + ": cannot be written: " + ec.message());
  }
}

std::optional<std::string> LoadPasswordHash(const std::filesystem::path& path) {
  const std::string name = Name(path);
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string hash;
  if (!in || !std::getline(in, hash)) throw PasswordError(name + ": cannot be read");
  if (!hash.empty() && hash.back() == '\r') hash.pop_back();
  if (hash.rfind("$argon2", 0) != 0 || hash.size() >= crypto_pwhash_STRBYTES)
    throw PasswordError(name + ": holds no password hash (set one with lineserver set-password)");
  return hash;
}

void Wipe(std::string& secret) {
  if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
  secret.clear();
  secret.shrink_to_fit();
}

}  // namespace telo::access
