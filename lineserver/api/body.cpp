#include "api/body.h"

#include <algorithm>

#include "live/live_json.h"
#include "names/text.h"

namespace telo::lineserver::api {

std::string Body::Get(const std::string& name) const {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string() : it->second;
}

std::optional<std::string> CheckField(const std::string& name, const std::string& value) {
  if (const auto problem = names::CheckEntryText(value)) return name + ": " + *problem;
  return std::nullopt;
}

Body ReadBody(const http::Request& request, const std::vector<FieldRule>& rules) {
  Body body;
  const auto json = live::Json::parse(request.body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    body.error = http::Error(400, "the body is not a JSON object");
    return body;
  }
  for (const auto& [key, value] : json.items()) {
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const FieldRule& r) { return r.name == key; });
    if (rule == rules.end()) {
      body.error = http::Error(400, "unknown field: " + live::Dump(live::Json(key)));
      return body;
    }
    if (!value.is_string()) {
      body.error = http::Error(400, key + ": not a string");
      return body;
    }
    const std::string text = value.get<std::string>();
    if (text.empty() && !rule->required && rule->mayBeEmpty) continue;
    if (const auto problem = CheckField(key, text)) {
      body.error = http::Error(400, *problem);
      return body;
    }
    body.fields[key] = text;
  }
  for (const FieldRule& rule : rules) {
    if (rule.required && body.fields.count(rule.name) == 0) {
      body.error = http::Error(400, rule.name + ": missing");
      return body;
    }
  }
  return body;
}

}  // namespace telo::lineserver::api
