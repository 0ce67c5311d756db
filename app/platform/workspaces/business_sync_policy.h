// The business's remote settings on the server: whether devices synchronise automatically.
//
//   GET   <base>/business/sync_policy?business_id=<id>
//   PATCH <base>/business/sync_policy  {"business_id": <id>, "automatic_sync_enabled": <bool>}
//
// Both go through the host's HTTP bridge with the business session as bearer token and answer
// {"sync_policy": {"automatic_sync_enabled": <bool>}}. A refusal with an `error` text fails with
// BusinessSyncPolicyError carrying that text (and the status); an answer without the boolean fails
// "The business sync policy answer is invalid."; transport failures are the HTTP adapter's errors.
// The token is only ever sent in the Authorization header. Thread-safe (stateless).
#pragma once

#include <cstdint>
#include <string>

#include "app/platform/services/http_adapter.h"

namespace kestrova::app {

inline constexpr const char* kSyncPolicyAnswerInvalid =
    "The business sync policy answer is invalid.";

class BusinessSyncPolicyError : public AppError {
 public:
  BusinessSyncPolicyError(const std::string& message, int status)
      : AppError(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

struct BusinessServer {
  HostBridgePtr bridge;
  std::string baseUrl;  // "http://127.0.0.1:8080" (no trailing slash needed)
};

bool fetchBusinessSyncPolicy(const BusinessServer& server, int64_t businessId,
                             const std::string& sessionToken);
bool updateBusinessSyncPolicy(const BusinessServer& server, int64_t businessId, bool enabled,
                              const std::string& sessionToken);

}  // namespace kestrova::app
