// The bridge to a host running in the same process: the one place where the business core meets
// a host header. It forwards every call to Host::invoke and turns the host's CommandError into
// HostRejection with the same text. Thread-safe (Host::invoke is). The host must outlive it.
#pragma once

#include "app/platform/bridge/host_bridge.h"

namespace kestrova::host {
class Host;
}

namespace kestrova::app {

class InProcessBridge final : public HostBridge {
 public:
  explicit InProcessBridge(host::Host& host) : host_(host) {}
  Json invoke(const std::string& command, const Json& args) override;

 private:
  host::Host& host_;
};

}  // namespace kestrova::app
