#include "program/webhooks_host.h"

#include <stdexcept>

#include "webhooks/signature.h"

namespace telo::lineserver {
namespace {

void RequireTls(const char* option, const std::string& text, bool tls) {
  if (tls && !webhooks::TlsAvailable())
    throw UsageError(std::string(option) + " " + text +
                     ": this build sends webhooks over plain http only (it has no TLS library); use an http URL");
}

}  // namespace

std::optional<webhooks::WebhooksConfig> ConfigureWebhooks(const Options& options) {
  if (options.webhooks.empty() && options.webhookGets.empty()) return std::nullopt;
  webhooks::WebhooksConfig config;
  for (const std::string& text : options.webhooks) {
    config.posts.push_back(Checked("--webhook", text, webhooks::ParseWebhookUrl));
    RequireTls("--webhook", text, config.posts.back().tls);
  }
  for (const std::string& text : options.webhookGets) {
    config.gets.push_back(Checked("--webhook-get", text, webhooks::UrlTemplate::Parse));
    RequireTls("--webhook-get", text, config.gets.back().tls());
  }
  if (options.webhookEvents)
    config.events = Checked("--webhook-events", *options.webhookEvents, webhooks::ParseEventFilter);
  if (options.webhookSecretFile) {
    try {
      config.secret = webhooks::ReadSecretFile(*options.webhookSecretFile);
    } catch (const std::exception& e) {
      // The message names the file only.
      throw UsageError(std::string("--webhook-secret-file: ") + e.what());
    }
  }
  if (options.webhookCa) {
    if (!webhooks::TlsAvailable()) throw UsageError("--webhook-ca: this build has no https for webhooks");
    config.caFile = *options.webhookCa;
  }
  return config;
}

}  // namespace telo::lineserver
