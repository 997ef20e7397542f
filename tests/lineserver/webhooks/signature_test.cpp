#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "receiver_hmac.h"
#include "webhooks/signature.h"

namespace telo::webhooks {
namespace {

TEST(SignatureTest, IsHmacSha256AsAnyReceiverComputesIt) {
  // The published HMAC-SHA256 test vector (a key shorter than a block).
  EXPECT_EQ(SignatureHeader("Jefe", "what do ya want for nothing?"),
            "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // Keys of every kind of length: empty body, a 32-byte key, and one longer
  // than a block, which HMAC hashes first.
  const std::string body = R"({"event_type":"incoming","name":"\u00e9"})";
  for (const std::string& key : {std::string("k"), std::string(32, 'x'), std::string(200, 'y')}) {
    EXPECT_EQ(SignatureHeader(key, body), webhook_test::ReceiverSignature(key, body)) << key.size();
    EXPECT_EQ(SignatureHeader(key, ""), webhook_test::ReceiverSignature(key, "")) << key.size();
  }
  EXPECT_NE(SignatureHeader("k", body), SignatureHeader("k", body + " "));
}

TEST(SignatureTest, SecretFileLosesItsLineEndAndNeverShowsItsText) {
  const auto dir = std::filesystem::temp_directory_path() / ("webhook_secret_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  EXPECT_EQ(ReadSecretFile(write("crlf", "top secret\r\n")), "top secret");
  EXPECT_EQ(ReadSecretFile(write("plain", " a b ")), " a b ");
  EXPECT_THROW(ReadSecretFile(write("empty", "\n")), std::runtime_error);
  EXPECT_THROW(ReadSecretFile(dir / "missing"), std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace telo::webhooks
