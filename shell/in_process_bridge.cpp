/*
 * Hands each call to the host on the caller's own thread; exceptions other than CommandError leave
 * invoke unchanged.
 */
#include "shell/in_process_bridge.h"

#include "host/core/command.h"
#include "host/app/host.h"

namespace kestrova::app {

Json InProcessBridge::invoke(const std::string& command, const Json& args) {
  try {
    return host_.invoke(command, args);
  } catch (const host::CommandError& rejection) {
    throw HostRejection(rejection.what());
  }
}

}  // namespace kestrova::app
