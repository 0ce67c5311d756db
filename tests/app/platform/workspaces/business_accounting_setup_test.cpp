// Business accounting set-up on real workspace databases (full schema, chart templates) opened
// through the runtime and the host, as enrolment opens them.
#include <gtest/gtest.h>

#include "app/platform/workspaces/business_accounting_setup.h"
#include "tests/app/platform/workspaces/workspace_fixture.h"

namespace kestrova::app {
namespace {

using testing::messageOf;

// Country and currency are passed on as given, so tests can check how they are normalised. The
// version is 1, the one that the set-up accepts, and the default chart is version 3 of
// general-trading.
BusinessAccountingSetup setupOf(std::string country, std::string currency,
                                ChartTemplateRef chart = {"general-trading", 3}) {
  BusinessAccountingSetup setup;
  setup.version = 1;
  setup.country = std::move(country);
  setup.baseCurrency = std::move(currency);
  setup.chartTemplate = std::move(chart);
  return setup;
}

struct BusinessAccountingSetupTest : ::testing::Test {
  testing::WorkspaceFixture fixture;
  std::unique_ptr<WorkspacePage> page = fixture.openPage();
  WorkspaceAccessPort access = page->accessPort();
  const DomainRules& rules = page->domain();
  DatabaseRuntime& database = page->database();

  // The store must be initialised before a test creates workspaces and switches between them.
  void SetUp() override { page->store().initialize(); }

  // A new workspace made active: a draft waits for its set-up, an activated one opens as a
  // personal workspace with its chart.
  AccountProfile freshWorkspace(bool activated) {
    AccountProfile profile = page->registry().createDraftAccountProfile({});
    // Activation has to come before the switch, because the state of the profile decides how the
    // workspace opens.
    if (activated)
      page->registry().markAccountActivated(profile.id);
    page->store().switchAccount(profile.id);
    return profile;
  }

  // transactionMode says how the database is opened, and mode is what the caller claims; keeping
  // them apart lets a test make them disagree. An empty transactionMode uses an ordinary
  // transaction, for a workspace that is already open for normal work.
  AccountingSetupResult initialize(const std::string& transactionMode, int64_t businessId,
                                   const BusinessAccountingSetup& setup, const std::string& mode) {
    const auto work = [&](TransactionContext& tx) {
      return initializeBusinessAccountingSetup(tx, businessId, setup, mode, access);
    };
    return transactionMode.empty()
               ? database.withDatabaseTransaction(work)
               : database.withBusinessAccountingSetupTransaction(transactionMode, work);
  }

  // A missing row becomes a null Json, so a test can compare with Json() to check that nothing was
  // saved.
  Json row(const std::string& sql) { return database.getFirstAsync(sql).value_or(Json()); }
  std::vector<Json> rows(const std::string& sql) { return database.getAllAsync(sql); }
  // The text is placed right after FROM, so callers may add a WHERE clause to the table name.
  int64_t count(const std::string& table) {
    return row("SELECT count(*) AS n FROM " + table).at("n").get<int64_t>();
  }
  // How many rows of table hold an updated_at that is not an instant in the stored ISO form.
  int64_t nonIsoInstants(const std::string& table) {
    return count(table + " WHERE updated_at NOT GLOB '" + testing::kIsoInstantGlob + "'");
  }
  // Reads the saved identity of the set-up, which a later enrolment has to match.
  Json savedSetup() {
    return row(
        "SELECT mode, business_id, setup_version, country, base_currency, template_key, "
        "template_version FROM business_accounting_setup WHERE id = 1");
  }
};

TEST_F(BusinessAccountingSetupTest, CreatingOnAFreshDatabaseInstallsChartCurrencyAndCash) {
  freshWorkspace(false);
  // The spaces and lower case are deliberate: the saved row must hold DE and EUR.
  const auto setup = setupOf(" de ", "eur");
  EXPECT_EQ(initialize("create", 7, setup, "create"), AccountingSetupResult::Initialized);

  EXPECT_EQ(savedSetup(), (Json{{"base_currency", "EUR"},
                                {"business_id", 7},
                                {"country", "DE"},
                                {"mode", "create"},
                                {"setup_version", 1},
                                {"template_key", "general-trading"},
                                {"template_version", 3}}));
  EXPECT_EQ(row("SELECT template_key, template_version FROM account_chart"),
            (Json{{"template_key", "general-trading"}, {"template_version", 3}}));
  // A lower bound shows that the chart's accounts were installed without fixing their exact
  // number.
  EXPECT_GT(count("accounts"), 50);
  // Creating allows sales beyond stock, with 1 here; the joining test expects 0.
  EXPECT_EQ(row("SELECT currency, business_country, allow_sale_shortage FROM app_settings"),
            (Json{{"allow_sale_shortage", 1}, {"business_country", "DE"}, {"currency", "EUR"}}));
  EXPECT_EQ(nonIsoInstants("app_settings"), 0);
  // The account number is checked only for being present, so the test does not depend on its
  // value. The names column is compared as text, so the order of its keys counts.
  EXPECT_EQ(rows("SELECT sync_id, name, names, kind, currency, is_default, "
                 "account_number IS NOT NULL AS numbered FROM money_accounts"),
            (std::vector<Json>{{{"currency", "EUR"},
                                {"is_default", 1},
                                {"kind", "cash"},
                                {"name", "Cash EUR"},
                                {"names", R"({"ar":"صندوق EUR","en":"Cash EUR"})"},
                                {"numbered", 1},
                                {"sync_id", "seed-money-account-cash-eur"}}}));
  // The cash account's ledger sits under its liquidity group with the same number.
  EXPECT_EQ(count("accounts WHERE money_account_id IS NOT NULL AND parent_account_id IS NOT NULL "
                  "AND account_number = (SELECT account_number FROM money_accounts)"),
            1);

  // The same set-up again changes nothing; another enrolment is refused.
  EXPECT_EQ(initialize("", 7, setup, "create"), AccountingSetupResult::AlreadyInitialized);
  // An ordinary transaction works now that the workspace is set up, and the repeated call adds no
  // second cash account.
  EXPECT_EQ(count("money_accounts"), 1);
  // A different business is refused even though the set-up itself is the same.
  EXPECT_EQ(messageOf([&] { initialize("", 8, setup, "create"); }),
            "The saved business accounting setup does not match enrollment");
  // Here the business matches and only the currency differs. The country is written as "DE" this
  // time, which is already the saved form.
  EXPECT_EQ(messageOf([&] { initialize("", 7, setupOf("DE", "USD"), "create"); }),
            "The saved business accounting setup does not match enrollment");
}

TEST_F(BusinessAccountingSetupTest, APersonalWorkspaceWithItsChartBecomesABusiness) {
  freshWorkspace(true);
  // Opened as a personal workspace: the default chart and the seeded USD cash account.
  EXPECT_EQ(rows("SELECT sync_id FROM money_accounts"),
            (std::vector<Json>{{{"sync_id", "seed-money-account-cash-usd"}}}));
  // The id is kept to prove later that the same row was changed and not replaced.
  const int64_t cashId = row("SELECT id FROM money_accounts").at("id").get<int64_t>();

  // A personal workspace opens with version 3 of the chart, so asking for version 2 must fail.
  EXPECT_EQ(messageOf([&] {
              initialize("", 9, setupOf("SY", "EUR", {"general-trading", 2}), "create");
            }),
            "The installed chart differs from the business accounting setup");
  // Joining is refused for a workspace that was opened as a personal one with a chart of its own.
  EXPECT_EQ(messageOf([&] { initialize("", 9, setupOf("SY", "EUR"), "join"); }),
            "The local workspace was not prepared for this business setup");
  // No row at all is saved, so the two refusals did not leave a partial set-up behind.
  EXPECT_EQ(savedSetup(), Json());

  // The cash account keeps its id while its currency, name and sync_id go from USD to EUR.
  EXPECT_EQ(initialize("", 9, setupOf("sy", "EUR"), "create"), AccountingSetupResult::Initialized);
  // The untouched seeded cash account is reused for the business currency.
  EXPECT_EQ(rows("SELECT id, sync_id, currency, name FROM money_accounts"),
            (std::vector<Json>{{{"currency", "EUR"},
                                {"id", cashId},
                                {"name", "Cash EUR"},
                                {"sync_id", "seed-money-account-cash-eur"}}}));
  EXPECT_EQ(nonIsoInstants("money_accounts"), 0);
  EXPECT_EQ(row("SELECT business_id, country FROM business_accounting_setup"),
            (Json{{"business_id", 9}, {"country", "SY"}}));
}

TEST_F(BusinessAccountingSetupTest, JoiningRecordsTheChartAndLeavesAccountsToSynchronisation) {
  freshWorkspace(false);
  EXPECT_EQ(initialize("join", 7, setupOf("DE", "EUR"), "join"),
            AccountingSetupResult::Initialized);
  // Just the template's key and version are recorded. Creating accounts here as well would put
  // local rows beside those that synchronisation brings.
  EXPECT_EQ(count("accounts"), 0);
  EXPECT_EQ(count("money_accounts"), 0);
  EXPECT_EQ(row("SELECT template_key, template_version FROM account_chart"),
            (Json{{"template_key", "general-trading"}, {"template_version", 3}}));
  EXPECT_EQ(row("SELECT currency, allow_sale_shortage FROM app_settings"),
            (Json{{"allow_sale_shortage", 0}, {"currency", "EUR"}}));

  // A second workspace is needed, because the first is already bound to business 7.
  freshWorkspace(false);
  const auto legacy =
      database.withBusinessAccountingSetupTransaction("join", [&](TransactionContext& tx) {
        return initializeLegacyBusinessAccountingSetup(tx, 12, access);
      });
  EXPECT_EQ(legacy, AccountingSetupResult::Initialized);
  // The older form gives no country or currency, so both stay null. The saved set-up version is 0
  // and the chart version 2, which sets it apart from the current form.
  EXPECT_EQ(savedSetup(), (Json{{"base_currency", nullptr},
                                {"business_id", 12},
                                {"country", nullptr},
                                {"mode", "join"},
                                {"setup_version", 0},
                                {"template_key", "general-trading"},
                                {"template_version", 2}}));
  // Without a base currency to apply, the settings keep their default USD.
  EXPECT_EQ(row("SELECT currency FROM app_settings"), (Json{{"currency", "USD"}}));
  EXPECT_EQ(count("money_accounts"), 0);
}

TEST_F(BusinessAccountingSetupTest, EveryMismatchIsRefusedAndLeavesTheWorkspaceAsItWas) {
  freshWorkspace(false);
  // A pending "create" set-up opened for its transaction.
  const auto invalid = {std::make_pair(int64_t{0}, setupOf("DE", "EUR")),
                        std::make_pair(int64_t{9007199254740992}, setupOf("DE", "EUR")),
                        std::make_pair(int64_t{7}, setupOf("DEU", "EUR")),
                        std::make_pair(int64_t{7}, setupOf("D1", "EUR")),
                        std::make_pair(int64_t{7}, setupOf("DE", "EUR", {"general-trading", 9})),
                        std::make_pair(int64_t{7}, setupOf("DE", "EUR", {"nope", 3}))};
  for (const auto& [businessId, setup] : invalid)
    EXPECT_EQ(messageOf([&] { initialize("create", businessId, setup, "create"); }),
              "Invalid business accounting setup");
  BusinessAccountingSetup version2 = setupOf("DE", "EUR");
  // The rest of this set-up is valid, so the version alone causes the refusal.
  version2.version = 2;
  EXPECT_EQ(messageOf([&] { initialize("create", 7, version2, "create"); }),
            "Invalid business accounting setup");
  // The transaction was opened for creating, but the call claims to join; the two modes have to
  // agree.
  EXPECT_EQ(messageOf([&] { initialize("create", 7, setupOf("DE", "EUR"), "join"); }),
            "The local workspace was not prepared for this business setup");

  // Another business in the context.
  database.withBusinessAccountingSetupTransaction("create", [](TransactionContext& tx) {
    // The upsert works whether or not the context row exists. The transaction commits without a
    // set-up, so the workspace goes on waiting for one.
    tx.runAsync(
        "INSERT INTO business_context_state (id, mode, business_id) VALUES (1, 'business', 99) "
        "ON CONFLICT (id) DO UPDATE SET mode = 'business', business_id = 99");
  });
  EXPECT_EQ(messageOf([&] { initialize("create", 7, setupOf("DE", "EUR"), "create"); }),
            "The local workspace already contains business activity");
  database.withBusinessAccountingSetupTransaction("create", [](TransactionContext& tx) {
    // The context is set back first. Otherwise the check for another business would still refuse,
    // and the one for accounting records would not be reached.
    tx.runAsync("UPDATE business_context_state SET mode = 'personal', business_id = NULL");
    // A single money account is enough to count as an accounting record.
    tx.runAsync(
        "INSERT INTO money_accounts (sync_id, name, currency) VALUES ('m-1', 'Till', 'EUR')");
  });
  EXPECT_EQ(messageOf([&] { initialize("create", 7, setupOf("DE", "EUR"), "create"); }),
            "An uninitialized workspace contains accounting records");

  // Nothing of the refused attempts stayed behind (read in a set-up transaction: the workspace
  // still waits for its set-up).
  const Json left =
      database.withBusinessAccountingSetupTransaction("create", [](TransactionContext& tx) {
        // While the set-up is pending its row exists with null fields, unlike in a personal
        // workspace, where there is no row.
        return Json{
            {"setup", *tx.getFirstAsync("SELECT business_id, setup_version, template_key "
                                        "FROM business_accounting_setup WHERE id = 1")},
            {"charts", tx.getFirstAsync("SELECT count(*) AS n FROM account_chart")->at("n")},
            {"currency", tx.getFirstAsync("SELECT currency FROM app_settings")->at("currency")}};
      });
  // USD and zero charts show that neither the currency nor the chart of the refused EUR set-ups
  // was kept.
  EXPECT_EQ(
      left,
      (Json{{"setup",
             {{"business_id", nullptr}, {"setup_version", nullptr}, {"template_key", nullptr}}},
            {"charts", 0},
            {"currency", "USD"}}));
}

TEST_F(BusinessAccountingSetupTest, TheInitialCashAccountPrefersTheExactIdThenReusesThenCreates) {
  freshWorkspace(true);
  database.withDatabaseTransaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE money_accounts SET is_default = 0");
    tx.runAsync(
        "INSERT INTO money_accounts (sync_id, name, currency) VALUES "
        "('seed-money-account-cash-EUR', 'Old upper', 'EUR'), "
        "('seed-money-account-cash-eur', 'Exact', 'EUR')");
  });
  const auto setUp = [&](const std::string& currency) {
    return database.withDatabaseTransaction([&](TransactionContext& tx) {
      return setupInitialMoneyAccounts(tx, "DE", currency, rules);
    });
  };
  const int64_t exact =
      row("SELECT id FROM money_accounts WHERE sync_id = 'seed-money-account-cash-eur'")
          .at("id")
          .get<int64_t>();
  EXPECT_EQ(setUp("eur"), exact);
  EXPECT_EQ(row("SELECT name, is_default FROM money_accounts WHERE id = " + std::to_string(exact)),
            (Json{{"is_default", 1}, {"name", "Cash EUR"}}));

  // No account of the new currency: the seeded default cash account without books is reused.
  const int64_t reused = setUp("SAR");
  EXPECT_EQ(reused, exact);
  EXPECT_EQ(
      row("SELECT sync_id, currency FROM money_accounts WHERE id = " + std::to_string(reused)),
      (Json{{"currency", "SAR"}, {"sync_id", "seed-money-account-cash-sar"}}));

  // Without an account of the currency and without a seeded default to reuse, one is created.
  database.withDatabaseTransaction(
      [](TransactionContext& tx) { tx.runAsync("UPDATE money_accounts SET is_default = 0"); });
  const int64_t before = count("money_accounts");
  const int64_t created = setUp("SYP");
  EXPECT_EQ(count("money_accounts"), before + 1);
  EXPECT_EQ(row("SELECT sync_id, name, is_default, account_number IS NOT NULL AS numbered "
                "FROM money_accounts WHERE id = " +
                std::to_string(created)),
            (Json{{"is_default", 1},
                  {"name", "Cash SYP"},
                  {"numbered", 1},
                  {"sync_id", "seed-money-account-cash-syp"}}));
}

}  // namespace
}  // namespace kestrova::app
