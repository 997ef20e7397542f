#include "webhooks/url_template.h"

#include <array>
#include <stdexcept>

namespace telo::webhooks {
namespace {

constexpr std::array<std::string_view, 6> kFields = {"number", "name", "line", "label", "call_id", "event_type"};

bool Unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string PercentEncoded(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    }
  }
  return out;
}

UrlTemplate UrlTemplate::Parse(std::string_view text) {
  UrlTemplate t;
  const size_t scheme = text.find("://");
  const size_t pathStart =
      scheme == std::string_view::npos ? std::string_view::npos : text.find_first_of("/?", scheme + 3);
  if (const size_t brace = text.find('{');
      brace != std::string_view::npos && (pathStart == std::string_view::npos || brace < pathStart))
    throw std::invalid_argument("a {field} may stand only in the path or the query, not in the host");
  if (text.find('#') != std::string_view::npos) throw std::invalid_argument("a fragment (#) is never sent");
  // Checks the whole form with every field as a plain word.
  std::string sample;
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '}') throw std::invalid_argument("a } without its {");
    if (text[i] != '{') {
      const size_t next = text.find_first_of("{}", i);
      const std::string_view literal = text.substr(i, next == std::string_view::npos ? next : next - i);
      sample += literal;
      // The pieces start at the path: a literal may hold the host and the
      // path's beginning.
      if (pathStart != std::string_view::npos && i + literal.size() > pathStart)
        t.target_.push_back({false, std::string(literal.substr(i >= pathStart ? 0 : pathStart - i))});
      i += literal.size();
      continue;
    }
    const size_t close = text.find('}', i);
    if (close == std::string_view::npos) throw std::invalid_argument("a { without its }");
    const std::string_view name = text.substr(i + 1, close - i - 1);
    bool known = false;
    for (const std::string_view f : kFields) known = known || f == name;
    if (!known)
      throw std::invalid_argument("unknown field {" + std::string(name) +
                                  "} (number, name, line, label, call_id, event_type)");
    t.target_.push_back({true, std::string(name)});
    sample += "x";
    i = close + 1;
  }
  t.base_ = ParseWebhookUrl(sample);
  if (pathStart == std::string_view::npos) t.target_ = {{false, "/"}};
  // A literal query part without a path: the request line needs one.
  if (!t.target_.empty() && !t.target_.front().field && t.target_.front().text.starts_with('?'))
    t.target_.front().text.insert(0, "/");
  return t;
}

WebhookUrl UrlTemplate::Expand(const std::map<std::string, std::string>& values) const {
  WebhookUrl url = base_;
  url.target.clear();
  for (const Piece& p : target_) {
    if (!p.field) {
      url.target += p.text;
    } else if (const auto v = values.find(p.text); v != values.end()) {
      url.target += PercentEncoded(v->second);
    }
  }
  return url;
}

}  // namespace telo::webhooks
