/*
 * Reads or changes one boolean setting of a business over HTTP. The two public functions only
 * build the method, URL and body; requestPolicy adds the session headers, sends the request and
 * reduces the answer to the boolean. An update therefore returns the value the server reports, not
 * the one that was asked for.
 */
#include "app/platform/workspaces/business_sync_policy.h"

namespace kestrova::app {
namespace {

// Removes every trailing slash, so a base ending in "//" still yields a single slash before the
// path.
std::string endpoint(const BusinessServer& server) {
  std::string base = server.baseUrl;
  while (!base.empty() && base.back() == '/')
    base.pop_back();
  return base + "/business/sync_policy";
}

bool requestPolicy(const BusinessServer& server, HttpRequestOptions options,
                   const std::string& sessionToken) {
  if (sessionToken.empty())
    throw AppError("A business session is required.");
  // Appended rather than assigned, which keeps the Content-Type header the PATCH request has
  // already set.
  options.headers.emplace_back("Authorization", "Bearer " + sessionToken);
  options.headers.emplace_back("Accept", "application/json");
  HttpResponse response;
  try {
    response = httpRequest(server.bridge, options);
  } catch (const HttpBadResponseError& error) {
    // Only a non-empty error text is turned into the policy error. Anything else is rethrown
    // unchanged, so the caller still gets the HTTP exception with its response.
    const Json& data = error.response().data;
    if (data.is_object() && data.contains("error") && data["error"].is_string() &&
        !data["error"].get<std::string>().empty())
      throw BusinessSyncPolicyError(data["error"].get<std::string>(), error.response().status);
    throw;
  }
  const Json& data = response.data;
  if (!data.is_object() || !data.contains("sync_policy") || !data["sync_policy"].is_object())
    throw AppError(kSyncPolicyAnswerInvalid);
  const Json& policy = data["sync_policy"];
  if (!policy.contains("automatic_sync_enabled") || !policy["automatic_sync_enabled"].is_boolean())
    throw AppError(kSyncPolicyAnswerInvalid);
  return policy["automatic_sync_enabled"].get<bool>();
}

}  // namespace

bool fetchBusinessSyncPolicy(const BusinessServer& server, int64_t businessId,
                             const std::string& sessionToken) {
  HttpRequestOptions options;
  options.method = "GET";
  options.url = endpoint(server) + "?business_id=" + std::to_string(businessId);
  return requestPolicy(server, std::move(options), sessionToken);
}

bool updateBusinessSyncPolicy(const BusinessServer& server, int64_t businessId, bool enabled,
                              const std::string& sessionToken) {
  HttpRequestOptions options;
  options.method = "PATCH";
  options.url = endpoint(server);
  options.headers = {{"Content-Type", "application/json"}};
  options.data = Json{{"business_id", businessId}, {"automatic_sync_enabled", enabled}};
  return requestPolicy(server, std::move(options), sessionToken);
}

}  // namespace kestrova::app
