/*
 * Checks how currency settings are read, normalised, changed and enforced, each test on a
 * workspace of its own. Reads and changes take an open transaction, and listeners registered on
 * the service are told after a commit. The last test depends on its order: the base currency is
 * changed while the books are empty, then a priced product locks it, and the later checks run
 * against the settings left by the steps before.
 */
#include <gtest/gtest.h>

#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money_error.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app {
namespace {

using testing::DomainFixture;

// Returns the error's code name, or an empty text when nothing is thrown. Other exception types
// pass through and fail the test.
std::string settingsFailure(const std::function<void()>& work) {
  try {
    work();
  } catch (const CurrencySettingsError& error) {
    return std::string(error.codeName());
  }
  return "";
}

TEST(CurrencySettings, EnabledSetIsDerivedFromUsedCurrenciesUntilStored) {
  DomainFixture fixture;
  fixture.transaction([](TransactionContext& sql) {
    sql.runAsync(
        "INSERT INTO money_accounts (sync_id, name, kind, currency) VALUES ('m1', 'Till', 'cash', "
        "'syp')");
    sql.runAsync(
        "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
        "VALUES ('r1', '2024-01-01', 'EUR', 'USD', 1.1)");
    sql.runAsync(
        "INSERT INTO money_accounts (sync_id, name, kind, currency) VALUES ('m2', 'Bank', 'bank', "
        "'SAR')");
    // The derived set joins the base, both sides of the rate and the money accounts' currencies,
    // in upper case and sorted.
    EXPECT_EQ(getCurrencySettings(sql), (CurrencySettings{"USD", {"EUR", "SAR", "SYP", "USD"}}));
    // A stored list replaces the derived one: EUR, SAR and SYP drop out although rows still use
    // them. The repeated JOD collapses and the base USD is added.
    sql.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"JOD\",\"JOD\"]'");
    EXPECT_EQ(getCurrencySettings(sql), (CurrencySettings{"USD", {"JOD", "USD"}}));
  });
}

TEST(CurrencySettings, NormalisationRefusesUnsupportedOrBaseless) {
  EXPECT_EQ(normalizeCurrencySettings({"usd", {"SYP", "usd", "SYP"}}),
            (CurrencySettings{"USD", {"SYP", "USD"}}));
  EXPECT_EQ(settingsFailure([] { normalizeCurrencySettings({"USD", {"SYP"}}); }), "base_required");
  EXPECT_EQ(settingsFailure([] {
              normalizeCurrencySettings({"GBP", {"GBP"}});
            }),
            "invalid_settings");
  EXPECT_EQ(settingsFailure([] {
              normalizeCurrencySettings({"USD", {"USD", "XYZ"}});
            }),
            "invalid_settings");
  // Repeats of USD would shrink to one valid entry, so it is the length of 65 that is refused,
  // before duplicates count for anything.
  EXPECT_EQ(settingsFailure([] {
              normalizeCurrencySettings({"USD", std::vector<std::string>(65, "USD")});
            }),
            "invalid_settings");
}

TEST(CurrencySettings, BaseLocksOnceBooksExistAndListenersHearCommitsOnly) {
  DomainFixture fixture;
  CurrencySettingsService service;
  std::vector<CurrencySettings> heard;
  const int id = service.subscribeToCurrencySettingsChanges(
      [&](const CurrencySettings& settings) { heard.push_back(settings); });

  // The change is applied before the throw, so a service that announced at once would already have
  // filled the list.
  EXPECT_THROW(fixture.transaction([&](TransactionContext& sql) {
    service.applyCurrencySettings(sql, {"SYP", {"SYP", "USD"}});
    throw std::runtime_error("rolled back");
  }),
               std::runtime_error);
  EXPECT_TRUE(heard.empty()) << "a rolled-back change is not announced";

  fixture.transaction([&](TransactionContext& sql) {
    EXPECT_FALSE(isBaseCurrencyLocked(sql));
    service.applyCurrencySettings(sql, {"SYP", {"USD", "SYP"}});
  });
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (CurrencySettings{"SYP", {"SYP", "USD"}}));

  fixture.transaction([&](TransactionContext& sql) {
    sql.runAsync(
        "INSERT INTO products (sync_id, name, default_selling_price_minor) VALUES ('p1', 'Tea', "
        "0)");
    EXPECT_FALSE(isBaseCurrencyLocked(sql)) << "an unpriced product does not lock";
    sql.runAsync(
        "INSERT INTO products (sync_id, name, default_selling_price_minor) VALUES ('p2', 'Rice', "
        "5000)");
    EXPECT_TRUE(isBaseCurrencyLocked(sql));
    // The error is caught inside the transaction, which goes on with its earlier inserts intact.
    EXPECT_EQ(settingsFailure([&] {
                service.applyCurrencySettings(sql, {"USD", {"USD"}});
              }),
              "base_locked");
    // Enabled currencies may still change.
    service.applyCurrencySettings(sql, {"SYP", {"SYP", "EUR"}});
    EXPECT_NO_THROW(assertEnabledCurrency("eur", sql));
    EXPECT_EQ(settingsFailure([&] { assertEnabledCurrency("USD", sql); }), "disabled_currency");
    // The third argument exempts a currency, compared without regard to case, so USD passes here
    // although it was refused as disabled just above.
    EXPECT_NO_THROW(assertEnabledCurrency("USD", sql, "usd"));
    EXPECT_NO_THROW(assertDocumentBaseCurrency("SYP", sql));
    EXPECT_EQ(settingsFailure([&] { assertDocumentBaseCurrency("USD", sql); }), "settings_changed");
  });
  service.unsubscribe(id);
  fixture.transaction([&](TransactionContext& sql) {
    service.applyCurrencySettings(sql, {"SYP", {"SYP"}});
  });
  // The two are the commits that set SYP as base and enabled EUR. The refused change and the one
  // made after unsubscribing add nothing.
  EXPECT_EQ(heard.size(), 2u);
  const CurrencySettingsError error(CurrencySettingsErrorCode::DisabledCurrency);
  EXPECT_STREQ(error.what(),
               "This currency is disabled for new entry. Enable it in Settings \u2192 Currencies.");
}

}  // namespace
}  // namespace kestrova::app
