#include "host/services/services_commands.h"

#include <memory>

#include "host/app/host.h"
#include "host/app/request.h"
#include "host/services/credential_store_config.h"
#include "host/services/secure_storage.h"

namespace kestrova::host {
namespace {

std::vector<Command> secureStorageCommands(std::shared_ptr<SecureStorage> storage) {
  std::vector<Command> commands;
  commands.push_back(
      Command{"desktop_secure_storage_get", Execution::Worker, [storage](const Json& args) {
                const auto request = RecordReader::request("desktop_secure_storage_get", args);
                const auto value = storage->get(request.string("key"));
                Json result = Json::object();
                result["value"] = value ? Json(*value) : Json(nullptr);
                return result;
              }});
  commands.push_back(
      Command{"desktop_secure_storage_set", Execution::Worker, [storage](const Json& args) {
                const auto request = RecordReader::request("desktop_secure_storage_set", args);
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

}  // namespace

std::vector<Command> servicesCommands(const HostEnvironment& environment) {
  auto store = environment.credentialStore
                   ? environment.credentialStore
                   : configuredCredentialStore(environment.paths.roamingData);
  auto storage = std::make_shared<SecureStorage>(std::move(store), environment.diagnostics);
  return secureStorageCommands(std::move(storage));
}

}  // namespace kestrova::host
