// The credential store of the desktop session: the Secret Service on the session bus (through
// libsecret), as gnome-keyring and similar keyrings provide it.
//
// Each entry is one item of the default collection with the attributes "service" =
// "com.kestrova.doviklite" and "username" = the entry name; its secret is the text. Nothing is
// kept between operations except libsecret's own connection to the service. Failing to reach the
// bus or the service (no session bus, no secret service, a failed session) is a Kind::Access
// error; an error answered by the service is Kind::Failure. Thread-safe.
#pragma once

#include "host/services/credential_store.h"

namespace kestrova::host {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  std::optional<std::string> read(const std::string& name) override;
  void write(const std::string& name, const std::string& secret) override;
  bool remove(const std::string& name) override;
};

}  // namespace kestrova::host
