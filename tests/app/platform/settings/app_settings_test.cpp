// Application settings and the business profile on a real workspace database
// (the current schema), through a real host and the page's database runtime.
#include "app/platform/settings/app_settings.h"

#include <gtest/gtest.h>

#include "app/domain/money/money_error.h"
#include "app/domain/workspace/workspace_domain_rules.h"
#include "app/platform/access/business_context_store.h"
#include "app/platform/schema/runtime_migrations.h"
#include "shell/in_process_bridge.h"
#include "testing/app_host_fixture.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

// Settings are exercised against a database that the page runtime opens and migrates under a
// temporary root. Settings functions run inside the page's transactions, while raw SQL sets up
// states and checks columns. The profile store and the context store stand beside the page and
// share one manual clock, so timestamps can be compared exactly.
class AppSettingsTest : public ::testing::Test {
 protected:
  AppSettingsTest() {
    // The fixture's hooks are kept and just the migration step is replaced, so the database gets
    // its schema when the page opens it. The hooks are moved into the options, so this must come
    // first.
    DatabaseRuntimeHooks hooks = fixture_.hooks();
    hooks.runMigrations = makeRuntimeMigrationsHook({});
    AppRuntimeOptions options;
    options.bridge = std::make_shared<InProcessBridge>(fixture_.host());
    options.sessionStorage = fixture_.session();
    options.databaseHooks = std::move(hooks);
    page_ = std::make_unique<AppRuntime>(std::move(options));
  }

  // Hands back what the work returns and lets its exceptions through; the refusal tests depend on
  // catching them outside the transaction.
  template <typename Work>
  auto inTransaction(Work&& work) {
    return page_->database().withDatabaseTransaction(std::forward<Work>(work));
  }

  AppSettings settings() {
    return inTransaction([](TransactionContext& context) { return getAppSettings(context); });
  }

  // Reads the raw columns past getAppSettings, so a test can tell a null enabled list from a
  // stored one. The row must exist, because the result is dereferenced directly.
  Json settingsRow() {
    return *page_->database().getFirstAsync(
        "SELECT currency, enabled_currencies_json FROM app_settings WHERE id = "
        "1");
  }

  // Finds the seeded list by its sync_id. Its currency is null in a fresh workspace, which the
  // tests tell apart from a stored code.
  Json defaultPriceList() {
    return *page_->database().getFirstAsync(
        "SELECT id, currency FROM price_lists WHERE sync_id = "
        "'seed-price-list-default'");
  }

  // Applies a snapshot for business 5 with the given membership status. A later call replaces the
  // earlier status, so one test can go from revoked to active. The address is left out on purpose,
  // to show how a missing value reads back.
  void becomeBusiness(const std::string& status) {
    BusinessAccessSnapshot snapshot;
    snapshot.businessId = 5;
    snapshot.businessName = "Remote name";
    snapshot.role = "staff";
    snapshot.membershipStatus = status;
    snapshot.policyVersion = 29;
    snapshot.roleLabel = "staff";
    snapshot.settings = {"USD", "Remote name", std::nullopt, "999", false};
    inTransaction([&](TransactionContext& context) {
      contexts_.applyBusinessContextSnapshot(context, snapshot);
    });
  }

  // Declaration order matters here: fixture_ is built from root_.path(), so root_ has to be
  // constructed first and destroyed last.
  kestrova::testing::TempDir root_;
  kestrova::testing::AppHostFixture fixture_{root_.path()};
  std::unique_ptr<AppRuntime> page_;
  ManualClock clock_;
  bool workspaceActive_ = true;
  // The callback reads workspaceActive_ through this on each call, so a test can flip the flag
  // without building a new store.
  AppSettingsStore store_{[this](const WorkspaceIdentity&) { return workspaceActive_; }, clock_};
  BusinessContextStore contexts_{nullptr, clock_};
};

TEST_F(AppSettingsTest, AFreshWorkspaceReadsTheDefaultsAndARemovedRowComesBack) {
  const AppSettings defaults = settings();
  EXPECT_EQ(defaults,
            (AppSettings{"USD", "SY", "", "", "", true, false, false, false, "medium", "images"}));
  // The read that follows must put the row back, not merely answer with defaults; the query for id
  // 1 after it proves that the row was written.
  page_->database().runAsync("DELETE FROM app_settings");
  EXPECT_EQ(settings(), defaults);
  EXPECT_TRUE(page_->database().getFirstAsync("SELECT id FROM app_settings WHERE id = 1"));
}

TEST_F(AppSettingsTest, ChangingTheCurrencyClearsEnabledCurrenciesAndMovesTheUntouchedPriceList) {
  page_->database().runAsync(
      "UPDATE app_settings SET enabled_currencies_json "
      "= '[\"USD\",\"EUR\"]' WHERE id = 1");
  page_->database().runAsync(
      "UPDATE price_lists SET currency = 'USD' WHERE "
      "sync_id = 'seed-price-list-default'");

  EXPECT_EQ(inTransaction([](TransactionContext& c) {
              return setAppCurrency(c, " usd ", WorkspaceDomainRules{});
            }),
            "USD");
  EXPECT_EQ(settingsRow()["enabled_currencies_json"], "[\"USD\",\"EUR\"]")
      << "an unchanged currency keeps the enabled list";

  EXPECT_EQ(inTransaction([](TransactionContext& c) {
              return setAppCurrency(c, " eur ", WorkspaceDomainRules{});
            }),
            "EUR");
  EXPECT_EQ(settingsRow()["currency"], "EUR");
  EXPECT_TRUE(settingsRow()["enabled_currencies_json"].is_null());
  EXPECT_EQ(defaultPriceList()["currency"], "EUR");
  EXPECT_EQ(inTransaction([](TransactionContext& c) { return getAppCurrency(c); }), "EUR");
}

TEST_F(AppSettingsTest, APricedOrForeignDefaultPriceListStaysWhereItIs) {
  page_->database().runAsync(
      "INSERT INTO products (sync_id, name, default_selling_price_minor) "
      "VALUES ('p1', 'Tea', 0)");
  page_->database().runAsync(
      "INSERT INTO product_prices (sync_id, product_id, price_list_id, "
      "price_minor) "
      "SELECT 'pp1', p.id, l.id, 0 FROM products p, price_lists l "
      "WHERE p.sync_id = 'p1' AND l.sync_id = 'seed-price-list-default'");
  inTransaction([](TransactionContext& c) { setAppCurrency(c, "EUR", WorkspaceDomainRules{}); });
  EXPECT_TRUE(defaultPriceList()["currency"].is_null()) << "a list with prices moved";

  page_->database().runAsync("DELETE FROM product_prices");
  page_->database().runAsync(
      "UPDATE price_lists SET currency = 'SYP' WHERE "
      "sync_id = 'seed-price-list-default'");
  inTransaction([](TransactionContext& c) { setAppCurrency(c, "USD", WorkspaceDomainRules{}); });
  EXPECT_EQ(defaultPriceList()["currency"], "SYP") << "a list in another currency moved";
}

TEST_F(AppSettingsTest, RefusesBadOrLockedCurrencyChangesAndChangesNothing) {
  page_->database().runAsync(
      "UPDATE app_settings SET enabled_currencies_json "
      "= '[\"USD\"]' WHERE id = 1");
  const Json before = settingsRow();
  const std::pair<const char*, MoneyErrorCode> bad[] = {
      {"XYZ", MoneyErrorCode::UnsupportedCurrency},
      {"", MoneyErrorCode::InvalidCurrency},
      {"EURO", MoneyErrorCode::InvalidCurrency},
      {"E1R", MoneyErrorCode::InvalidCurrency},
  };
  for (const auto& [code, expected] : bad) {
    try {
      inTransaction(
          [&](TransactionContext& c) { setAppCurrency(c, code, WorkspaceDomainRules{}); });
      ADD_FAILURE() << code << " was accepted";
    } catch (const MoneyError& error) {
      EXPECT_EQ(error.code(), expected) << code;
    }
  }
  page_->database().runAsync(
      "INSERT INTO products (sync_id, name, default_selling_price_minor) "
      "VALUES ('p', 'Rice', 5)");
  try {
    inTransaction([](TransactionContext& c) { setAppCurrency(c, "EUR", WorkspaceDomainRules{}); });
    ADD_FAILURE() << "a locked base currency changed";
  } catch (const CurrencySettingsError& error) {
    EXPECT_EQ(error.codeName(), "base_locked");
  }
  EXPECT_EQ(settingsRow(), before);
  EXPECT_TRUE(defaultPriceList()["currency"].is_null());
  EXPECT_NO_THROW(inTransaction([](TransactionContext& c) {
    setAppCurrency(c, "usd", WorkspaceDomainRules{});
  })) << "the same currency is no change";
}

TEST_F(AppSettingsTest, StoresCountryFlagsAndPosAppearanceAndRefusesBadValues) {
  // These values all differ from the defaults, so a setter that wrote nothing would show. Frequent
  // actions start on and are switched off; the other flags start off and are switched on.
  inTransaction([](TransactionContext& c) {
    setBusinessCountry(c, " jo ");
    setShowFrequentActions(c, false);
    setInvoiceDestinationEnabled(c, true);
    setInvoiceCustomerBalanceEnabled(c, true);
    setPosCategoriesEnabled(c, true);
    setPosAppearance(c, "large", "colors");
  });
  EXPECT_EQ(settings(),
            (AppSettings{"USD", "JO", "", "", "", false, true, true, true, "large", "colors"}));

  // The pairs cover a bad size, a bad appearance, empty text and a wrong letter case. "Small"
  // shows that matching is case-sensitive.
  const std::pair<const char*, const char*> appearances[] = {
      {"huge", "colors"}, {"small", "pictures"}, {"", ""}, {"Small", "images"}};
  for (const auto& [size, appearance] : appearances) {
    try {
      inTransaction([&](TransactionContext& c) { setPosAppearance(c, size, appearance); });
      ADD_FAILURE() << size << "/" << appearance << " was accepted";
    } catch (const AppSettingsError& error) {
      EXPECT_STREQ(error.what(), "Invalid POS appearance");
    }
  }
  // "ü" takes two bytes in UTF-8, so a check of length alone would let it through.
  for (const char* country : {"JOR", "1A", "ü"}) {
    EXPECT_THROW(inTransaction([&](TransactionContext& c) { setBusinessCountry(c, country); }),
                 AppSettingsError)
        << country;
  }
  // A blank country is not an error: it goes back to the default SY. The card size is still
  // "large", so the refused appearances left no trace.
  inTransaction([](TransactionContext& c) { setBusinessCountry(c, "  "); });
  const AppSettings after = settings();
  EXPECT_EQ(after.businessCountry, "SY");
  EXPECT_EQ(after.posCardSize, "large");
}

TEST_F(AppSettingsTest, BusinessProfileIsTrimmedAnnouncedAfterCommitAndYieldsToTheBusiness) {
  std::vector<BusinessProfile> heard;
  store_.subscribeToBusinessProfileChanges(
      [&](const BusinessProfile& profile) { heard.push_back(profile); });

  // Listeners must not hear a profile that could still be rolled back, so nothing has arrived
  // while the transaction is open.
  inTransaction([&](TransactionContext& c) {
    store_.setBusinessProfile(c, {" My Shop ", " 1 Road ", " 0100 "});
    EXPECT_TRUE(heard.empty());
  });
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (BusinessProfile{"My Shop", "1 Road", "0100"}));
  EXPECT_EQ((*page_->database().getFirstAsync("SELECT updated_at FROM app_settings"))["updated_at"],
            isoInstant(clock_.nowMillis()));

  // The write succeeds and the exception then undoes it; the pending announcement has to go with
  // it.
  EXPECT_THROW(inTransaction([&](TransactionContext& c) {
                 store_.setBusinessProfile(c, {"Lost", "", ""});
                 throw std::runtime_error("rolled back");
               }),
               std::runtime_error);
  // For an inactive workspace the snapshot is still stored, but listeners stay silent. Its
  // timestamp comes from the argument, not from the clock.
  workspaceActive_ = false;
  inTransaction([&](TransactionContext& c) {
    store_.applyBusinessProfileSnapshot(c, {"From device", "", ""}, "2026-02-02T00:00:00.000Z");
  });
  EXPECT_EQ(heard.size(), 1u) << "rolled back or inactive workspace announced";
  EXPECT_EQ((*page_->database().getFirstAsync("SELECT updated_at FROM app_settings"))["updated_at"],
            "2026-02-02T00:00:00.000Z");

  becomeBusiness("revoked");
  EXPECT_EQ(inTransaction([](TransactionContext& c) { return getBusinessProfile(c); }),
            (BusinessProfile{"From device", "", ""}))
      << "a revoked membership has no say";
  // With an active membership the business values replace the local ones, and the address missing
  // from the snapshot reads as an empty string.
  becomeBusiness("active");
  EXPECT_EQ(inTransaction([](TransactionContext& c) { return getBusinessProfile(c); }),
            (BusinessProfile{"Remote name", "", "999"}));
  EXPECT_EQ(settings().businessName, "Remote name");
}

}  // namespace
}  // namespace kestrova::app
