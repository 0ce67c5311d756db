/*
 * Builds the list of commands that connects command names and their JSON arguments to the service
 * objects. servicesCommands creates one SecureStorage and one HttpBridge, and the handlers hold
 * them by shared_ptr, so both live as long as a command that uses them. Storage commands come
 * first in the list, then HTTP, then file commands.
 */
#include "host/services/services_commands.h"

#include <memory>

#include "host/core/request.h"
#include "host/services/credential_store_config.h"
#include "host/services/curl_http_transport.h"
#include "host/services/file_commands.h"
#include "host/services/http_bridge.h"
#include "host/services/secure_storage.h"

namespace kestrova::host {
namespace {

// The three handlers share one SecureStorage. Its mutex can keep them from interleaving only
// because of that; a separate object for each command would have a separate lock.
std::vector<Command> secureStorageCommands(std::shared_ptr<SecureStorage> storage) {
  std::vector<Command> commands;
  commands.push_back(
      Command{"desktop_secure_storage_get", Execution::Worker, [storage](const Json& args) {
                const auto request = RecordReader::request("desktop_secure_storage_get", args);
                const auto value = storage->get(request.string("key"));
                Json result = Json::object();
                // A missing item becomes JSON null, while a stored empty string stays "", so the
                // caller can tell them apart.
                result["value"] = value ? Json(*value) : Json(nullptr);
                return result;
              }});
  commands.push_back(
      Command{"desktop_secure_storage_set", Execution::Worker, [storage](const Json& args) {
                const auto request = RecordReader::request("desktop_secure_storage_set", args);
                // Read in a statement of its own: C++ leaves the order of evaluating function
                // arguments open, and this way the key is read before the value.
                const std::string key = request.string("key");
                storage->set(key, request.string("value"));
                return Json(nullptr);
              }});
  commands.push_back(
      Command{"desktop_secure_storage_delete", Execution::Worker, [storage](const Json& args) {
                const auto request = RecordReader::request("desktop_secure_storage_delete", args);
                storage->remove(request.string("key"));
                return Json(nullptr);
              }});
  return commands;
}

// Unlike the storage handlers, these pass the JSON arguments on unread, so taking them apart is
// the bridge's work.
std::vector<Command> httpCommands(std::shared_ptr<HttpBridge> bridge) {
  std::vector<Command> commands;
  commands.push_back(Command{"desktop_http_request", Execution::Worker,
                             [bridge](const Json& args) { return bridge->request(args); }});
  commands.push_back(Command{"desktop_http_multipart_upload", Execution::Worker,
                             [bridge](const Json& args) { return bridge->multipartUpload(args); }});
  commands.push_back(Command{"desktop_http_download", Execution::Worker,
                             [bridge](const Json& args) { return bridge->download(args); }});
  return commands;
}

}  // namespace

std::vector<Command> servicesCommands(const ServicesSetup& setup) {
  // The configured store is created only when the set-up brings none; a given store bypasses the
  // configuration entirely.
  auto store =
      setup.credentialStore ? setup.credentialStore : configuredCredentialStore(setup.roamingData);
  auto storage = std::make_shared<SecureStorage>(std::move(store), setup.diagnostics);
  auto commands = secureStorageCommands(std::move(storage));

  auto transport =
      setup.httpTransport ? setup.httpTransport : std::make_shared<CurlHttpTransport>();
  // The loop keeps the temporary vector alive until it ends, so its commands can be moved out
  // instead of copied.
  for (auto& command : httpCommands(std::make_shared<HttpBridge>(std::move(transport))))
    commands.push_back(std::move(command));
  for (auto& command : fileCommands(setup.dialogs))
    commands.push_back(std::move(command));
  return commands;
}

}  // namespace kestrova::host
