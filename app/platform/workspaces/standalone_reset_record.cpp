/*
 * Converts the reset record between its struct and the JSON text in local storage. Reading
 * separates two cases: no stored text means no reset is pending, while text that is present but
 * incomplete or of the wrong shape throws. The writer and reader spell the field names separately,
 * camel case outside and snake case within settings, so a renamed field must change in both.
 */
#include "app/platform/workspaces/standalone_reset_record.h"

namespace kestrova::app {
namespace {

[[noreturn]] void changed() {
  throw StandaloneResetError(kStandaloneResetChanged, "changed");
}

// Returns a required text field. A missing field and one of another type fail alike, while an
// empty string is accepted.
std::string member(const Json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string())
    changed();
  return found->get<std::string>();
}

}  // namespace

std::optional<StandaloneResetRecord> readStandaloneResetRecord(const LocalStorage& local,
                                                               const std::string& accountId) {
  const auto stored = local.getString(standaloneResetKey(accountId));
  if (!stored)
    return std::nullopt;
  // Parsing with exceptions turned off yields a discarded value for broken text; that is not an
  // object, so it ends in changed() like any other malformed record.
  const Json value = Json::parse(*stored, nullptr, false);
  if (!value.is_object() || !value.contains("settings") || !value["settings"].is_object())
    changed();
  StandaloneResetRecord record;
  record.accountId = member(value, "accountId");
  record.databaseName = member(value, "databaseName");
  record.installId = member(value, "installId");
  record.phase = member(value, "phase");
  // Unknown phases are refused here because recover treats whatever is neither "complete" nor
  // "media" as "database" and would delete the file.
  if (record.phase != "media" && record.phase != "database" && record.phase != "complete")
    changed();
  const Json& settings = value["settings"];
  record.settings.currency = member(settings, "currency");
  record.settings.businessCountry = member(settings, "business_country");
  record.settings.businessName = member(settings, "business_name");
  record.settings.businessAddress = member(settings, "business_address");
  record.settings.businessPhone = member(settings, "business_phone");
  const auto enabled = settings.find("enabled_currencies_json");
  // The only optional setting: absent and null both mean no value, and the writer stores null for
  // it.
  if (enabled != settings.end() && !enabled->is_null()) {
    if (!enabled->is_string())
      changed();
    record.settings.enabledCurrenciesJson = enabled->get<std::string>();
  }
  return record;
}

// Replaces the whole record under the key of its own accountId, so a caller that advances the
// phase must pass the settings along with it.
void writeStandaloneResetRecord(LocalStorage& local, const StandaloneResetRecord& record) {
  const auto& settings = record.settings;
  const Json value = {
      {"accountId", record.accountId},
      {"databaseName", record.databaseName},
      {"installId", record.installId},
      {"phase", record.phase},
      {"settings",
       {{"currency", settings.currency},
        {"business_country", settings.businessCountry},
        {"business_name", settings.businessName},
        {"business_address", settings.businessAddress},
        {"business_phone", settings.businessPhone},
        {"enabled_currencies_json",
         settings.enabledCurrenciesJson ? Json(*settings.enabledCurrenciesJson) : Json()}}}};
  local.set(standaloneResetKey(record.accountId), value.dump());
}

}  // namespace kestrova::app
