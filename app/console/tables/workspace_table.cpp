// workspace.*: the application settings of the workspace (among them how the till's sell screen
// shows the catalogue) and its currency settings (the manifest's general-settings resource guards
// them).
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/workspace/workspace_domain_rules.h"
#include "app/platform/settings/app_settings.h"

namespace kestrova::app {
namespace {

constexpr const char* kSettingsResource = "general-settings";

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = "workspace";
  resource.module = "settings";
  resource.fields = {
      readOnly(field("currency", FieldKind::Currency)),
      readOnly(field("businessCountry", FieldKind::Text)),
      readOnly(field("businessName", FieldKind::Text)),
      readOnly(field("businessAddress", FieldKind::Text)),
      readOnly(field("businessPhone", FieldKind::Text)),
      readOnly(field("showFrequentActions", FieldKind::Boolean)),
      readOnly(field("invoiceDestinationEnabled", FieldKind::Boolean)),
      readOnly(field("invoiceCustomerBalanceEnabled", FieldKind::Boolean)),
      readOnly(field("posCategoriesEnabled", FieldKind::Boolean)),
      readOnly(choice("posCardSize", {"small", "medium", "large"})),
      readOnly(choice("posProductAppearance", {"images", "colors"})),
  };
  resource.actions = {"settings",   "set-currency",           "set-country",       "set-profile",
                      "currencies", "set-enabled-currencies", "set-pos-appearance"};
  return resource;
}

// The one answer shape of workspace.settings, set-currency and set-country, so a caller can
// replace its copy of the settings with whatever one of the three returns.
Json settingsJson(const AppSettings& settings) {
  return {{"currency", settings.currency},
          {"businessCountry", settings.businessCountry},
          {"businessName", settings.businessName},
          {"businessAddress", settings.businessAddress},
          {"businessPhone", settings.businessPhone},
          {"showFrequentActions", settings.showFrequentActions},
          {"invoiceDestinationEnabled", settings.invoiceDestinationEnabled},
          {"invoiceCustomerBalanceEnabled", settings.invoiceCustomerBalanceEnabled},
          {"posCategoriesEnabled", settings.posCategoriesEnabled},
          {"posCardSize", settings.posCardSize},
          {"posProductAppearance", settings.posProductAppearance}};
}

// Serves both set-currency and set-country. They differ in the field kind declared beside the
// reader: Currency for the first, plain Text for the second.
std::string readCode(const Arguments& args) {
  return args.text("code");
}

// With the accounting precision (fraction digits) of every supported currency, so that screens
// show amounts at their currency's precision without a table of their own.
Json currenciesJson(const CurrencySettings& settings) {
  Json precisions = Json::object();
  for (const CurrencyInfo& currency : kCurrencyTable)
    precisions[std::string(currency.code)] = currency.accountingPrecision;
  return {{"baseCurrency", settings.baseCurrency},
          {"enabledCurrencies", settings.enabledCurrencies},
          {"precisions", std::move(precisions)}};
}

// The enabled currencies change; the base stays as it is.
Json setEnabledCurrencies(const OperationCall& call, const std::vector<std::string>& codes) {
  TransactionContext& sql = call.transaction;
  // The service takes a whole settings object, so the current one is read first and just its list
  // is replaced. The codes are the complete new list, not an addition: with base USD and EUR
  // enabled, passing GBP hands over base USD and the list GBP alone.
  CurrencySettings settings = getCurrencySettings(sql);
  settings.enabledCurrencies = codes;
  CurrencySettingsService service;
  return currenciesJson(service.applyCurrencySettings(sql, settings));
}

BusinessProfile readProfile(const Arguments& args) {
  return {args.text("businessName"), args.optionalText("businessAddress").value_or(""),
          args.optionalText("businessPhone").value_or("")};
}

// The local business profile (name, address, phone), trimmed by the settings store and stamped
// with the call's clock. The store notifies its subscribers after the commit, so it must outlive
// the transaction: one store for the console, which nobody subscribes to (the application's own
// pages keep theirs).
Json setProfile(const OperationCall& call, const BusinessProfile& profile) {
  static AppSettingsStore store(nullptr);
  store.setBusinessProfile(call.transaction, profile, isoInstant(call.services.clock->nowMillis()));
  return settingsJson(getAppSettings(call.transaction));
}

// The till's catalogue settings: categories on or off, the card size and whether products show
// their images or their category colours. A setting not given keeps its stored value.
struct PosAppearance {
  std::optional<bool> categoriesEnabled;
  std::optional<std::string> cardSize;
  std::optional<std::string> productAppearance;
};

PosAppearance readPosAppearance(const Arguments& args) {
  PosAppearance appearance;
  if (args.has("posCategoriesEnabled"))
    appearance.categoriesEnabled = args.boolean("posCategoriesEnabled", false);
  appearance.cardSize = args.optionalText("posCardSize");
  appearance.productAppearance = args.optionalText("posProductAppearance");
  return appearance;
}

Json savePosAppearance(const OperationCall& call, const PosAppearance& given) {
  TransactionContext& sql = call.transaction;
  const AppSettings stored = getAppSettings(sql);
  if (given.categoriesEnabled)
    setPosCategoriesEnabled(sql, *given.categoriesEnabled);
  if (given.cardSize || given.productAppearance)
    setPosAppearance(sql, given.cardSize.value_or(stored.posCardSize),
                     given.productAppearance.value_or(stored.posProductAppearance));
  return settingsJson(getAppSettings(sql));
}

}  // namespace

ModuleTable workspaceTable() {
  const std::string view = manifestPermission(kSettingsResource, "view");
  const std::string update = manifestPermission(kSettingsResource, "update");
  ModuleTable table;
  table.resource = definition();
  table.operations = {
      operation<int>(
          "workspace.settings", view, OperationKind::Read, {}, [](const Arguments&) { return 0; },
          [](const OperationCall& call, const int&) {
            return settingsJson(getAppSettings(call.transaction));
          }),
      operation<std::string>("workspace.set-currency", update, OperationKind::Write,
                             {required(field("code", FieldKind::Currency))}, readCode,
                             [](const OperationCall& call, const std::string& code) {
                               setAppCurrency(call.transaction, code, WorkspaceDomainRules{});
                               return settingsJson(getAppSettings(call.transaction));
                             }),
      operation<std::string>("workspace.set-country", update, OperationKind::Write,
                             {required(field("code", FieldKind::Text))}, readCode,
                             [](const OperationCall& call, const std::string& code) {
                               setBusinessCountry(call.transaction, code);
                               return settingsJson(getAppSettings(call.transaction));
                             }),
      operation<BusinessProfile>(
          "workspace.set-profile", update, OperationKind::Write,
          {required(field("businessName", FieldKind::Text)),
           field("businessAddress", FieldKind::Text), field("businessPhone", FieldKind::Text)},
          readProfile, setProfile),
      operation<int>(
          "workspace.currencies", view, OperationKind::Read, {}, [](const Arguments&) { return 0; },
          [](const OperationCall& call, const int&) {
            TransactionContext& sql = call.transaction;
            return currenciesJson(getCurrencySettings(sql));
          }),
      operation<std::vector<std::string>>(
          "workspace.set-enabled-currencies", update, OperationKind::Write,
          {required(field("codes", FieldKind::TextList))},
          [](const Arguments& args) { return args.textList("codes"); }, setEnabledCurrencies),
      operation<PosAppearance>("workspace.set-pos-appearance", update, OperationKind::Write,
                               {field("posCategoriesEnabled", FieldKind::Boolean),
                                choice("posCardSize", {"small", "medium", "large"}),
                                choice("posProductAppearance", {"images", "colors"})},
                               readPosAppearance, savePosAppearance),
  };
  return table;
}

}  // namespace kestrova::app
