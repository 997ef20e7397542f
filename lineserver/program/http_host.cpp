#include "program/http_host.h"

#include <stdexcept>

#include "net/address.h"
#include "web/assets.h"

namespace telo::lineserver {

std::optional<http::Response> PageFile(const http::Request& request) {
  const ::lineserver::web::Asset* asset = ::lineserver::web::FindAsset(request.path);
  if (asset == nullptr) return std::nullopt;
  http::Response r;
  r.contentType = std::string(asset->contentType);
  r.body = std::string(asset->body);
  if (!asset->etag.empty()) r.headers.emplace_back("ETag", std::string(asset->etag));
  return r;
}

HttpHost::HttpHost(asio::io_context& net, HttpConfig config, live::LineBoard& board, http::BoardRouteHooks hooks,
                   EventLog& log)
    : net_(net), config_(std::move(config)), log_(log), board_(board) {
  server_ = std::make_unique<http::HttpServer>(net_, config_.options, router_, log_);
  feed_ = std::make_unique<http::LiveFeed>(net_, *server_);
  http::AddBoardRoutes(router_, *feed_, std::move(hooks));
  server_->SetFiles(PageFile);
}

HttpHost::~HttpHost() { feed_->Leave(); }

void HttpHost::Start() {
  try {
    server_->Start();
  } catch (const std::runtime_error& e) {
    // The default's IPv6 loopback is missing on a system without IPv6:
    // IPv4's alone then, and said so.
    if (!config_.defaultListen || config_.options.listen.size() < 2) throw;
    log_.Write(std::string("http: ") + e.what() + "; serving on " + EndpointText(config_.options.listen.front()) +
               " only");
    config_.options.listen.resize(1);
    server_->SetListen(config_.options.listen);
    server_->Start();
  }
  feed_->Follow(board_);
}

void HttpHost::Stop() {
  feed_->Leave();
  server_->Stop();
}

}  // namespace telo::lineserver
