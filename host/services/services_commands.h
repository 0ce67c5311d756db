// The commands of the host services: secure storage, the HTTP bridge and the file commands.
#pragma once

#include <vector>

#include "host/app/command.h"

namespace kestrova::host {

struct HostEnvironment;

// Builds the commands over the environment's seams: its credential store (the configured one
// when none is given, see credential_store_config.h), its HTTP transport (libcurl when none is
// given), its file dialogs and diagnostics.
std::vector<Command> servicesCommands(const HostEnvironment& environment);

}  // namespace kestrova::host
