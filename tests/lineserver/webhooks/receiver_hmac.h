#pragma once

// The signature as a receiver computes it, with OpenSSL: another library
// than the server's.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>

namespace webhook_test {

inline std::string ReceiverSignature(const std::string& key, const std::string& body) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(body.data()),
       body.size(), mac, &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex = "sha256=";
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[mac[i] >> 4];
    hex += kHex[mac[i] & 0x0f];
  }
  return hex;
}

}  // namespace webhook_test
