/*
 * Turns a command name and a record into the argument object the host expects and hands it to the
 * bridge. Commands are matched by exact name against a fixed table, so a new command without
 * arguments must be added there, or its record goes out wrapped in "request".
 */
#include "app/platform/bridge/calling_convention.h"

#include <array>
#include <string_view>

namespace kestrova::app {
namespace {

constexpr std::array<std::string_view, 9> kNoArgumentCommands = {
    "desktop_show_main_window", "desktop_update_check",    "desktop_update_download",
    "desktop_update_install",   "desktop_update_status",   "printing_available",
    "printing_discover",        "printing_bridge_version", "printing_network_discover",
};

constexpr std::string_view kPageSizeCommand = "desktop_print_document";

}  // namespace

bool isNoArgumentCommand(const std::string& command) {
  for (const auto name : kNoArgumentCommands) {
    if (name == command)
      return true;
  }
  return false;
}

Json commandArguments(const std::string& command, const Json& record) {
  if (isNoArgumentCommand(command))
    return Json::object();
  if (command == kPageSizeCommand)
    return record;
  return Json{{"request", record}};
}

Json invokeHostCommand(HostBridge& bridge, const std::string& command, const Json& record) {
  return bridge.invoke(command, commandArguments(command, record));
}

// The host's answer is dropped, but a rejection still reaches the caller.
void showDesktopMainWindow(const HostBridgePtr& bridge) {
  if (bridge)
    invokeHostCommand(*bridge, "desktop_show_main_window");
}

}  // namespace kestrova::app
