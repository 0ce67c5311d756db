/*
 * Saves and reads the personal name of a workspace as one JSON object in local storage. Saving
 * runs both checks before it builds the record, then writes and returns the same values, so a
 * caller need not read them back. Reading insists only on a string name and does not repeat the
 * length check.
 */
#include "app/platform/workspaces/personal_name.h"

#include "app/platform/access/normalized_text.h"
#include "base/random.h"
#include "base/utf16.h"

namespace kestrova::app {

PersonalName savePersonalName(AccountRegistry& registry, const std::string& accountId,
                              const std::string& name, bool pending,
                              std::optional<int64_t> userId) {
  const std::string trimmed = trimmedText(name);
  // The length is taken after trimming, so a name of blanks only is refused, as is text for which
  // no length can be computed. A character outside the basic plane counts as two units: 50 such
  // emoji fill the limit of 100.
  const auto units = utf16Length(trimmed);
  if (!units || *units < 1 || *units > 100)
    throw AccountRegistryError(kPersonalNameInvalid);
  if (!registry.findAccountProfile(accountId))
    throw AccountRegistryError(account_text::kAccountNotFound);
  PersonalName record;
  record.userId = userId;
  record.name = trimmed;
  record.pending = pending;
  // The random part tells apart two saves made within the same millisecond.
  record.revision = std::to_string(registry.clock().nowMillis()) + "-" + randomHex(8);
  registry.localStorage().setItem(account_keys::kPersonalProfilePrefix + accountId,
                                  Json{{"userId", userId ? Json(*userId) : Json()},
                                       {"name", record.name},
                                       {"pending", record.pending},
                                       {"revision", record.revision}});
  return record;
}

std::optional<PersonalName> readPersonalName(const LocalStorage& local,
                                             const std::string& accountId) {
  const Json stored = local.getItem(account_keys::kPersonalProfilePrefix + accountId);
  if (!stored.is_object() || !stored.contains("name") || !stored["name"].is_string())
    return std::nullopt;
  PersonalName record;
  // A save without a user id stores null, which fails the integer test and leaves userId empty
  // here.
  if (stored.contains("userId") && stored["userId"].is_number_integer())
    record.userId = stored["userId"].get<int64_t>();
  record.name = stored["name"].get<std::string>();
  record.pending = stored.value("pending", false);
  record.revision = stored.contains("revision") && stored["revision"].is_string()
                        ? stored["revision"].get<std::string>()
                        : std::string();
  return record;
}

}  // namespace kestrova::app
