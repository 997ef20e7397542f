#pragma once

#include <optional>

#include "program/options.h"
#include "webhooks/webhooks.h"

namespace telo::lineserver {

// --webhook, --webhook-get, --webhook-events, --webhook-secret-file and
// --webhook-ca, checked, the secret read. None: no webhooks. Throws
// UsageError naming the option (never the secret's text); an https URL where
// the build has no TLS is one, said at the start rather than at each call.
std::optional<webhooks::WebhooksConfig> ConfigureWebhooks(const Options& options);

}  // namespace telo::lineserver
