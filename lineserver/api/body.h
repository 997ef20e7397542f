#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "http/exchange.h"

// A change's JSON body, checked before anything is done with it: an object
// whose fields are the ones named, each a string that passes the names'
// checks (no control character, no double quote, UTF-8, not too long).
namespace telo::lineserver::api {

struct FieldRule {
  std::string name;
  bool required = true;
  bool mayBeEmpty = false;  // an optional field given as "" is taken as absent
};

// The fields by name, or the 400 answer saying which field is wrong and why.
struct Body {
  std::map<std::string, std::string> fields;
  std::optional<http::Response> error;
  std::string Get(const std::string& name) const;
};
Body ReadBody(const http::Request& request, const std::vector<FieldRule>& rules);

// The same check for one text from the query.
std::optional<std::string> CheckField(const std::string& name, const std::string& value);

}  // namespace telo::lineserver::api
