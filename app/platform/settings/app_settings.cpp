#include "app/platform/settings/app_settings.h"

#include <array>

#include <algorithm>

#include "app/platform/access/business_context_store.h"
#include "app/platform/access/normalized_text.h"
#include "app/platform/database/sql_helpers.h"

namespace kestrova::app {

std::span<const ErrorText> appSettingsErrorTexts() {
  static constexpr std::array<ErrorText, 2> kTexts = {{
      {"", kInvalidBusinessCountry, "رمز البلد غير صالح: أدخل حرفين لاتينيين أو اترك الحقل فارغاً."},
      {"", kInvalidPosAppearance, "مظهر نقطة البيع غير صالح."},
  }};
  return kTexts;
}
namespace {

constexpr const char* kDefaultCountry = "SY";

constexpr const char* kSelectSql =
    "SELECT currency, business_country, business_name, business_address, business_phone, "
    "show_frequent_actions, invoice_destination_enabled, invoice_customer_balance_enabled, "
    "pos_categories_enabled, pos_card_size, pos_product_appearance FROM app_settings WHERE id = 1";

// A stored code reads upper-cased when it is three letters (spaces around it ignored), else as the
// default currency: whatever an older version or a damaged row left there, reads never fail.
std::string settingsCurrencyOrDefault(std::string_view stored) {
  const std::string code = upperAsciiText(trimmedText(stored));
  const bool letters = code.size() == 3 && std::all_of(code.begin(), code.end(),
                                                       [](char c) { return c >= 'A' && c <= 'Z'; });
  return letters ? code : std::string(kDefaultAppCurrency);
}

std::string nowText() {
  return isoInstant(SystemClock::instance().nowMillis());
}

// OR IGNORE leaves an existing row untouched, so this can run before each read or write. It is
// itself a write, so even the getters need a transaction that allows writing.
void ensureRow(TransactionContext& context) {
  context.runAsync(
      "INSERT OR IGNORE INTO app_settings (id, currency, business_country, show_frequent_actions) "
      "VALUES (1, ?, ?, 1)",
      {settingsCurrencyOrDefault(""), kDefaultCountry});
}

// A missing column, a NULL and a value that is not text all read as an empty string, which the
// callers treat as not set.
std::string textOf(const Json& row, const char* column) {
  const auto found = row.find(column);
  return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The fallback applies only to a missing or NULL column; a stored value is judged by sqlTruthy()
// even when the fallback is true.
bool flagOf(const Json& row, const char* column, bool fallback) {
  const auto found = row.find(column);
  return found != row.end() && !found->is_null() ? sqlTruthy(*found) : fallback;
}

// The first entry of the list doubles as the default, so its order at the call site matters: an
// unknown card size reads as "medium" because that is listed first. The list must not be empty.
std::string oneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* choice : allowed) {
    if (value == choice)
      return value;
  }
  return *allowed.begin();
}

// Sets one flag column of our own table (the column name never comes from outside).
void setFlag(TransactionContext& context, const char* column, bool enabled) {
  ensureRow(context);
  // A bound parameter can stand for a value but not for a column name, hence the concatenation;
  // the flag and the time are still bound.
  context.runAsync(
      std::string("UPDATE app_settings SET ") + column + " = ?, updated_at = ? WHERE id = 1",
      {enabled ? 1 : 0, nowText()});
}

// Checks the shape only, not whether such a country exists: "QQ" passes, while "sy" fails, so the
// caller upper-cases first.
bool isCountryCode(const std::string& code) {
  return code.size() == 2 && std::all_of(code.begin(), code.end(), [](char letter) {
           return letter >= 'A' && letter <= 'Z';
         });
}

// The seeded default price list moves to the new currency while it is still in the old one (or
// in none) and nobody has priced anything in it.
void moveUntouchedDefaultPriceList(TransactionContext& context, const std::string& from,
                                   const std::string& to) {
  // The statement below names both tables and would fail if either were absent.
  if (!tableExists(context, "price_lists") || !tableExists(context, "product_prices"))
    return;
  // All conditions sit in the WHERE clause, so a list in a third currency or with any price row
  // matches nothing and stays as it is. The column is trimmed and upper-cased before the
  // comparison, so " usd " matches a from of "USD"; from itself must already be upper-cased.
  context.runAsync(
      "UPDATE price_lists SET currency = ?, updated_at = ? WHERE sync_id = ? "
      "AND (currency IS NULL OR TRIM(currency) = '' OR UPPER(TRIM(currency)) = ?) "
      "AND NOT EXISTS (SELECT 1 FROM product_prices WHERE price_list_id = price_lists.id)",
      {to, nowText(), kSeedDefaultPriceList, from});
}

}  // namespace

AppSettings getAppSettings(TransactionContext& context) {
  ensureRow(context);
  AppSettings settings;
  const std::optional<Json> row = context.getFirstAsync(kSelectSql);
  const Json stored = row.value_or(Json::object());
  settings.currency = settingsCurrencyOrDefault(textOf(stored, "currency"));
  settings.businessCountry = upperAsciiText(trimmedText(textOf(stored, "business_country")));
  // Tested after trimming, so a country made only of spaces also gets the default.
  if (settings.businessCountry.empty())
    settings.businessCountry = kDefaultCountry;
  settings.businessName = textOf(stored, "business_name");
  settings.businessAddress = textOf(stored, "business_address");
  settings.businessPhone = textOf(stored, "business_phone");
  settings.showFrequentActions = flagOf(stored, "show_frequent_actions", true);
  settings.invoiceDestinationEnabled = flagOf(stored, "invoice_destination_enabled", false);
  settings.invoiceCustomerBalanceEnabled =
      flagOf(stored, "invoice_customer_balance_enabled", false);
  settings.posCategoriesEnabled = flagOf(stored, "pos_categories_enabled", false);
  settings.posCardSize = oneOf(textOf(stored, "pos_card_size"), {"medium", "small", "large"});
  settings.posProductAppearance =
      oneOf(textOf(stored, "pos_product_appearance"), {"images", "colors"});

  const BusinessContext business = getBusinessContextState(context);
  if (business.isBusiness() && business.isActive() && business.remoteSettings) {
    const BusinessRemoteSettings& remote = *business.remoteSettings;
    // Each field is taken over separately: an absent remote value keeps the local one, while a
    // remote value that is present but empty replaces it. Only the returned struct changes; the
    // row keeps the local profile.
    settings.businessName = remote.businessName.value_or(settings.businessName);
    settings.businessAddress = remote.businessAddress.value_or(settings.businessAddress);
    settings.businessPhone = remote.businessPhone.value_or(settings.businessPhone);
  }
  return settings;
}

std::string getAppCurrency(TransactionContext& context) {
  ensureRow(context);
  const std::optional<Json> row =
      context.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  return settingsCurrencyOrDefault(row ? textOf(*row, "currency") : std::string());
}

std::string setAppCurrency(TransactionContext& context, std::string_view code,
                           const DomainRules& rules) {
  const std::string current = getAppCurrency(context);
  std::string next = upperAsciiText(trimmedText(code));
  if (next == current) {
    context.runAsync("UPDATE app_settings SET currency = ?, updated_at = ? WHERE id = 1",
                     {next, nowText()});
    return next;
  }
  next = rules.normalizeSupportedCurrency(next);
  rules.requireUnlockedBaseCurrency(context);
  moveUntouchedDefaultPriceList(context, current, next);
  context.runAsync(
      "UPDATE app_settings SET currency = ?, enabled_currencies_json = NULL, updated_at = ? "
      "WHERE id = 1",
      {next, nowText()});
  return next;
}

void setBusinessCountry(TransactionContext& context, std::string_view code) {
  const std::string country = upperAsciiText(trimmedText(code));
  if (!country.empty() && !isCountryCode(country))
    throw AppSettingsError(std::string(kInvalidBusinessCountry));
  ensureRow(context);
  context.runAsync("UPDATE app_settings SET business_country = ?, updated_at = ? WHERE id = 1",
                   {country.empty() ? std::string(kDefaultCountry) : country, nowText()});
}

void setShowFrequentActions(TransactionContext& context, bool enabled) {
  setFlag(context, "show_frequent_actions", enabled);
}

void setInvoiceDestinationEnabled(TransactionContext& context, bool enabled) {
  setFlag(context, "invoice_destination_enabled", enabled);
}

void setInvoiceCustomerBalanceEnabled(TransactionContext& context, bool enabled) {
  setFlag(context, "invoice_customer_balance_enabled", enabled);
}

void setPosCategoriesEnabled(TransactionContext& context, bool enabled) {
  setFlag(context, "pos_categories_enabled", enabled);
}

void setPosAppearance(TransactionContext& context, std::string_view cardSize,
                      std::string_view appearance) {
  const bool validSize = cardSize == "small" || cardSize == "medium" || cardSize == "large";
  const bool validAppearance = appearance == "images" || appearance == "colors";
  if (!validSize || !validAppearance)
    throw AppSettingsError(std::string(kInvalidPosAppearance));
  ensureRow(context);
  context.runAsync(
      "UPDATE app_settings SET pos_card_size = ?, pos_product_appearance = ?, updated_at = ? "
      "WHERE id = 1",
      {std::string(cardSize), std::string(appearance), nowText()});
}

BusinessProfile getBusinessProfile(TransactionContext& context) {
  // Going through getAppSettings() applies the business override here too.
  const AppSettings settings = getAppSettings(context);
  return {settings.businessName, settings.businessAddress, settings.businessPhone};
}

// The clock is kept by reference, so the one passed in must outlive the store.
AppSettingsStore::AppSettingsStore(ActiveWorkspacePredicate isActiveWorkspace, const Clock& clock)
    : isActiveWorkspace_(std::move(isActiveWorkspace)), clock_(clock) {}

BusinessProfile AppSettingsStore::setBusinessProfile(TransactionContext& context,
                                                     const BusinessProfile& profile,
                                                     std::optional<std::string> updatedAt) {
  ensureRow(context);
  context.runAsync(
      "UPDATE app_settings SET business_name = ?, business_address = ?, business_phone = ?, "
      "updated_at = ? WHERE id = 1",
      {trimmedText(profile.businessName), trimmedText(profile.businessAddress),
       trimmedText(profile.businessPhone), updatedAt.value_or(isoInstant(clock_.nowMillis()))});
  // Read back instead of echoing the input: under an active business membership the shown profile
  // can differ from the one just stored, and subscribers should get what the user sees.
  const BusinessProfile shown = getBusinessProfile(context);
  const WorkspaceIdentity workspace = context.identity();
  // The profile and identity are captured by value because the callback may run after this frame
  // and the context are gone. The predicate is asked at that moment, not now, since the active
  // workspace may change before the commit.
  context.afterCommit([this, shown, workspace] {
    if (!isActiveWorkspace_ || isActiveWorkspace_(workspace))
      notifyBusinessProfileChanged(shown);
  });
  return shown;
}

BusinessProfile AppSettingsStore::applyBusinessProfileSnapshot(TransactionContext& context,
                                                               const BusinessProfile& profile,
                                                               const std::string& updatedAt) {
  return setBusinessProfile(context, profile, updatedAt);
}

int AppSettingsStore::subscribeToBusinessProfileChanges(ProfileListener listener) {
  // Ids only count upwards and are not reused, so a stale id cannot remove a later listener.
  std::lock_guard lock(mutex_);
  listeners_[nextId_] = std::move(listener);
  return nextId_++;
}

void AppSettingsStore::unsubscribe(int id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void AppSettingsStore::notifyBusinessProfileChanged(const BusinessProfile& profile) {
  // Listeners are called from a copy with the lock released, so one may subscribe or unsubscribe
  // during its own call without deadlock. A listener removed just after the copy can still receive
  // this notification.
  std::map<int, ProfileListener> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
  }
  for (const auto& [id, listener] : listeners)
    listener(profile);
}

}  // namespace kestrova::app
