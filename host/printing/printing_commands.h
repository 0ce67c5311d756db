// The printing commands of the host's command surface.
#pragma once

#include <memory>
#include <vector>

#include "base/app_paths.h"
#include "host/core/command.h"
#include "host/printing/printing_service.h"

namespace kestrova::host {

// printing_available, printing_bridge_version, printing_settings_read, printing_settings_write,
// printing_read, printing_configure, printing_reserve, printing_submit, printing_discover, and
// the network printers' printing_network_discover, printing_network_check and
// printing_network_test.
// options may be null (production defaults).
std::vector<Command> printingCommands(const AppPaths& paths,
                                      std::shared_ptr<const PrintingOptions> options);

}  // namespace kestrova::host
