#pragma once

#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "live/line_board.h"
#include "live/live_json.h"
#include "webhooks/delivery_policy.h"
#include "webhooks/url_template.h"
#include "webhooks/webhook_target.h"
#include "webhooks/webhook_url.h"

namespace telo::webhooks {

// Whether this build can send https (OpenSSL was there to build with).
bool TlsAvailable();

// Every webhook of the server, checked.
struct WebhooksConfig {
  // POST targets: the event's JSON.
  std::vector<WebhookUrl> posts;
  // GET targets: a URL made from the call's fields.
  std::vector<UrlTemplate> gets;
  // The event types sent (empty: all of them).
  std::set<std::string> events;
  // Signs each POST's body (empty: no signature).
  std::string secret;
  // More trusted roots for https, beside the system's (empty: none).
  std::string caFile;
  DeliveryPolicy policy;

  bool empty() const { return posts.empty() && gets.empty(); }
};

// The event types a filter may name.
const std::set<std::string>& EventTypes();
// "incoming,missed": throws std::invalid_argument naming an unknown type.
std::set<std::string> ParseEventFilter(const std::string& text);

// Hands each call event to every webhook, each on a thread of its own.
// It listens to the line board, whose events it sends in the board's JSON.
class Webhooks final : public live::BoardListener {
 public:
  // Throws std::runtime_error when the trusted roots cannot be loaded.
  Webhooks(const WebhooksConfig& config, LogLine log);
  ~Webhooks() override;

  // On the board's thread, quick: the sending is the targets' own threads'
  // work.
  void OnCallEvent(const live::CallNews& news) override;

 private:
  std::set<std::string> events_;
  std::string secret_;
  std::vector<WebhookUrl> posts_;
  std::vector<UrlTemplate> gets_;
  std::unique_ptr<TlsContext> tls_;
  std::vector<std::unique_ptr<Target>> postTargets_;
  std::vector<std::unique_ptr<Target>> getTargets_;
};

}  // namespace telo::webhooks
