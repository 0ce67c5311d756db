#include "host/printing/printing_commands.h"

namespace kestrova::host {
namespace {

// The printing bridge revision this host speaks (front ends accept 3 to 5).
constexpr int kBridgeVersion = 5;

}  // namespace

std::vector<Command> printingCommands(const AppPaths& paths,
                                      std::shared_ptr<const PrintingOptions> options) {
  auto service =
      std::make_shared<const PrintingService>(paths, options ? *options : PrintingOptions{});
  auto worker = [service](Json (PrintingService::*operation)(const Json&) const) {
    return [service, operation](const Json& args) { return ((*service).*operation)(args); };
  };
  return {
      {"printing_available", Execution::Inline, [](const Json&) { return Json(true); }},
      {"printing_bridge_version", Execution::Inline,
       [](const Json&) { return Json(kBridgeVersion); }},
      {"printing_settings_read", Execution::Worker, worker(&PrintingService::settingsRead)},
      {"printing_settings_write", Execution::Worker, worker(&PrintingService::settingsWrite)},
      {"printing_read", Execution::Worker, worker(&PrintingService::read)},
      {"printing_configure", Execution::Worker, worker(&PrintingService::configure)},
      {"printing_reserve", Execution::Worker, worker(&PrintingService::reserve)},
      {"printing_submit", Execution::Worker, worker(&PrintingService::submit)},
      {"printing_discover", Execution::Worker,
       [service](const Json&) { return service->discover(); }},
      {"printing_network_discover", Execution::Worker,
       [service](const Json&) { return service->networkDiscover(); }},
      {"printing_network_check", Execution::Worker, worker(&PrintingService::networkCheck)},
      {"printing_network_test", Execution::Worker, worker(&PrintingService::networkTest)},
  };
}

}  // namespace kestrova::host
