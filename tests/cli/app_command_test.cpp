// kestrova app and kestrova workspace, run as separate processes on a temporary data folder.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sstream>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

using testing::jsonLines;
using testing::runKestrova;

// The envelope of a failed request. A null code becomes JSON null, for errors that carry only a
// message.
Json error(const char* code, const std::string& message) {
  return {{"error", {{"code", code ? Json(code) : Json()}, {"message", message}}}};
}

// Every row of every table of the database file, in rowid order: equal dumps mean nothing
// changed.
std::string dumpDatabase(const std::filesystem::path& file) {
  // Opened read-only, so taking a dump cannot alter the file being compared.
  sqlite3* db = nullptr;
  std::ostringstream dump;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite can hand back a connection even when opening fails, and it still has to be closed.
    sqlite3_close(db);
    return "cannot open " + file.string();
  }
  std::vector<std::string> tables;
  sqlite3_stmt* statement = nullptr;
  // SQLite's own tables are left out, and sorting by name gives two dumps the same table order.
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                     "'sqlite_%' ORDER BY name",
                     -1, &statement, nullptr);
  while (sqlite3_step(statement) == SQLITE_ROW)
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
  sqlite3_finalize(statement);
  for (const std::string& table : tables) {
    dump << "[" << table << "]\n";
    // Double quotes make the table name an identifier even when it is also an SQL keyword.
    sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").c_str(), -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW) {
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        // SQL NULL comes back as a null pointer, which must not be streamed as text. The pointer
        // is valid only until the next step, so the value is written at once.
        const unsigned char* text = sqlite3_column_text(statement, column);
        dump << (text ? reinterpret_cast<const char*>(text) : "NULL") << "|";
      }
      dump << "\n";
    }
    // Each statement is finalized before the handle is used again; one left open would also keep
    // sqlite3_close from closing the connection.
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return dump.str();
}

std::string lines(std::initializer_list<const char*> requests) {
  std::string input;
  for (const char* request : requests)
    input += std::string(request) + "\n";
  return input;
}

// Runs the program as a user would, one process per call, with the database under a temporary root
// as the only thing carried from one call to the next. GoogleTest builds a new fixture for each
// test, so every test starts from an empty root and activates its first workspace.
class AppCommandTest : public ::testing::Test {
 protected:
  // The first workspace, set up so that its database opens.
  void SetUp() override {
    // A workspace that is still a draft answers requests with "Business accounting setup is
    // pending", so activation has to come first. If this assertion fails, the test body does not
    // run.
    const testing::ProcessResult activated = runKestrova("workspace activate", "", root);
    ASSERT_EQ(activated.status, 0) << activated.err;
  }

  // Sends the lines to a single process and returns its answers as JSON. The exit status must be 0
  // even when requests are refused: a refusal is an answer of its own, not a failure of the run.
  std::vector<Json> app(const std::string& input, const std::string& options = "") {
    const testing::ProcessResult result = runKestrova("app " + options, input, root);
    EXPECT_EQ(result.status, 0) << result.err;
    return jsonLines(result.out);
  }
  std::filesystem::path databaseFile(const std::string& name = "doviklite.db") {
    return root.path() / "share" / "com.dovik-desk.app" / name;
  }

  testing::TempDir root;
};

TEST_F(AppCommandTest, ListsOperationsAndDescribesResources) {
  const testing::ProcessResult list = runKestrova("app --list", "", root);
  EXPECT_EQ(list.status, 0);
  for (const char* line : {"chart-of-accounts.move", "exchange-rates.create", "money-accounts.list",
                           "workspace.set-currency"}) {
    EXPECT_NE(list.out.find(line), std::string::npos) << line;
  }
  EXPECT_NE(list.out.find("accounting.chart_of_accounts.update"), std::string::npos);
  EXPECT_NE(list.out.find("settings.exchange_rates.create"), std::string::npos);

  const testing::ProcessResult described = runKestrova("app --describe exchange-rates", "", root);
  EXPECT_EQ(described.status, 0);
  const Json definition = Json::parse(described.out);
  EXPECT_EQ(definition["module"], "treasury");
  EXPECT_EQ(definition["fields"][1],
            Json::parse(R"({"name":"rateDate","kind":"date","required":true,"readOnly":false,)"
                        R"("display":"date","labelKey":"field.rateDate","inForm":true,)"
                        R"("inRecord":true})"));
  EXPECT_EQ(definition["listColumns"],
            Json::parse(R"(["rateDate","fromCurrency","toCurrency","rate"])"));

  EXPECT_EQ(runKestrova("app --describe no-such-resource", "", root).status, 1);
  // Usage errors: a grant without a member, an unknown role, an unknown option.
  for (const char* options : {"--grant sales.invoices.view", "--as manager", "--colour red"})
    EXPECT_EQ(runKestrova(std::string("app ") + options, "", root).status, 2) << options;
}

TEST_F(AppCommandTest, AnswersEveryLineInOrderInOneProcess) {
  // Text no request can be: a number past the range of a double, brackets nested far too deep.
  const std::string deep = R"({"op":"exchange-rates.list","args":{"x":)" +
                           std::string(150000, '[') + std::string(150000, ']') + "}}\n";
  const auto answers = app(
      lines({R"(not json)", R"({"op":"exchange-rates.list","args":{"x":1e400}})"}) + deep +
      lines({
          R"({"op":"no-such-resource.submit","args":{}})",
          R"({"op":"exchange-rates.create","args":{"rateDate":"2026-03-01","fromCurrency":"EUR","toCurrency":"USD"}})",
          R"({"op":"exchange-rates.create","args":{"rateDate":"2026-03-01","fromCurrency":"EUR","toCurrency":"USD","rate":"1.08"}})",
          R"({"op":"workspace.set-currency","args":{"code":"eur"}})",
          R"({"op":"workspace.set-enabled-currencies","args":{"codes":["EUR","USD"]}})",
          R"({"op":"exchange-rates.create","args":{"rateDate":"2026-03-01","fromCurrency":"USD","toCurrency":"EUR","rate":0.92}})",
          R"({"op":"chart-of-accounts.list","args":{"category":"equity"}})",
          R"({"op":"exchange-rates.list"})",
      }));
  ASSERT_EQ(answers.size(), 11u);
  for (std::size_t index = 0; index < 3; ++index)
    EXPECT_EQ(answers[index]["error"]["code"], "console.malformed_line") << index;
  EXPECT_NE(answers[1]["error"]["message"].get<std::string>().find("number overflow"),
            std::string::npos);
  EXPECT_EQ(answers[2]["error"]["message"],
            "Malformed console line: arrays and objects nest deeper than 512 levels");
  EXPECT_EQ(answers[3],
            error("console.unknown_operation", "Unknown operation: no-such-resource.submit"));
  EXPECT_EQ(answers[4], error("console.invalid_argument", "Missing argument: rate"));
  EXPECT_EQ(answers[5], error("console.invalid_argument", "Argument rate must be a number"));
  EXPECT_EQ(answers[6]["ok"]["currency"], "EUR");
  EXPECT_EQ(answers[7]["ok"]["enabledCurrencies"], Json::parse(R"(["EUR","USD"])"));
  EXPECT_EQ(answers[8]["ok"]["fromCurrency"], "USD");
  ASSERT_TRUE(answers[9]["ok"].is_array());
  EXPECT_FALSE(answers[9]["ok"].empty());
  for (const Json& account : answers[9]["ok"])
    EXPECT_EQ(account["category"], "equity");
  ASSERT_EQ(answers[10]["ok"]["rows"].size(), 1u);
  EXPECT_EQ(answers[10]["ok"]["rows"][0]["rate"], 0.92);
}

// The business profile is stored trimmed and read back by the settings; a staff member without
// the settings grant cannot change it.
TEST_F(AppCommandTest, StoresTheBusinessProfile) {
  const auto answers = app(lines({
      R"({"op":"workspace.set-profile","args":{"businessName":"  Corner shop ","businessPhone":"0944"}})",
      R"({"op":"workspace.set-profile","args":{"businessPhone":"1"}})",
      R"({"op":"workspace.settings"})",
  }));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["ok"]["businessName"], "Corner shop");
  EXPECT_EQ(answers[1], error("console.invalid_argument", "Missing argument: businessName"));
  EXPECT_EQ(answers[2]["ok"]["businessName"], "Corner shop");
  // Still 0944, because the second request was refused as a whole for its missing name and its
  // phone number 1 was not saved.
  EXPECT_EQ(answers[2]["ok"]["businessPhone"], "0944");
  // A field that was not sent reads back as an empty string, not as null.
  EXPECT_EQ(answers[2]["ok"]["businessAddress"], "");
  // The role may view the settings but holds no update grant, so the refusal comes from the
  // permission and not from the arguments.
  const auto refused =
      app(lines({R"({"op":"workspace.set-profile","args":{"businessName":"Other"}})"}),
          "--as staff --grant settings.general.view");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]["error"]["code"], "business_permission_denied");
  // Read again in a new process, to show the refused change did not reach the database.
  EXPECT_EQ(app(lines({R"({"op":"workspace.settings"})"}))[0]["ok"]["businessName"], "Corner shop");
}

TEST_F(AppCommandTest, ARefusedOperationWritesNothing) {
  app(lines({R"({"op":"workspace.set-enabled-currencies","args":{"codes":["EUR","USD"]}})"}));
  const std::string before = dumpDatabase(databaseFile());
  const auto refused = app(
      lines({
          R"({"op":"exchange-rates.create","args":{"rateDate":"2026-03-01","fromCurrency":"EUR","toCurrency":"USD","rate":1.08}})",
          R"({"op":"exchange-rates.list"})",
          R"({"op":"workspace.set-currency","args":{"code":"EUR"}})",
          R"({"op":"treasury-items.create","args":{"name":"Rent","kind":"expense"}})",
          R"({"op":"stock-alerts.create","args":{"productId":1,"thresholdQuantity":3}})",
          R"({"op":"payment-matching.apply-note","args":{"noteKind":"credit_note","noteId":1,"targetId":1,"amountMinor":1}})",
      }),
      "--as staff --grant settings.exchange_rates.view");
  ASSERT_EQ(refused.size(), 6u);
  EXPECT_EQ(refused[0], error("business_permission_denied",
                              "Missing business permission: settings.exchange_rates.create"));
  EXPECT_EQ(refused[1]["ok"]["rows"], Json::array());
  EXPECT_EQ(refused[2], error("business_permission_denied",
                              "Missing business permission: settings.general.update"));
  EXPECT_EQ(refused[3], error("business_permission_denied",
                              "Missing business permission: treasury.items.create"));
  EXPECT_EQ(refused[4], error("business_permission_denied",
                              "Missing business permission: stock.alerts.create"));
  EXPECT_EQ(refused[5], error("business_permission_denied",
                              "Missing business permission: treasury.payments.allocate"));
  EXPECT_EQ(dumpDatabase(databaseFile()), before);
}

TEST_F(AppCommandTest, FailingWritesLeaveTheDatabaseAsItWas) {
  const auto setUp = app(lines({
      R"({"op":"workspace.set-enabled-currencies","args":{"codes":["EUR","USD"]}})",
      R"({"op":"chart-of-accounts.list","args":{"search":"1"}})",
  }));
  ASSERT_FALSE(setUp[1]["ok"].empty());
  // A group of the chart as the parent, and its own number as one already taken.
  Json group;
  // Keeps the last group that has a number. The is_string test matters because a null number would
  // make the get below throw.
  for (const Json& account : setUp[1]["ok"]) {
    if (account["isGroup"] == true && account["accountNumber"].is_string())
      group = account;
  }
  ASSERT_TRUE(group.is_object());
  const std::string parentId = group["id"].dump();
  const std::string takenNumber = group["accountNumber"].get<std::string>();
  // Taken after the set-up requests, so whatever they wrote is already part of the baseline.
  const std::string before = dumpDatabase(databaseFile());
  // Each request breaks a different rule: equal currencies, 30 February, a currency not enabled,
  // an unsupported code, a number already taken, an account that may not be deleted. The c_str()
  // pointer stays valid because its temporary string lives until the whole statement ends, and
  // lines() has copied the text by then.
  const auto answers = app(lines({
      R"({"op":"exchange-rates.create","args":{"rateDate":"2026-03-01","fromCurrency":"EUR","toCurrency":"EUR","rate":1}})",
      R"({"op":"exchange-rates.create","args":{"rateDate":"2026-02-30","fromCurrency":"EUR","toCurrency":"USD","rate":1.1}})",
      R"({"op":"exchange-rates.create","args":{"rateDate":"2026-03-01","fromCurrency":"EUR","toCurrency":"SAR","rate":4.1}})",
      R"({"op":"workspace.set-currency","args":{"code":"XYZ"}})",
      (R"({"op":"chart-of-accounts.create","args":{"names":{"en":"Petty cash"},"accountNumber":")" +
       takenNumber + R"("}})")
          .c_str(),
      R"({"op":"chart-of-accounts.delete","args":{"id":1}})",
  }));
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[0]["error"]["message"], "Exchange rate currencies must be different");
  EXPECT_EQ(answers[1]["error"]["message"], "Exchange rate date is invalid");
  EXPECT_EQ(answers[2]["error"]["code"], "currencySettings.errors.disabled_currency");
  EXPECT_EQ(answers[3]["error"]["code"], "money.errors.unsupported_currency");
  // rfind with position 0 is a prefix test: any error from the chart of accounts group is
  // accepted, not one exact code.
  EXPECT_EQ(answers[4]["error"]["code"].get<std::string>().rfind(
                "home.modules.accounting.chartOfAccounts.errors.", 0),
            0u)
      << answers[4].dump();
  EXPECT_TRUE(answers[5].contains("error")) << answers[5].dump();
  EXPECT_EQ(dumpDatabase(databaseFile()), before);
}

TEST_F(AppCommandTest, EveryDomainErrorIsAnsweredWithItsCodeAndMessage) {
  app(lines({R"({"op":"workspace.set-enabled-currencies","args":{"codes":["EUR","USD"]}})"}));
  struct Case {
    const char* request;
    const char* options;
    Json answer;
  };
  const Case cases[] = {
      {R"({"op":"workspace.set-currency","args":{"code":"XYZ"}})", "",
       error("money.errors.unsupported_currency", "Choose a supported currency.")},
      {R"({"op":"exchange-rates.create","args":{"rateDate":"2026-03-01","fromCurrency":"EUR","toCurrency":"SAR","rate":4.1}})",
       "",
       error("currencySettings.errors.disabled_currency",
             "This currency is disabled for new entry. Enable it in Settings \u2192 Currencies.")},
      {R"({"op":"exchange-rates.create","args":{"rateDate":"2026-03-01","fromCurrency":"EUR","toCurrency":"EUR","rate":1}})",
       "", error(nullptr, "Exchange rate currencies must be different")},
      // The user's text, not the internal "Chart account: notFound".
      {R"({"op":"chart-of-accounts.get","args":{"id":999999}})", "",
       error("home.modules.accounting.chartOfAccounts.errors.notFound", "Account not found.")},
      // The console's check passes (customers may be created); the domain's own check of the
      // vendor role refuses.
      {R"({"op":"customers.create","args":{"name":"Both","isVendor":true}})",
       "--as staff --grant sales.customers.create",
       error("permission_denied", "Permission denied: vendors.create")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const std::vector<Json> answers = app(std::string(c.request) + "\n", c.options);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.answer);
  }
}

TEST_F(AppCommandTest, WorkspacesAreManagedAndChosenAsTheApplicationDoes) {
  const auto list = [this] { return runKestrova("workspace list", "", root); };
  const testing::ProcessResult first = list();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_NE(first.out.find("\tAccount 1\tdoviklite.db\tactivated"), std::string::npos) << first.out;
  // A row is a two-character mark, the id, label, database file and state, separated by tabs; the
  // star marks the active workspace.
  EXPECT_EQ(first.out.rfind("* acct-", 0), 0u) << first.out;
  // Skips the mark and stops at the first tab: for "* acct-1" the tab is at 8, and substr(2, 6)
  // gives acct-1.
  const std::string firstId = first.out.substr(2, first.out.find('\t') - 2);

  const testing::ProcessResult created = runKestrova("workspace create --label Shop", "", root);
  ASSERT_EQ(created.status, 0) << created.err;
  const std::string shopId = created.out.substr(2, created.out.find('\t') - 2);
  // A later workspace gets a database file named after its id and starts as a draft.
  EXPECT_NE(created.out.find("\tShop\tdoviklite-account-" + shopId + ".db\tdraft"),
            std::string::npos)
      << created.out;

  // Creating a workspace does not need to make it active, so the switch is explicit; the requests
  // that follow then go to the new one.
  EXPECT_EQ(runKestrova("workspace switch " + shopId, "", root).status, 0);
  // A draft opens only for its business accounting set-up.
  EXPECT_EQ(app(lines({R"({"op":"workspace.settings"})"})),
            std::vector<Json>{error(nullptr, "Business accounting setup is pending")});
  // Set up and renamed, it opens as a workspace of its own.
  EXPECT_EQ(runKestrova("workspace activate", "", root).status, 0);
  // The quotes keep the two words together as one argument; the list below shows the label without
  // them.
  EXPECT_EQ(runKestrova("workspace rename " + shopId + " 'Corner shop'", "", root).status, 0);
  EXPECT_NE(list().out.find("* " + shopId + "\tCorner shop\t"), std::string::npos);

  // The console acts on the active workspace unless --workspace names another.
  app(lines({R"({"op":"workspace.set-currency","args":{"code":"EUR"}})"}));
  EXPECT_EQ(app(lines({R"({"op":"workspace.settings"})"}))[0]["ok"]["currency"], "EUR");
  // USD in the first workspace, after EUR was set in the other, shows that each keeps its own
  // settings.
  EXPECT_EQ(
      app(lines({R"({"op":"workspace.settings"})"}), "--workspace " + firstId)[0]["ok"]["currency"],
      "USD");
  EXPECT_TRUE(std::filesystem::exists(databaseFile("doviklite-account-" + shopId + ".db")));

  // Two separate rules stop a delete. The shop is both active and activated here, and the message
  // shows that being active is reported first.
  const testing::ProcessResult activeDelete = runKestrova("workspace delete " + shopId, "", root);
  EXPECT_EQ(activeDelete.status, 1);
  EXPECT_NE(activeDelete.err.find("Active account cannot be deleted."), std::string::npos);
  const testing::ProcessResult unknown = runKestrova("app --workspace acct-none", "", root);
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("Account not found."), std::string::npos);
  // Switching away lifts the first rule, so the next refusal can come only from the workspace
  // having been activated.
  EXPECT_EQ(runKestrova("workspace switch " + firstId, "", root).status, 0);
  const testing::ProcessResult activatedDelete =
      runKestrova("workspace delete " + shopId, "", root);
  EXPECT_EQ(activatedDelete.status, 1);
  EXPECT_NE(activatedDelete.err.find("Activated account cannot be deleted."), std::string::npos);
  const testing::ProcessResult spare = runKestrova("workspace create", "", root);
  const std::string spareId = spare.out.substr(2, spare.out.find('\t') - 2);
  EXPECT_NE(spare.out.find("\tAccount 3\t"), std::string::npos) << spare.out;
  // The spare was neither switched to nor activated, so neither rule applies and the delete goes
  // through.
  EXPECT_EQ(runKestrova("workspace delete " + spareId, "", root).status, 0);
  EXPECT_EQ(list().out.find(spareId), std::string::npos);
  // Leaving out the id and label is a usage error, hence 2 and not 1.
  EXPECT_EQ(runKestrova("workspace rename", "", root).status, 2);
}

}  // namespace
}  // namespace kestrova
