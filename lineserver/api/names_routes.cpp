#include "api/names_routes.h"

#include "api/access_routes.h"
#include "api/body.h"
#include "live/live_json.h"

namespace telo::lineserver::api {
namespace {

using names::Alias;
using names::AliasKind;
using names::NamesChange;
using names::NamesFileKind;
using names::NamesFiles;

// The number and name of a call the alias names, as a change addresses it.
std::pair<std::string, std::string> Address(const Alias& a) {
  const std::string from = a.from == "*" ? "" : a.from;
  switch (a.kind) {
    case AliasKind::kNumberAndName:
    case AliasKind::kNumber:
    case AliasKind::kLine:
      return {from, ""};
    case AliasKind::kName:
      return {"", from};
    case AliasKind::kNumberIfName:
      return {from, a.value};
    case AliasKind::kNameIfNumber:
      return {a.value, from};
  }
  return {"", ""};
}

live::Json AliasesJson(names::RequestHandler* requests) {
  live::Json list = live::Json::array();
  if (requests != nullptr)
    requests->Read([&](const NamesFiles& files) {
      for (const Alias& a : files.aliases.aliases()) {
        const auto [number, name] = Address(a);
        list.push_back(live::Json{{"type", names::ToString(a.kind)},
                                  {"from", a.from},
                                  {"to", a.to},
                                  {"if", a.value},
                                  {"number", number},
                                  {"name", name}});
      }
    });
  return live::Json{{"names", std::move(list)}};
}

live::Json EntriesJson(names::RequestHandler* requests, NamesFileKind kind) {
  live::Json list = live::Json::array();
  if (requests != nullptr)
    requests->Read([&](const NamesFiles& files) {
      const auto& file = kind == NamesFileKind::kBlacklist ? files.blacklist : files.whitelist;
      for (const std::string& e : file.expressions()) list.push_back(live::Json{{"entry", e}});
    });
  return live::Json{{"entries", std::move(list)}};
}

// The change's answer: the entries now, or why nothing changed.
http::Response Answer(const NamesChange& change, int created, const live::Json& now) {
  using Status = NamesChange::Status;
  switch (change.status) {
    case Status::kChanged: {
      http::Response r = http::JsonBody(live::Dump(now));
      r.status = created;
      return r;
    }
    case Status::kExists:
      return http::Error(409, change.reason);
    case Status::kNotFound:
      return http::Error(404, change.reason);
    case Status::kRefused:
      return http::Error(400, change.reason);
    case Status::kNotInUse:
      return http::Error(409, change.reason);
    case Status::kUnreadable:
    case Status::kUnwritable:
      break;
  }
  return http::Error(500, change.reason);
}

http::Response NotInUse(const char* what) { return http::Error(409, std::string("no ") + what + " is in use"); }

void AddAliasRoutes(http::Router& router, access::Guard& guard, names::RequestHandler* requests) {
  router.Add("GET", "/api/names", Guarded(guard, [requests](const http::Request&) {
               return http::JsonBody(live::Dump(AliasesJson(requests)));
             }));
  const std::pair<const char*, names::AliasVerb> verbs[] = {
      {"POST", names::AliasVerb::kAdd}, {"PUT", names::AliasVerb::kModify}, {"DELETE", names::AliasVerb::kRemove}};
  for (const auto& [method, verb] : verbs) {
    const bool remove = verb == names::AliasVerb::kRemove;
    router.Add(
        method, "/api/names", Guarded(guard, [requests, verb, remove](const http::Request& request) {
          const Body body =
              ReadBody(request, {{"number", false, true}, {"name", false, true}, {"type", false}, {"alias", !remove}});
          if (body.error) return *body.error;
          if (body.Get("number").empty() && body.Get("name").empty())
            return http::Error(400, "number or name: at least one is needed");
          const std::string type = body.fields.count("type") ? body.Get("type") : "NOALIAS";
          if (!names::RequestHandler::IsAliasType(type))
            return http::Error(400, "type: one of NOALIAS, NMBRNAME, NMBRONLY, NAMEONLY, LINEONLY, NMBRDEP, NAMEDEP");
          if (requests == nullptr) return NotInUse("alias file");
          const NamesChange change =
              requests->ChangeAlias(verb, body.Get("number"), body.Get("alias"), type, body.Get("name"));
          return Answer(change, verb == names::AliasVerb::kAdd ? 201 : 200, AliasesJson(requests));
        }));
  }
}

void AddListRoutes(http::Router& router, access::Guard& guard, names::RequestHandler* requests, NamesFileKind kind,
                   const std::string& path) {
  const char* title = kind == NamesFileKind::kBlacklist ? "blacklist" : "whitelist";
  router.Add("GET", path, Guarded(guard, [requests, kind](const http::Request&) {
               return http::JsonBody(live::Dump(EntriesJson(requests, kind)));
             }));
  auto change = [requests, kind, title](const http::Request& request) {
    const bool replace = request.method == "PUT";
    const bool add = request.method == "POST";
    std::vector<FieldRule> rules{{"entry"}};
    if (add || replace) rules.push_back({"comment", false, true});
    if (replace) rules.push_back({"new_entry"});
    const Body body = ReadBody(request, rules);
    if (body.error) return *body.error;
    if (requests == nullptr) return NotInUse(title);
    const NamesChange done =
        replace ? requests->ReplaceListEntry(kind, body.Get("entry"), body.Get("new_entry"), body.Get("comment"))
                : requests->ChangeList(kind, add, body.Get("entry"), body.Get("comment"));
    return Answer(done, add ? 201 : 200, EntriesJson(requests, kind));
  };
  for (const char* method : {"POST", "PUT", "DELETE"}) router.Add(method, path, Guarded(guard, change));
}

}  // namespace

void AddNamesRoutes(http::Router& router, access::Guard& guard, names::RequestHandler* requests) {
  AddAliasRoutes(router, guard, requests);
  AddListRoutes(router, guard, requests, NamesFileKind::kBlacklist, "/api/blacklist");
  AddListRoutes(router, guard, requests, NamesFileKind::kWhitelist, "/api/whitelist");
}

}  // namespace telo::lineserver::api
