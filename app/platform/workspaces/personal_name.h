// The personal name of a workspace's person, kept in local storage under
// "personal-profile.account." + workspace id as {userId, name, pending, revision}.
//
// savePersonalName trims the name and requires 1 to 100 characters (UTF-16 code units, as the
// screens count them; "Personal name must contain between 1 and 100 characters.") and an existing
// workspace ("Account not found."); a failure stores nothing. The revision is the time and a
// random number, so that a later save always differs. Thread-safe as the registry and storage are.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/workspaces/account_registry.h"

namespace kestrova::app {

inline constexpr const char* kPersonalNameInvalid =
    "Personal name must contain between 1 and 100 characters.";

struct PersonalName {
  std::optional<int64_t> userId;
  std::string name;
  bool pending = false;
  std::string revision;
  bool operator==(const PersonalName&) const = default;
};

PersonalName savePersonalName(AccountRegistry& registry, const std::string& accountId,
                              const std::string& name, bool pending, std::optional<int64_t> userId);
// The stored record (nullopt when none or unreadable).
std::optional<PersonalName> readPersonalName(const LocalStorage& local,
                                             const std::string& accountId);

}  // namespace kestrova::app
