#pragma once

#include "access/guard.h"
#include "http/exchange.h"
#include "names/requests.h"

// The names and lists over HTTP, changed through the same code as NCID
// clients' REQ: alias, black and white, so that the files are written as
// NCID writes them and NCID clients see each change in their next call line.
//
//   GET /api/names     {"names":[{"type","from","to","if","number","name"}...]}
//   POST|PUT|DELETE /api/names  {"number", "name", "type", "alias"}: add,
//       change or remove the alias of a call with that number and name;
//       "type" is the kind of the alias it has now, NOALIAS (the default)
//       for none: the alias made is then a name for the number. "number"
//       and "name" as GET lists them address each alias.
//   GET /api/blacklist, /api/whitelist   {"entries":[{"entry"}...]}
//   POST {"entry", "comment"}; PUT {"entry", "new_entry", "comment"};
//   DELETE {"entry"}
//
// A change answers the file's entries as GET does (201 for an add); 400 for
// a field that breaks a rule, 404 for nothing to change, 409 for an entry
// that is there already or a file not in use, 500 when the file cannot be
// read or written.
namespace telo::lineserver::api {

// `requests`: none when no names' file is in use.
void AddNamesRoutes(http::Router& router, access::Guard& guard, names::RequestHandler* requests);

}  // namespace telo::lineserver::api
