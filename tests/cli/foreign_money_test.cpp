// Foreign money through the real runtime: the front-end service (the real host behind the
// in-process bridge) on a workspace in a temporary data folder, a base-USD business with EUR
// enabled and EUR→USD 1.10 on file for 2026-03-01. Each case runs its requests on a fresh
// workspace, then reads the stored rows and balances straight from the workspace's SQLite file
// and runs the ledger audit over it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/database/direct_database.h"
#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/ledger_audit.h"
#include "testing/temp_dir.h"

namespace kestrova::cli {
namespace {

// One request; a string argument "$<step>" is replaced by the id the earlier step answered.
struct Step {
  std::string op;
  Json args;
  std::string refusal = {};  // expected error message; empty: the request must succeed
};

// A query over the workspace file giving one value, and that value.
struct Check {
  std::string sql;
  Json expected;
};

struct ForeignMoneyCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<Check> checks;
};

// The signed base balance (debit positive) of the account with that code.
std::string balanceOf(const std::string& code) {
  return "SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor "
         "ELSE -line.base_amount_minor END), 0) FROM journal_lines AS line JOIN accounts AS "
         "account ON account.id = line.account_id WHERE account.code = '" +
         code + "'";
}

// The base amount of every exchange difference and settlement rounding ever posted.
const std::string kDifferenceLines =
    "SELECT coalesce(sum(line.base_amount_minor), 0) FROM journal_lines AS line JOIN accounts AS "
    "account ON account.id = line.account_id WHERE account.code IN ('realized_fx_gain', "
    "'realized_fx_loss', 'settlement_rounding')";

Json document(const std::string& currency, const Json& items, const Json& extra = Json::object()) {
  Json input = {{"partyId", 1},
                {"currency", currency},
                {"issuedAt", "2026-03-01"},
                {"paymentType", "credit"},
                {"items", items}};
  input.update(extra);
  return {{"input", input}};
}

Json freeLine(const std::string& price) {
  return Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", price}}});
}

// The lines, each marked as merchandise (a classified document).
Json merchandise(Json items) {
  for (Json& item : items)
    item["economicPurpose"] = "merchandise";
  return items;
}

Json eurPayment(const std::string& amount, const Json& extra = Json::object()) {
  Json args = {{"partyId", 1},
               {"direction", "inflow"},
               {"amount", amount},
               {"currency", "EUR"},
               {"paidAt", "2026-03-01T10:00:00.000Z"}};
  args.update(extra);
  return args;
}

Step allocate(const std::string& payment, int64_t invoice, int64_t units) {
  return {
      "payments.allocate",
      {{"id", payment}, {"targetKind", "invoice"}, {"targetId", invoice}, {"amountMinor", units}}};
}

// Note 1 of the kind (credit notes settle invoice 1, debit notes bill 1) applied for units of the
// document's currency on a day.
Step applyNote(int64_t units, const std::string& date, const std::string& kind = "credit_note") {
  return {
      "payment-matching.apply-note",
      {{"noteKind", kind}, {"noteId", 1}, {"targetId", 1}, {"amountMinor", units}, {"date", date}}};
}

// A EUR invoice of amount (units storage units) at a typed rate, and a payment of the same amount
// at the same rate settling it the same day: both come to baseUnits, with no difference.
ForeignMoneyCase typedRate(const std::string& rate, const std::string& amount, int64_t units,
                           int64_t baseUnits) {
  return {
      "typed rate " + rate + " on EUR " + amount,
      {{"invoices.create", document("EUR", freeLine(amount), {{"exchangeRate", rate}})},
       {"payments.create", eurPayment(amount, {{"exchangeRate", rate}, {"baseCurrency", "usd"}})},
       allocate("$1", 1, units)},
      {{"SELECT total_amount_base_minor FROM invoices", baseUnits},
       {"SELECT exchange_rate FROM invoices", std::stod(rate)},
       {"SELECT base_amount_minor FROM payments", baseUnits},
       {kDifferenceLines, 0},
       {balanceOf("accounts_receivable"), 0}}};
}

class ForeignMoneyTest : public ::testing::Test {
 protected:
  // A fresh base-USD workspace with EUR enabled, the rate on file, a customer (party 1) and a
  // vendor (party 2).
  void openWorkspace() {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    service_ = std::make_unique<FrontEndService>(AppPaths::fromEnvironment());
    ok("workspaces.create", {{"label", "Shop"}, {"makeActive", true}});
    ok("workspaces.activate", Json::object());
    ok("workspace.set-enabled-currencies", {{"codes", {"EUR", "USD"}}});
    ok("exchange-rates.create",
       {{"rateDate", "2026-03-01"}, {"fromCurrency", "EUR"}, {"toCurrency", "USD"}, {"rate", 1.1}});
    ok("customers.create", {{"name", "Customer"}});
    ok("vendors.create", {{"name", "Vendor"}});
  }

  Json ok(const std::string& op, const Json& args) {
    const Json answer = service_->call(op, args);
    EXPECT_TRUE(answer.contains("ok")) << op << ": " << answer.dump();
    return answer.value("ok", Json());
  }

  // Runs the steps, each answer checked against what the step expects.
  void run(const std::vector<Step>& steps) {
    std::vector<Json> answers;
    for (const Step& step : steps) {
      Json args = step.args;
      for (auto& [name, value] : args.items())
        if (value.is_string() && value.get<std::string>().starts_with("$"))
          value = answers.at(std::stoul(value.get<std::string>().substr(1))).value("id", Json());
      const Json answer = service_->call(step.op, args);
      if (step.refusal.empty()) {
        EXPECT_TRUE(answer.contains("ok")) << step.op << ": " << answer.dump();
      } else {
        EXPECT_EQ(answer.value("error", Json::object()).value("message", ""), step.refusal)
            << step.op << ": " << answer.dump();
      }
      answers.push_back(answer.value("ok", Json()));
    }
  }

  std::filesystem::path workspaceFile() {
    const Json workspaces = ok("workspaces.list", Json::object());
    for (const Json& profile : workspaces.at("profiles"))
      if (profile.at("active").get<bool>())
        return AppPaths::fromEnvironment().roamingData /
               profile.at("databaseName").get<std::string>();
    return {};
  }

  // Each check's value, read from the workspace file, and the ledger audit's faults.
  void verify(const std::vector<Check>& checks) {
    app::DirectDatabase database(workspaceFile());
    database.transaction([&](app::TransactionContext& tx) {
      for (const Check& check : checks) {
        const std::optional<Json> row = tx.getFirstAsync(check.sql);
        ASSERT_TRUE(row.has_value()) << check.sql;
        EXPECT_EQ(row->begin().value(), check.expected) << check.sql;
      }
      EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
    });
  }

  std::unique_ptr<FrontEndService> service_;
};

TEST_F(ForeignMoneyTest, RatesBaseCurrenciesAndRoundingOfForeignMoney) {
  const Json tea = Json::array({{{"productId", 1}, {"quantity", 1}, {"unitPrice", "12.35"}}});
  const Json twoProducts =
      Json::array({{{"productId", 1}, {"quantity", 3}, {"unitPrice", "7.33"}},
                   {{"productId", 2}, {"quantity", 1}, {"unitPrice", "5.01"}}});
  const std::vector<ForeignMoneyCase> cases = {
      {"a payment without a rate takes the rate on file and settles its invoice evenly",
       {{"invoices.create", document("EUR", freeLine("100.00"))},
        {"payments.create", eurPayment("100.00")},
        allocate("$1", 1, 1000000)},
       {{"SELECT base_amount_minor FROM payments", 1100000},
        {"SELECT json_extract(exchange_rate_quote_json, '$.value') || ' ' || "
         "json_extract(exchange_rate_quote_json, '$.inverse') FROM payments",
         "1.1 0"},
        {"SELECT fx_gain_loss_base_amount_minor + rounding_base_amount_minor FROM "
         "payment_allocations",
         0},
        {kDifferenceLines, 0},
        {balanceOf("accounts_receivable"), 0}}},
      {"a payment without a rate on a day without one is refused",
       {{"payments.create", eurPayment("100.00", {{"paidAt", "2026-02-27"}}),
         "Exchange rate must be greater than 0"}},
       {{"SELECT count(*) FROM payments", 0}}},
      {"a payment naming another base currency is refused",
       {{"payments.create",
         eurPayment("100.00", {{"baseCurrency", "EUR"}, {"exchangeRate", "1.10"}}),
         "Currency settings changed. Reopen this form to load the current settings."}},
       {{"SELECT count(*) FROM payments", 0}}},
      {"a conversion without a rate takes the rate on file",
       {{"money-accounts.create", {{"name", "Dollars"}, {"kind", "cash"}, {"currency", "USD"}}},
        {"money-accounts.create", {{"name", "Euros"}, {"kind", "cash"}, {"currency", "EUR"}}},
        {"currency-conversions.create",
         {{"fromMoneyAccountId", "$0"},
          {"toMoneyAccountId", "$1"},
          {"sourceAmountMinor", 650000},
          {"destinationAmountMinor", 500000},
          {"convertedAt", "2026-03-01"}}}},
       {{"SELECT destination_base_amount_minor FROM currency_conversions", 550000},
        {"SELECT fx_gain_loss_base_amount_minor FROM currency_conversions", -100000}}},
      {"a conversion from an account without a carrying balance takes the source rate on file",
       {{"money-accounts.create", {{"name", "Dollars"}, {"kind", "cash"}, {"currency", "USD"}}},
        {"money-accounts.create", {{"name", "Euros"}, {"kind", "cash"}, {"currency", "EUR"}}},
        {"currency-conversions.create",
         {{"fromMoneyAccountId", "$1"},
          {"toMoneyAccountId", "$0"},
          {"sourceAmountMinor", 500000},
          {"destinationAmountMinor", 560000},
          {"convertedAt", "2026-03-01"}}}},
       {{"SELECT source_base_carrying_amount_minor FROM currency_conversions", 550000},
        {"SELECT fx_gain_loss_base_amount_minor FROM currency_conversions", 10000}}},
      {"a conversion without a rate on a day without one is refused",
       {{"money-accounts.create", {{"name", "Dollars"}, {"kind", "cash"}, {"currency", "USD"}}},
        {"money-accounts.create", {{"name", "Euros"}, {"kind", "cash"}, {"currency", "EUR"}}},
        {"currency-conversions.create",
         {{"fromMoneyAccountId", "$0"},
          {"toMoneyAccountId", "$1"},
          {"sourceAmountMinor", 650000},
          {"destinationAmountMinor", 500000},
          {"convertedAt", "2026-02-27"}},
         "Exchange rate must be greater than 0"}},
       {{"SELECT count(*) FROM currency_conversions", 0}}},
      {"the rate on file is exact: EUR 12.35 at 1.10 is USD 13.59 on the invoice and its payment",
       {{"invoices.create", document("EUR", freeLine("12.35"))},
        {"payments.create", eurPayment("12.35")},
        allocate("$1", 1, 123500)},
       {{"SELECT total_amount_base_minor FROM invoices", 135900},
        {"SELECT exchange_rate FROM invoices", 1.1},
        {"SELECT base_amount_minor FROM payments", 135900},
        {kDifferenceLines, 0}}},
      typedRate("1.01", "0.50", 5000, 5100),
      typedRate("1.05", "0.10", 1000, 1100),
      typedRate("1.09", "0.50", 5000, 5500),
      typedRate("1.10", "12.35", 123500, 135900),
      typedRate("1.30", "0.05", 500, 700),
      {"a cash invoice's own payment takes the invoice's rate",
       {{"invoices.create", document("EUR", freeLine("50.00"), {{"paymentType", "cash"}})}},
       {{"SELECT total_amount_base_minor FROM invoices", 550000},
        {"SELECT base_amount_minor FROM payments", 550000},
        {kDifferenceLines, 0},
        {balanceOf("accounts_receivable"), 0}}},
      {"a cash invoice's tender in another currency takes the rate on file",
       {{"invoices.create",
         document("USD", freeLine("110.00"),
                  {{"paymentType", "cash"},
                   {"cashTenders", Json::array({{{"amount", "100.00"}, {"currency", "EUR"}}})}})}},
       {{"SELECT base_amount_minor FROM payments", 1100000},
        {"SELECT currency FROM payments", "EUR"},
        {kDifferenceLines, 0}}},
      // EUR 100.00 credited at 1.20 (USD 120.00) settles USD 110.00 at the day's 1.10: the note is
      // used up, and the 10.00 less that the credit is worth now is a realised gain.
      {"a EUR credit note applied to a USD invoice converts at the day's rate",
       {{"invoices.create", document("USD", freeLine("110.00"))},
        {"credit-notes.create", document("EUR", freeLine("100.00"), {{"exchangeRate", "1.20"}})},
        applyNote(1100000, "2026-03-01"),
        {"payment-matching.list", {{"partyId", 1}, {"direction", "inflow"}}}},
       {{"SELECT allocated_target_amount_minor || ' ' || allocated_payment_amount_minor || ' ' || "
         "payment_currency || ' ' || payment_base_amount_minor || ' ' || "
         "fx_gain_loss_base_amount_minor || ' ' || rounding_base_amount_minor FROM "
         "payment_allocations",
         "1100000 1000000 EUR 1200000 100000 0"},
        {balanceOf("accounts_receivable"), 0},
        {balanceOf("realized_fx_gain"), -100000},
        {"SELECT count(*) FROM journal_entries WHERE source_kind = 'payment_allocation_action'",
         1}}},
      // The vendor's EUR 100.00 owed at 1.20 settles USD 110.00 of the bill: a realised loss.
      {"a EUR debit note applied to a USD bill converts at the day's rate",
       {{"bills.create", document("USD", freeLine("110.00"), {{"partyId", 2}})},
        {"debit-notes.create",
         document("EUR", freeLine("100.00"), {{"partyId", 2}, {"exchangeRate", "1.20"}})},
        applyNote(1100000, "2026-03-01", "debit_note")},
       {{"SELECT allocated_payment_amount_minor || ' ' || payment_base_amount_minor || ' ' || "
         "fx_gain_loss_base_amount_minor FROM payment_allocations",
         "1000000 1200000 -100000"},
        {balanceOf("accounts_payable"), 0},
        {balanceOf("realized_fx_loss"), 100000}}},
      // USD 50.00 at 1.10 is EUR 45.4545...: the note gives 45.45, worth USD 50.00 at the same
      // rate it was recorded at, and keeps EUR 54.55 open.
      {"a part of a USD invoice settled from a EUR note takes the converted amount",
       {{"invoices.create", document("USD", freeLine("110.00"))},
        {"credit-notes.create", document("EUR", freeLine("100.00"))},
        applyNote(500000, "2026-03-01")},
       {{"SELECT allocated_payment_amount_minor || ' ' || payment_base_amount_minor || ' ' || "
         "fx_gain_loss_base_amount_minor || ' ' || rounding_base_amount_minor FROM "
         "payment_allocations",
         "454500 500000 0 0"},
        {"SELECT count(*) FROM journal_entries WHERE source_kind = 'payment_allocation_action'",
         1}}},
      {"removing a EUR note's application to a USD invoice reopens both at their own values",
       {{"invoices.create", document("USD", freeLine("110.00"))},
        {"credit-notes.create", document("EUR", freeLine("100.00"), {{"exchangeRate", "1.20"}})},
        applyNote(1100000, "2026-03-01"),
        {"payments.unallocate",
         {{"allocationId", 1}, {"reason", "Wrong invoice"}, {"date", "2026-03-01"}}},
        applyNote(550000, "2026-03-01")},
       {{"SELECT group_concat(allocated_payment_amount_minor || ' ' || payment_base_amount_minor "
         "|| ' ' || (archived_at IS NULL), ', ') FROM payment_allocations",
         "1000000 1200000 0, 500000 600000 1"},
        {balanceOf("realized_fx_gain"), -50000},
        {"SELECT sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
         "-line.base_amount_minor END) FROM journal_lines AS line JOIN accounts AS account ON "
         "account.id = line.account_id WHERE account.code = 'accounts_receivable' AND "
         "line.currency = 'EUR'",
         -600000}}},
      {"a note in another currency without a rate on file for the day is refused",
       {{"invoices.create", document("USD", freeLine("110.00"), {{"issuedAt", "2026-02-27"}})},
        {"credit-notes.create", document("EUR", freeLine("100.00"),
                                         {{"issuedAt", "2026-02-27"}, {"exchangeRate", "1.20"}})},
        {applyNote(1100000, "2026-02-28").op, applyNote(1100000, "2026-02-28").args,
         "An exact-date exchange quote is required for each currency."}},
       {{"SELECT count(*) FROM payment_allocations", 0},
        {"SELECT count(*) FROM payment_allocation_actions", 0}}},
      {"a foreign bill's stock leaves nothing in purchase holding",
       {{"inventory-method.select-initial", {{"method", "perpetual"}}},
        {"products.create", {{"name", "Tea"}}},
        {"bills.create", document("EUR", tea, {{"partyId", 2}})}},
       {{"SELECT base_total_cost_minor FROM inventory_receipt_layers", 135850},
        {"SELECT total_amount_base_minor FROM bills", 135900},
        {balanceOf("purchase_holding"), 0},
        {balanceOf("settlement_rounding"), 50}}},
      {"foreign bills with a discount over several products leave nothing in purchase holding",
       {{"inventory-method.select-initial", {{"method", "perpetual"}}},
        {"products.create", {{"name", "Tea"}}},
        {"products.create", {{"name", "Cups"}}},
        {"bills.create",
         document("EUR", twoProducts,
                  {{"partyId", 2}, {"discountAmount", "1.00"}, {"exchangeRate", "1.30"}})},
        {"bills.create", document("EUR", tea, {{"partyId", 2}, {"issuedAt", "2026-03-02"}})}},
       {{"SELECT count(*) FROM inventory_receipt_layers", 3},
        {balanceOf("purchase_holding"), 0},
        {balanceOf("discount_earned"), 0}}},
      // A classified bill's holding carries its merchandise lines' base nets: EUR 12.35 at 1.10 is
      // USD 13.59 there against 13.5850 of stock.
      {"a classified foreign bill's stock leaves nothing in purchase holding",
       {{"inventory-method.select-initial", {{"method", "perpetual"}}},
        {"products.create", {{"name", "Tea"}}},
        {"bills.create", document("EUR", merchandise(tea), {{"partyId", 2}})}},
       {{"SELECT accounting_basis FROM bills", 2},
        {"SELECT base_total_cost_minor FROM inventory_receipt_layers", 135850},
        {balanceOf("purchase_holding"), 0},
        {balanceOf("settlement_rounding"), 50}}},
      {"classified foreign bills with a discount over several products leave nothing in holding",
       {{"inventory-method.select-initial", {{"method", "perpetual"}}},
        {"products.create", {{"name", "Tea"}}},
        {"products.create", {{"name", "Cups"}}},
        {"bills.create", document("EUR", merchandise(twoProducts),
                                  {{"partyId", 2},
                                   {"discountAmount", "1.00"},
                                   {"exchangeRate", "1.30"},
                                   {"taxAmount", "2.60"},
                                   {"taxTreatment", "recoverable"}})},
        {"bills.create",
         document("EUR", merchandise(tea), {{"partyId", 2}, {"issuedAt", "2026-03-02"}})}},
       {{"SELECT count(*) FROM inventory_receipt_layers", 3},
        {balanceOf("purchase_holding"), 0},
        {balanceOf("discount_earned"), 0}}},
      // The note returns one of the three Tea at its share of the bill after discount: EUR 7.06
      // (7.33 less 0.27) at the bill's 1.30 is USD 9.18 + 0.35 discount, while the unit it takes
      // from the layer (27.5283 for three) is 9.1761; the 0.0039 goes to cost of sales.
      {"a foreign debit note against a foreign bill leaves nothing in purchase holding",
       {{"inventory-method.select-initial", {{"method", "perpetual"}}},
        {"products.create", {{"name", "Tea"}}},
        {"products.create", {{"name", "Cups"}}},
        {"bills.create",
         document("EUR", twoProducts,
                  {{"partyId", 2}, {"discountAmount", "1.00"}, {"exchangeRate", "1.30"}})},
        {"debit-notes.create",
         document("EUR",
                  Json::array({{{"productId", 1},
                                {"quantity", 1},
                                {"unitPrice", "7.33"},
                                {"sourceBillLineOrdinal", 0}}}),
                  {{"partyId", 2}, {"sourceBillId", 1}, {"discountAmount", "0.27"}})}},
       {{"SELECT total_amount_base_minor || ' ' || discount_amount_base_minor FROM debit_notes",
         "91800 3500"},
        {"SELECT base_total_cost_minor FROM inventory_issue_allocations", 91761},
        {balanceOf("purchase_holding"), 0},
        {balanceOf("discount_earned"), 0},
        {balanceOf("chart:general-trading:merchandise_cost"), -39}}},
  };
  for (const ForeignMoneyCase& c : cases) {
    SCOPED_TRACE(c.name);
    kestrova::testing::TempDir root;
    kestrova::testing::ScopedXdgHome xdg(root.path());
    openWorkspace();
    run(c.steps);
    verify(c.checks);
    service_.reset();
  }
}

}  // namespace
}  // namespace kestrova::cli
