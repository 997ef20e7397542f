#include "http/http_server.h"

#include "http/host_check.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <deque>
#include <sstream>

namespace telo::lineserver::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using ErrorCode = boost::system::error_code;
using Text = std::shared_ptr<const std::string>;

bool IsParseError(const ErrorCode& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category();
}

bool IsApi(const std::string& path) { return path == "/api" || path.starts_with("/api/"); }

}  // namespace

const Fields& SecurityHeaders() {
  // The page runs its own script and style files only (no inline script,
  // nothing from elsewhere), in no one else's frame, and tells no other
  // site where it came from.
  static const Fields headers{
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
       "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Cross-Origin-Opener-Policy", "same-origin"},
      {"Cross-Origin-Resource-Policy", "same-origin"},
  };
  return headers;
}

class Session;

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, HttpOptions options, const Router& router, EventLog& log)
      : io(io),
        options(std::move(options)),
        router(router),
        log(log),
        listeners(io, log, "browser", "http "),
        keepAlive(io) {}

  void Tick();
  void Publish(const Text& text);

  asio::io_context& io;
  HttpOptions options;
  const Router& router;
  EventLog& log;
  TcpListeners listeners;
  asio::steady_timer keepAlive;
  Files files;
  Snapshot snapshot;
  ConnectionSet<Session> sessions;
  std::vector<std::shared_ptr<Session>> streams;
  std::atomic<size_t> streamCount{0};
  bool stopped = false;
};

// One browser's connection: requests one after the other, until one of
// them turns it into a live stream.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<HttpServer::Impl> server, tcp::socket socket, std::string peer, ConnectionSlot slot)
      : server_(std::move(server)),
        stream_(std::move(socket)),
        buffer_(server_->options.maxHeaderBytes + server_->options.maxBodyBytes + 1024),
        peer_(std::move(peer)),
        slot_(std::move(slot)) {
    ErrorCode ec;
    const tcp::endpoint remote = stream_.socket().remote_endpoint(ec);
    if (!ec) address_ = Unmapped(remote.address()).to_string();
  }

  void Begin() { Read(); }

  // A live stream's next message; closes a stream that is too far behind.
  void Queue(const Text& text) {
    if (closed_) return;
    if (queuedBytes_ + text->size() > server_->options.streamQueueBytes) {
      server_->log.WriteRepeatable("http stream too slow", "http stream to " + peer_ + " closed: too slow (" +
                                                               std::to_string(queuedBytes_) + " bytes waiting)");
      Close();
      return;
    }
    queue_.push_back(text);
    queuedBytes_ += text->size();
    if (!writing_) WriteNext();
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    ErrorCode ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
    const auto self = server_->sessions.Remove(this);
    if (streaming_) {
      std::erase(server_->streams, self);
      server_->streamCount = server_->streams.size();
    }
    slot_.Release();
  }

 private:
  void Read() {
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(server_->options.maxHeaderBytes));
    parser_->body_limit(server_->options.maxBodyBytes);
    stream_.expires_after(server_->options.requestTime);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](ErrorCode ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(const ErrorCode& ec) {
    if (closed_) return;
    if (ec == bhttp::error::header_limit) return Refuse(431, "the request's headers are too large");
    if (ec == bhttp::error::body_limit) return Refuse(413, "the request's body is too large");
    if (ec == beast::error::timeout) {
      // Half a request within the time limit: a client too slow, or one
      // holding the connection.
      if (parser_->got_some())
        server_->log.WriteRepeatable("http too slow", "http client " + peer_ + " closed: request not complete in time");
      return Close();
    }
    if (ec && IsParseError(ec) && ec != bhttp::error::end_of_stream) return Refuse(400, "malformed request");
    if (ec) return Close();
    Dispatch(parser_->release());
  }

  Request Take(bhttp::request<bhttp::string_body>& message) {
    Request r;
    r.method = std::string(message.method_string());
    r.body = std::move(message.body());
    const auto field = [&](auto name) { return std::string(message[name]); };
    r.contentType = field(bhttp::field::content_type);
    r.cookie = field(bhttp::field::cookie);
    r.origin = field(bhttp::field::origin);
    r.secFetchSite = field("Sec-Fetch-Site");
    r.host = field(bhttp::field::host);
    r.peer = address_;
    return r;
  }

  void Dispatch(bhttp::request<bhttp::string_body> message) {
    Request r = Take(message);
    if (!HostAllowed(r.host, server_->options.hostNames)) {
      server_->log.WriteRepeatable(
          "http host refused",
          "http client " + peer_ + ": 403 for a Host this server is not known by: " + PeerText(r.host));
      return Answer(Error(403, "this server is not known by that name (--http-host adds one)"), message);
    }
    if (!ParseTarget(message.target(), r.path, r.query)) return Refuse(400, "malformed or refused path");
    const bool get = r.method == "GET" || r.method == "HEAD";
    if (r.path == HttpServer::kEventsPath && r.method == "GET") {
      if (std::optional<Response> refused = server_->router.Refusal(r)) return Answer(*refused, message);
      if (server_->streams.size() >= server_->options.maxStreams) {
        server_->log.WriteRepeatable(
            "http streams full", "http stream to " + peer_ +
                                     " refused: " + std::to_string(server_->options.maxStreams) + " streams are open");
        return Answer(Error(503, "too many live streams open; try again later"), message, true);
      }
      return Stream();
    }
    if (get && !IsApi(r.path) && server_->files) {
      if (std::optional<Response> refused = server_->router.Refusal(r)) return Answer(*refused, message);
      if (std::optional<Response> file = server_->files(r)) return Answer(*file, message);
    }
    Answer(server_->router.Handle(r), message);
  }

  void Headers(bhttp::fields& fields, const std::string& contentType, bool api) {
    for (const auto& [name, value] : SecurityHeaders()) fields.set(name, value);
    if (!contentType.empty()) fields.set(bhttp::field::content_type, contentType);
    // The API's answers are of now, and may be personal: never kept.
    fields.set(bhttp::field::cache_control, api ? "no-store" : "no-cache");
  }

  void Answer(const Response& response, const bhttp::request<bhttp::string_body>& message, bool close = false) {
    auto out = std::make_shared<bhttp::response<bhttp::string_body>>(static_cast<bhttp::status>(response.status),
                                                                     message.version());
    const std::string target(message.target());
    Headers(out->base(), response.contentType, IsApi(target.substr(0, target.find('?'))));
    for (const auto& [name, value] : response.headers) out->base().insert(name, value);
    out->keep_alive(!close && message.keep_alive());
    if (message.method() == bhttp::verb::head) {
      out->content_length(response.body.size());
    } else {
      out->body() = response.body;
      out->prepare_payload();
    }
    Send(out);
  }

  void Refuse(int status, const char* why) {
    server_->log.WriteRepeatable("http refused", "http client " + peer_ + ": " + std::to_string(status) + " " + why);
    bhttp::request<bhttp::string_body> none;
    none.version(11);
    Answer(Error(status, why), none, true);
  }

  void Send(const std::shared_ptr<bhttp::response<bhttp::string_body>>& out) {
    stream_.expires_after(server_->options.writeTime);
    bhttp::async_write(stream_, *out, [self = shared_from_this(), out](ErrorCode ec, size_t) {
      if (self->closed_) return;
      if (ec) return self->Close();
      if (!out->keep_alive()) return self->Linger();
      self->Read();
    });
  }

  // After the last answer: what the client still sends is read and dropped
  // for a moment, so that closing with it unread does not reset the
  // connection before the client has read the answer.
  void Linger() {
    ErrorCode ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::chrono::seconds(1));
    stream_.async_read_some(asio::buffer(sink_), [self = shared_from_this()](ErrorCode ec, size_t) {
      if (self->closed_) return;
      if (ec) return self->Close();
      self->Linger();
    });
  }

  // The answer's head, then a snapshot and the events as they come, until
  // either side closes.
  void Stream() {
    streaming_ = true;
    const auto self = shared_from_this();
    server_->streams.push_back(self);
    server_->streamCount = server_->streams.size();
    bhttp::response<bhttp::empty_body> head{bhttp::status::ok, 11};
    Headers(head.base(), "text/event-stream", true);
    std::ostringstream text;
    text << head.base();
    // A browser reconnects after 2 s when the stream ends.
    Queue(std::make_shared<const std::string>(text.str() + "retry: 2000\n\n"));
    const std::string snapshot = server_->snapshot ? server_->snapshot() : "{}";
    Queue(std::make_shared<const std::string>("event: snapshot\ndata: " + snapshot + "\n\n"));
    WatchForClose();
  }

  // A stream's browser sends nothing more: whatever arrives is dropped, and
  // the end of the connection ends the stream.
  void WatchForClose() {
    stream_.socket().async_read_some(asio::buffer(sink_), [self = shared_from_this()](ErrorCode ec, size_t) {
      if (self->closed_) return;
      if (ec) return self->Close();
      self->WatchForClose();
    });
  }

  void WriteNext() {
    writing_ = true;
    stream_.expires_after(server_->options.writeTime);
    asio::async_write(stream_, asio::buffer(*queue_.front()), [self = shared_from_this()](ErrorCode ec, size_t) {
      if (self->closed_) return;
      if (ec) return self->Close();
      self->queuedBytes_ -= self->queue_.front()->size();
      self->queue_.pop_front();
      if (self->queue_.empty()) {
        self->writing_ = false;
        self->stream_.expires_never();
      } else {
        self->WriteNext();
      }
    });
  }

  std::shared_ptr<HttpServer::Impl> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  std::string peer_;
  std::string address_;
  ConnectionSlot slot_;
  bool closed_ = false;
  bool streaming_ = false;
  bool writing_ = false;
  std::deque<Text> queue_;
  size_t queuedBytes_ = 0;
  std::array<char, 256> sink_{};
};

void HttpServer::Impl::Publish(const Text& text) {
  const std::vector<std::shared_ptr<Session>> all = streams;  // a slow one leaves the list
  for (const auto& s : all) s->Queue(text);
}

void HttpServer::Impl::Tick() {
  keepAlive.expires_after(options.keepAlive);
  keepAlive.async_wait([weak = weak_from_this()](ErrorCode ec) {
    const auto self = weak.lock();
    if (ec || !self || self->stopped) return;
    self->Publish(std::make_shared<const std::string>(": keep-alive\n\n"));
    self->Tick();
  });
}

HttpServer::HttpServer(asio::io_context& io, HttpOptions options, const Router& router, EventLog& log)
    : impl_(std::make_shared<Impl>(io, std::move(options), router, log)) {}

HttpServer::~HttpServer() { Stop(); }

void HttpServer::SetFiles(Files files) { impl_->files = std::move(files); }
void HttpServer::SetListen(std::vector<tcp::endpoint> listen) { impl_->options.listen = std::move(listen); }
void HttpServer::SetSnapshot(Snapshot snapshot) { impl_->snapshot = std::move(snapshot); }

void HttpServer::Start() {
  impl_->listeners.Open(impl_->options.listen);
  impl_->listeners.Accept(
      impl_->options.allow, impl_->options.limits,
      [weak = std::weak_ptr<Impl>(impl_)](tcp::socket socket, std::string peer, ConnectionSlot slot) {
        const auto self = weak.lock();
        if (!self || self->stopped) return;
        auto session = std::make_shared<Session>(self, std::move(socket), std::move(peer), std::move(slot));
        self->sessions.Add(session);
        session->Begin();
      });
  impl_->Tick();
}

void HttpServer::Stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  impl_->listeners.Close();
  impl_->keepAlive.cancel();
  for (const auto& s : impl_->sessions.TakeAll()) s->Close();
  impl_->streams.clear();
  impl_->streamCount = 0;
}

void HttpServer::Publish(std::string_view event, std::string_view data) {
  std::string text = "event: ";
  text.append(event).append("\ndata: ").append(data).append("\n\n");
  impl_->Publish(std::make_shared<const std::string>(std::move(text)));
}

std::vector<tcp::endpoint> HttpServer::LocalEndpoints() const { return impl_->listeners.Endpoints(); }

size_t HttpServer::StreamCount() const { return impl_->streamCount; }

}  // namespace telo::lineserver::http
