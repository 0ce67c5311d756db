// The commands of the host services: secure storage, the HTTP bridge and the file commands.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "host/core/command.h"
#include "host/core/diagnostics.h"
#include "host/core/file_dialogs.h"

namespace kestrova::host {

class CredentialStore;  // host/services/credential_store.h
class HttpTransport;    // host/services/http_transport.h

// What the services need from the host that runs them. dialogs and diagnostics must be set.
struct ServicesSetup {
  // The roaming data folder (the file credential store lives below it when chosen).
  std::filesystem::path roamingData;
  std::shared_ptr<FileDialogs> dialogs;
  std::shared_ptr<DiagnosticSink> diagnostics;
  // Secure storage's credential store; null: the one chosen by configuration.
  std::shared_ptr<CredentialStore> credentialStore;
  // The HTTP bridge's transport; null: libcurl.
  std::shared_ptr<HttpTransport> httpTransport;
};

// Builds the commands over the set-up's seams: its credential store (the configured one when none
// is given, see credential_store_config.h), its HTTP transport (libcurl when none is given), its
// file dialogs and diagnostics.
std::vector<Command> servicesCommands(const ServicesSetup& setup);

}  // namespace kestrova::host
