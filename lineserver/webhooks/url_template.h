#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "webhooks/webhook_url.h"

namespace telo::webhooks {

// Every byte of `value` outside the unreserved characters (letters, digits,
// "-", ".", "_", "~") as %XX: whatever a caller's name holds, it stays one
// value of the URL and cannot add a parameter, a path or a fragment.
std::string PercentEncoded(std::string_view value);

// A URL with fields of a call in braces, for programs that open a caller's
// record from a GET ("screen pop"):
//   http://crm.local/pop?n={number}&name={name}&line={line}&id={call_id}
// Fields: number, name, line (the line's number), label, call_id,
// event_type. Fields may stand only in the path and the query, never in the
// host: a caller cannot choose where the request goes.
class UrlTemplate {
 public:
  // Throws std::invalid_argument naming an unknown field, an unclosed brace,
  // a field before the path, or a URL that would not parse.
  static UrlTemplate Parse(std::string_view text);

  // The URL with each field's value percent-encoded (a field missing from
  // `values` is empty).
  WebhookUrl Expand(const std::map<std::string, std::string>& values) const;

  bool tls() const { return base_.tls; }
  // The URL up to its path, for the log.
  std::string Shown() const { return base_.Shown(); }

 private:
  struct Piece {
    bool field = false;
    std::string text;  // literal text, or the field's name
  };
  WebhookUrl base_;            // scheme, host and port; its target unused
  std::vector<Piece> target_;  // the path and query, in pieces
};

}  // namespace telo::webhooks
