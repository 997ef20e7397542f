#include "webhooks/webhooks.h"

#include <stdexcept>

#include "webhooks/signature.h"

namespace telo::webhooks {
namespace {

std::string Text(const live::Json& event, const char* key) {
  const auto it = event.find(key);
  if (it == event.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

bool TlsAvailable() {
#ifdef TELO_WEBHOOK_TLS
  return true;
#else
  return false;
#endif
}

const std::set<std::string>& EventTypes() {
  static const std::set<std::string> types = {"incoming", "ring", "answered", "missed", "ended", "outgoing"};
  return types;
}

std::set<std::string> ParseEventFilter(const std::string& text) {
  std::set<std::string> events;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    const std::string type = text.substr(start, comma == std::string::npos ? comma : comma - start);
    if (!EventTypes().contains(type))
      throw std::invalid_argument("unknown event type \"" + type +
                                  "\" (incoming, ring, answered, missed, ended, outgoing)");
    events.insert(type);
    if (comma == std::string::npos) return events;
    start = comma + 1;
  }
}

Webhooks::Webhooks(const WebhooksConfig& config, LogLine log)
    : events_(config.events), secret_(config.secret), posts_(config.posts), gets_(config.gets) {
#ifdef TELO_WEBHOOK_TLS
  tls_ = std::make_unique<TlsContext>(TlsContext::tls_client);
  tls_->set_default_verify_paths();
  if (!config.caFile.empty()) {
    boost::system::error_code ec;
    tls_->load_verify_file(config.caFile, ec);
    if (ec) throw std::runtime_error("cannot load the trusted roots of " + config.caFile + ": " + ec.message());
  }
#endif
  for (const WebhookUrl& url : posts_)
    postTargets_.push_back(std::make_unique<Target>(url.Shown(), config.policy, tls_.get(), log));
  for (const UrlTemplate& get : gets_)
    getTargets_.push_back(std::make_unique<Target>(get.Shown(), config.policy, tls_.get(), log));
}

Webhooks::~Webhooks() = default;

void Webhooks::OnCallEvent(const live::CallNews& news) {
  const std::string type = live::ToString(news.type);
  if (!events_.empty() && !events_.contains(type)) return;
  const live::Json event = live::ToJson(news);
  const std::string what = type + " of call " + Text(event, "call_id");
  if (!postTargets_.empty()) {
    Outgoing post;
    post.body = live::Dump(event);
    if (!secret_.empty()) post.signature = SignatureHeader(secret_, post.body);
    post.what = what;
    for (size_t i = 0; i < postTargets_.size(); ++i) {
      post.url = posts_[i];
      postTargets_[i]->Enqueue(post);
    }
  }
  if (!getTargets_.empty()) {
    std::map<std::string, std::string> values;
    for (const char* field : {"number", "name", "line", "label", "call_id", "event_type"})
      values[field] = Text(event, field);
    for (size_t i = 0; i < getTargets_.size(); ++i) {
      Outgoing get;
      get.method = "GET";
      get.url = gets_[i].Expand(values);
      get.what = what;
      getTargets_[i]->Enqueue(std::move(get));
    }
  }
}

}  // namespace telo::webhooks
