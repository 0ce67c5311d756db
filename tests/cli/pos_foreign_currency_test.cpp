// Point-of-sale sales and returns in a foreign currency through the business console, on the real
// host behind the in-process bridge and a workspace in a temporary data folder: a USD business
// with a EUR register (EUR cash drawer and a USD card account), tea priced 11.00 USD, which the
// register sells at 10.00 EUR while EUR→USD is 1.10 on the day. Every figure expected below is
// worked out by hand in the comments; the workspace file is read afterwards and the ledger audit
// and the trial balance checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_receipt_document.h"
#include "app/domain/pos/pos_sale_aggregate.h"
#include "app/platform/database/direct_database.h"
#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/ledger_audit.h"
#include "testing/temp_dir.h"
#include "tests/cli/shop_console_test.h"

namespace kestrova::cli {
namespace {

// The UTC business day, offset by days: the console dates its sales by the same clock.
std::string utcDay(int offsetDays = 0) {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                                               std::chrono::hours(24 * offsetDays));
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
  return text;
}

// The signed base balance (debit positive) of the accounts with those codes.
std::string balanceOf(const std::string& codes) {
  return "SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
         "-line.base_amount_minor END), 0) FROM journal_lines AS line JOIN accounts AS account ON "
         "account.id = line.account_id WHERE account.code IN (" +
         codes + ")";
}

const std::string kFx = "'realized_fx_gain', 'realized_fx_loss'";

struct Check {
  std::string sql;
  Json expected;
};

class PosForeignCurrencyTest : public ShopConsoleTest {
 protected:
  // The shop; EUR→USD 1.10 is on file for rateDay (the catalogue prices with the latest rate on
  // or before the day, the checkout only with the day's own).
  // The rate may be given stored the other way round (USD→EUR).
  void openShop(const std::string& rateDay, const std::string& saleCurrency = "EUR",
                const Json& storedRate = {
                    {"fromCurrency", "EUR"}, {"toCurrency", "USD"}, {"rate", 1.1}}) {
    ok("inventory-method.select-initial", {{"method", "perpetual"}});
    ok("workspace.set-enabled-currencies", {{"codes", {"EUR", "USD"}}});
    Json rate = storedRate;
    rate["rateDate"] = rateDay;
    rateId_ = ok("exchange-rates.create", rate)["id"];
    const Json tea = ok("products.create", {{"name", "Tea"},
                                            {"barcode", "111"},
                                            {"defaultSellingPrice", "11.00"},
                                            {"sellingUnitId", 1}});
    ok("products.add-opening-stock",
       {{"id", tea["id"]}, {"quantity", 20}, {"unitCost", "1.00"}, {"effectiveOn", "2026-01-01"}});
    const Json drawer = ok("money-accounts.create",
                           {{"name", "Euro drawer"}, {"kind", "cash"}, {"currency", "EUR"}});
    const Json card =
        ok("money-accounts.create", {{"name", "Card"}, {"kind", "bank"}, {"currency", "USD"}});
    drawer_ = drawer["syncId"];
    card_ = card["syncId"];
    const Json till =
        ok("pos-registers.create",
           {{"name", "Euro till"},
            {"locationId", 1},
            {"defaultCurrency", saleCurrency},
            {"cashAccounts",
             Json::array({{{"moneyAccountId", drawer["id"]}}, {{"moneyAccountId", card["id"]}}})}});
    ok("pos-registers.bind", {{"id", till["id"]}});
    session_ =
        ok("pos-sessions.open", {{"registerId", till["id"]},
                                 {"openingCash", Json::array({{{"moneyAccountSyncId", drawer_},
                                                               {"currency", "EUR"},
                                                               {"amount", "50.00"}}})}})["id"];
  }

  void setRate(double rate) {
    ok("exchange-rates.update", {{"id", rateId_},
                                 {"rateDate", utcDay()},
                                 {"fromCurrency", "EUR"},
                                 {"toCurrency", "USD"},
                                 {"rate", rate}});
  }

  // The selected cart holding quantity teas at the register's price (10.00 EUR, or 11.00 USD),
  // less a line discount.
  Json teaCart(double quantity, int64_t price = 100000, int64_t discount = 0) {
    const Json found = ok("pos-carts.catalog", {{"text", "111"}, {"barcode", true}})["items"].at(0);
    EXPECT_EQ(found["unitPriceMinor"], price) << "11.00 USD at 1.10 is 10.00 EUR";
    Json cart = ok("pos-carts.load")["cart"];
    Json content = cart["content"];
    content["lines"] = Json::array({{{"lineId", "a"},
                                     {"productSyncId", found["productSyncId"]},
                                     {"unitSyncId", found["unitSyncId"]},
                                     {"quantity", quantity},
                                     {"unitPriceMinor", found["unitPriceMinor"]},
                                     {"discountMinor", discount}}});
    return ok(
        "pos-carts.save",
        {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", content}})["cart"];
  }

  static Json checkoutArgs(const Json& cart, const Json& terms) {
    return {{"cartId", cart["cartId"]},
            {"cartRevision", cart["revision"]},
            {"content", cart["content"]},
            {"terms", terms}};
  }

  static Json tender(const std::string& account, int64_t tendered, int64_t change = 0) {
    return {{"moneyAccountSyncId", account}, {"tenderedMinor", tendered}, {"changeMinor", change}};
  }

  std::string saleSyncId() {
    std::string id;
    app::DirectDatabase database(workspaceFile());
    database.transaction([&](app::TransactionContext& tx) {
      id = tx.getFirstAsync("SELECT sync_id FROM pos_sales")->at("sync_id");
    });
    return id;
  }

  // Draft and prepare a return of the selection: the prepared record.
  Json prepareReturn(const Json& selection) {
    const Json draft =
        ok("pos-returns.draft",
           {{"saleSyncId", saleSyncId()}, {"sessionId", session_}, {"selection", selection}});
    return ok("pos-returns.prepare",
              {{"draftId", draft["draftId"]}, {"revision", draft["revision"]}});
  }

  // Each check's value read from the workspace file, then the ledger audit and the trial balance.
  void verify(const std::vector<Check>& checks) {
    app::DirectDatabase database(workspaceFile());
    database.transaction([&](app::TransactionContext& tx) {
      for (const Check& check : checks) {
        const auto row = tx.getFirstAsync(check.sql);
        ASSERT_TRUE(row.has_value()) << check.sql;
        EXPECT_EQ(row->begin().value(), check.expected) << check.sql;
      }
      EXPECT_EQ(tx.getFirstAsync("SELECT coalesce(sum(CASE direction WHEN 'debit' THEN "
                                 "base_amount_minor ELSE -base_amount_minor END), 0) AS net FROM "
                                 "journal_lines")
                    ->at("net"),
                0)
          << "trial balance";
      EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
    });
  }

  Json rateId_;
  Json session_;
  std::string drawer_;
  std::string card_;
};

TEST_F(PosForeignCurrencyTest, AEuroSalePaidInEuroCashAndByDollarCardThenReturnedAfterTheRateRose) {
  openShop(utcDay());
  // The screen's rates: EUR itself, and USD converted into EUR at 1 ÷ 1.10.
  const Json workspace = ok("pos-carts.load");
  EXPECT_EQ(workspace["baseCurrency"], "USD");
  EXPECT_EQ(workspace["rateDate"], utcDay());
  ASSERT_EQ(workspace["rates"].size(), 2u);
  EXPECT_EQ(workspace["rates"][0]["currency"], "EUR");
  EXPECT_EQ(workspace["rates"][0]["baseExchangeRate"], 1.1);
  EXPECT_EQ(workspace["rates"][0]["quote"]["value"], "1.1");
  EXPECT_EQ(workspace["rates"][1]["currency"], "USD");
  EXPECT_EQ(workspace["rates"][1]["exchangeRate"], 1 / 1.1);

  // Two teas, 20.00 EUR: 20.00 EUR cash with 10.00 change (10.00 EUR) and 11.00 USD by card
  // (11.00 × 1 ÷ 1.10 = 10.00 EUR), the card tender carrying the rates the screen showed.
  const Json cart = teaCart(2);
  Json card = tender(card_, 110000);
  card["exchangeRate"] = workspace["rates"][1]["exchangeRate"];
  card["baseExchangeRate"] = 1;
  const Json prepared =
      ok("pos-checkout.prepare",
         checkoutArgs(cart, {{"tenders", Json::array({tender(drawer_, 200000, 100000), card})}}));
  const Json& terms = prepared["intent"]["terms"];
  EXPECT_EQ(terms["baseExchangeRate"], 1.1);
  EXPECT_EQ(terms["saleBaseQuote"]["value"], "1.1");
  EXPECT_EQ(terms["saleBaseQuote"]["inverse"], false);
  EXPECT_EQ(terms["saleBaseQuote"]["rateDate"], utcDay());
  EXPECT_EQ(terms["tenders"][0]["exchangeRateQuote"], terms["saleBaseQuote"]);
  EXPECT_FALSE(terms["tenders"][1].contains("exchangeRateQuote"));
  const Json sold = ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  EXPECT_EQ(ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}}), sold);
  const Json receipt = ok("pos-checkout.receipt", {{"checkoutKey", prepared["checkoutKey"]}});
  EXPECT_EQ(receipt["currency"], "EUR");
  EXPECT_EQ(receipt["terms"]["tenders"][0]["changeMinor"], 100000);
  EXPECT_EQ(receipt["terms"]["tenders"][1]["currency"], "USD");
  EXPECT_EQ(receipt["terms"]["baseExchangeRate"], 1.1);
  // The printed receipt shows the sale's rate, and the card's (converted at the same rate).
  const Json printed = app::posSalePrintDocument(receipt, "receipt", "ar", "UTC");
  const Json rate = {{"from", "EUR"}, {"to", "USD"}, {"value", "1.1"}};
  EXPECT_EQ(printed["saleRate"], rate);
  ASSERT_EQ(printed["tenders"].size(), 3u) << "received and change in euros, received by card";
  EXPECT_FALSE(printed["tenders"][0].contains("rate"));
  EXPECT_EQ(printed["tenders"][2]["rate"], rate);

  // The rate rises to 1.20 and one tea comes back: 10.00 EUR, whose base share is
  // floor(22.00 × 10 ÷ 20) = 11.00 USD. Each tender settled 10.00 EUR, so each refunds 5.00 EUR
  // of the note: the drawer 5.00 EUR, the card floor(11.00 × 5 ÷ 10) = 5.50 USD.
  setRate(1.2);
  const Json returned = prepareReturn(Json::array({{{"lineId", "a"}, {"quantity", 1}}}));
  const Json& plan = returned["intent"]["plan"];
  EXPECT_EQ(plan["totalMinor"], 100000);
  EXPECT_EQ(plan["baseTotalMinor"], 110000);
  ASSERT_EQ(plan["refunds"].size(), 2u);
  EXPECT_EQ(plan["refunds"][0]["refundMinor"], 50000);
  EXPECT_EQ(plan["refunds"][0]["targetMinor"], 50000);
  EXPECT_EQ(plan["refunds"][1]["refundMinor"], 55000);
  EXPECT_EQ(plan["refunds"][1]["targetMinor"], 50000);
  EXPECT_EQ(returned["intent"]["payoutRates"][0]["baseExchangeRate"], 1.2);
  // The day's row edited before the refund is paid: refused, until it reads 1.20 again.
  setRate(1.25);
  EXPECT_EQ(refusal("pos-returns.execute", {{"operationKey", returned["operationKey"]}}),
            "pos.checkout_exchange_rate_changed");
  setRate(1.2);
  ok("pos-returns.execute", {{"operationKey", returned["operationKey"]}});

  verify({
      // The sale: the invoice at 1.10, each payment at its own rate, no rounding.
      {"SELECT currency || ':' || total_amount_minor || ':' || total_amount_base_minor || ':' || "
       "exchange_rate FROM invoices",
       "EUR:200000:220000:1.1"},
      {"SELECT group_concat(currency || ':' || amount_minor || ':' || base_amount_minor, ' ') "
       "FROM (SELECT * FROM payments WHERE reference_kind = 'invoice' ORDER BY id)",
       "EUR:100000:110000 USD:110000:110000"},
      {"SELECT group_concat(allocated_target_amount_minor || ':' || target_base_amount_minor || "
       "':' || rounding_base_amount_minor, ' ') FROM (SELECT * FROM payment_allocations WHERE "
       "target_kind = 'invoice' ORDER BY id)",
       "100000:110000:0 100000:110000:0"},
      {"SELECT group_concat(currency || ':' || retained_minor, ' ') FROM (SELECT * FROM "
       "pos_sale_payments ORDER BY id)",
       "EUR:100000 USD:110000"},
      // The return: the credit note at the invoice's rate, the refunds at today's: 5.00 EUR is
      // 6.00 USD now against the 5.50 it was taken at, a realised loss of 0.50.
      {"SELECT currency || ':' || total_amount_minor || ':' || total_amount_base_minor || ':' || "
       "exchange_rate FROM credit_notes",
       "EUR:100000:110000:1.1"},
      {"SELECT group_concat(currency || ':' || amount_minor || ':' || base_amount_minor, ' ') "
       "FROM (SELECT * FROM payments WHERE reference_kind = 'credit_note' ORDER BY id)",
       "EUR:50000:60000 USD:55000:55000"},
      {"SELECT group_concat(allocated_target_amount_minor || ':' || target_base_amount_minor || "
       "':' || fx_gain_loss_base_amount_minor, ' ') FROM (SELECT * FROM payment_allocations "
       "WHERE target_kind = 'credit_note' ORDER BY id)",
       "50000:55000:-5000 50000:55000:0"},
      {balanceOf(kFx), 5000},
  });

  // The stored sale validates again, and each foreign number changed on its own is refused.
  Json stored;
  {
    app::DirectDatabase database(workspaceFile());
    database.transaction([&](app::TransactionContext& tx) {
      stored = Json::parse(tx.getFirstAsync("SELECT source_payload FROM pos_sales")
                               ->at("source_payload")
                               .get<std::string>());
    });
  }
  EXPECT_NO_THROW(app::validatePosSaleAggregate(stored));
  const struct {
    const char* what;
    std::function<void(Json&)> alter;
  } cases[] = {
      {"the EUR payment's base at 1:1",
       [](Json& a) { a["payments"][0]["base_amount_minor"] = 100000; }},
      {"the EUR payment's quote",
       [](Json& a) {
         a["payments"][0]["exchange_rate_quote_json"] = R"({"inverse":false,"value":"1.2"})";
       }},
      {"the USD tender settling its USD amount",
       [](Json& a) { a["allocations"][1]["allocated_target_amount_minor"] = 110000; }},
      {"the invoice's base at another rate",
       [](Json& a) { a["invoice"]["total_amount_base_minor"] = 200000; }},
      {"the card's rounding",
       [](Json& a) { a["allocations"][1]["rounding_base_amount_minor"] = 100; }},
  };
  for (const auto& row : cases) {
    Json altered = stored;
    row.alter(altered);
    EXPECT_THROW(app::validatePosSaleAggregate(altered), app::PosRuntimeError) << row.what;
  }
}

TEST_F(PosForeignCurrencyTest, AMissingAChangedAndAnEditedRateRefuseTheSaleAndWriteNothing) {
  // Only yesterday's rate: the catalogue prices with it, the checkout needs the day's.
  openShop(utcDay(-1));
  const Json cart = teaCart(1);
  const Json cash = Json::array({tender(drawer_, 100000)});
  EXPECT_EQ(refusal("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", cash}})),
            "pos.checkout_exchange_rate_required");
  rateId_ = ok("exchange-rates.create", {{"rateDate", utcDay()},
                                         {"fromCurrency", "EUR"},
                                         {"toCurrency", "USD"},
                                         {"rate", 1.1}})["id"];
  // The client converted at a rate that is not the day's.
  EXPECT_EQ(refusal("pos-checkout.prepare",
                    checkoutArgs(cart, {{"tenders", cash}, {"baseExchangeRate", 1.25}})),
            "pos.checkout_exchange_rate_changed");
  // The day's row edited between preparing and executing.
  const Json prepared = ok("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", cash}}));
  setRate(1.15);
  EXPECT_EQ(refusal("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}}),
            "pos.checkout_exchange_rate_changed");
  EXPECT_EQ(ok("pos-checkout.lookup", {{"checkoutKey", prepared["checkoutKey"]}})["status"],
            "prepared");
  verify({{"SELECT COUNT(*) FROM pos_sales", 0},
          {"SELECT COUNT(*) FROM invoices", 0},
          {"SELECT COUNT(*) FROM payments", 0},
          {"SELECT COUNT(*) FROM pos_number_claims", 0}});
}

TEST_F(PosForeignCurrencyTest, AnAcceptedDifferenceIsPostedAndTheReturnReversesIt) {
  openShop(utcDay());
  // 19.97 EUR for 20.00 EUR of tea: refused until the 0.03 EUR difference is reviewed and accepted.
  const Json cart = teaCart(2);
  const Json cash = Json::array({tender(drawer_, 199700)});
  EXPECT_EQ(refusal("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", cash}})),
            "pos.checkout_invalid_terms");
  const Json review = ok("pos-checkout.review", checkoutArgs(cart, {{"tenders", cash}}));
  EXPECT_EQ(review["difference"], 300);
  Json stale = {{"difference", 200}, {"snapshot", review["snapshot"]}};
  EXPECT_EQ(refusal("pos-checkout.prepare",
                    checkoutArgs(cart, {{"tenders", cash}, {"acceptance", stale}})),
            "pos.checkout_invalid_terms");
  const Json acceptance = {{"difference", review["difference"]}, {"snapshot", review["snapshot"]}};
  const Json prepared = ok("pos-checkout.prepare",
                           checkoutArgs(cart, {{"tenders", cash}, {"acceptance", acceptance}}));
  ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  const Json receipt = ok("pos-checkout.receipt", {{"checkoutKey", prepared["checkoutKey"]}});
  EXPECT_EQ(app::posSalePrintDocument(receipt, "receipt", "en", "UTC")["paymentDifferenceMinor"],
            300)
      << "the printed receipt shows the accepted difference";

  // Returned in full the same day: the drawer pays back the 19.97 EUR it took, and the 0.03 EUR
  // (0.03 USD) difference goes back out of settlement rounding.
  const Json returned = prepareReturn(Json::array({{{"lineId", "a"}, {"quantity", 2}}}));
  EXPECT_EQ(returned["intent"]["plan"]["refunds"][0]["refundMinor"], 199700);
  EXPECT_EQ(returned["intent"]["plan"]["refunds"][0]["roundingBaseMinor"], 300);
  ok("pos-returns.execute", {{"operationKey", returned["operationKey"]}});

  verify({
      // 19.97 × 1.10 = 21.967, 21.97 USD against the invoice's 22.00: 0.03 USD of rounding.
      {"SELECT allocated_target_amount_minor || ':' || target_base_amount_minor || ':' || "
       "payment_base_amount_minor || ':' || rounding_base_amount_minor || ':' || "
       "rounding_target_amount_minor || ':' || settlement_adjustment_kind FROM payment_allocations "
       "WHERE target_kind = 'invoice'",
       "200000:220000:219700:-300:300:accepted_difference"},
      {"SELECT allocated_target_amount_minor || ':' || target_base_amount_minor || ':' || "
       "payment_base_amount_minor || ':' || rounding_base_amount_minor || ':' || "
       "fx_gain_loss_base_amount_minor || ':' || settlement_adjustment_kind FROM "
       "payment_allocations WHERE target_kind = 'credit_note'",
       "200000:220000:219700:300:0:accepted_difference_reversal"},
      {"SELECT count(*) FROM journal_lines AS line JOIN accounts AS account ON account.id = "
       "line.account_id WHERE account.code = 'settlement_rounding'",
       2},
      {balanceOf("'settlement_rounding'"), 0},
      {balanceOf(kFx), 0},
  });
}

TEST_F(PosForeignCurrencyTest, ADollarSalePaidWithEuroCashAtTheDaysRate) {
  openShop(utcDay(), "USD");
  // 11.00 USD of tea: 20.00 EUR handed over, 10.00 EUR back, the 10.00 EUR kept worth
  // 10.00 × 1.10 = 11.00 USD.
  const Json cart = teaCart(1, 110000);
  const Json prepared = ok("pos-checkout.prepare",
                           checkoutArgs(cart, {{"tenders", {tender(drawer_, 200000, 100000)}}}));
  const Json& cash = prepared["intent"]["terms"]["tenders"][0];
  EXPECT_EQ(cash["exchangeRate"], 1.1);
  EXPECT_EQ(cash["baseExchangeRate"], 1.1);
  EXPECT_EQ(cash["exchangeRateQuote"]["value"], "1.1");
  EXPECT_FALSE(prepared["intent"]["terms"].contains("saleBaseQuote"));
  ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  // The receipt of a dollar sale shows the euro tender's rate only.
  const Json printed = app::posSalePrintDocument(
      ok("pos-checkout.receipt", {{"checkoutKey", prepared["checkoutKey"]}}), "receipt", "en",
      "UTC");
  EXPECT_FALSE(printed.contains("saleRate"));
  EXPECT_EQ(printed["tenders"][0]["rate"],
            Json({{"from", "EUR"}, {"to", "USD"}, {"value", "1.1"}}));
  verify({
      {"SELECT currency || ':' || total_amount_minor || ':' || total_amount_base_minor FROM "
       "invoices",
       "USD:110000:110000"},
      {"SELECT currency || ':' || amount_minor || ':' || base_amount_minor FROM payments",
       "EUR:100000:110000"},
      {"SELECT allocated_target_amount_minor || ':' || target_base_amount_minor || ':' || "
       "rounding_base_amount_minor FROM payment_allocations",
       "110000:110000:0"},
      {"SELECT currency || ':' || retained_minor FROM pos_sale_payments", "EUR:100000"},
  });
}

TEST_F(PosForeignCurrencyTest, AEuroSaleOnCreditReturnedAfterTheRateRoseRealisesTheDifference) {
  openShop(utcDay());
  ok("customers.create", {{"name", "Rana"}});
  const std::string rana = ok("customers.get", {{"id", 1}})["syncId"];
  Json cart = teaCart(1);
  cart = ok("pos-carts.select-customer", {{"cartId", cart["cartId"]},
                                          {"revision", cart["revision"]},
                                          {"customerSyncId", rana}})["cart"];
  const Json prepared =
      ok("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", {tender(drawer_, 100000)}}}));
  ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  // 10.00 EUR taken at 1.10 (11.00 USD) and paid back at 1.20 (12.00 USD): 1.00 USD lost.
  setRate(1.2);
  const Json returned = prepareReturn(Json::array({{{"lineId", "a"}, {"quantity", 1}}}));
  ok("pos-returns.execute", {{"operationKey", returned["operationKey"]}});
  verify({
      {"SELECT group_concat(payment_type, ' ') FROM (SELECT payment_type FROM invoices UNION ALL "
       "SELECT payment_type FROM credit_notes)",
       "credit credit"},
      {"SELECT group_concat(direction || ':' || amount_minor || ':' || base_amount_minor, ' ') "
       "FROM (SELECT * FROM payments ORDER BY id)",
       "inflow:100000:110000 outflow:100000:120000"},
      {"SELECT group_concat(settlement_kind || ':' || target_base_amount_minor || ':' || "
       "fx_gain_loss_base_amount_minor, ' ') FROM (SELECT * FROM payment_allocations ORDER BY id)",
       "receivable:110000:0 receivable:110000:-10000"},
      {balanceOf("'accounts_receivable'"), 0},
      {balanceOf(kFx), 10000},
  });
}

TEST_F(PosForeignCurrencyTest, TheQuoteValuesEuroTendersAtTheDaysRateAsTheCheckoutSettlesThem) {
  openShop(utcDay(), "USD");
  // EUR→USD 1.10; a euro is worth its amount × 1.10 rounded to the cent, so 10.05 EUR is 11.06
  // USD and 10.04 EUR is 11.04: no euro amount is worth 11.05 USD.
  const struct {
    const char* what;
    int64_t quantity, discount;                     // of 11.00 USD teas
    std::vector<std::pair<bool, int64_t>> tenders;  // (euro cash? else dollar card, tendered)
    int64_t value, remaining, change, euroChange;   // sale currency except euroChange
    bool ready, offered;
    int64_t euroDue;  // the euro account's amount due
  } cases[] = {
      {"nothing typed", 1, 0, {}, 0, 110000, 0, 0, false, false, 100000},
      {"exact euros", 1, 0, {{true, 100000}}, 110000, 0, 0, 0, true, false, 100000},
      {"euros with euro change",
       1,
       0,
       {{true, 200000}},
       220000,
       0,
       110000,
       100000,
       true,
       false,
       100000},
      {"card then euros",
       1,
       0,
       {{false, 55000}, {true, 100000}},
       165000,
       0,
       55000,
       50000,
       true,
       false,
       50000},
      {"euros short by more than rounding",
       1,
       0,
       {{true, 99500}},
       109500,
       500,
       0,
       0,
       false,
       false,
       100000},
      {"a total no euro amount is worth, a cent short",
       2,
       109500,
       {{true, 100400}},
       110400,
       100,
       0,
       0,
       false,
       true,
       100500},
      {"the same, a cent over: no exact change",
       2,
       109500,
       {{true, 100500}},
       110600,
       0,
       100,
       0,
       false,
       true,
       100500},
  };
  for (const auto& test : cases) {
    const Json cart = teaCart(test.quantity, 110000, test.discount);
    Json tenders = Json::array();
    for (const auto& [euro, tendered] : test.tenders)
      tenders.push_back(
          {{"moneyAccountSyncId", euro ? drawer_ : card_}, {"tenderedMinor", tendered}});
    const Json quote =
        ok("pos-checkout.quote", {{"content", cart["content"]}, {"tenders", tenders}});
    EXPECT_EQ(quote["tenderedMinor"], test.value) << test.what;
    EXPECT_EQ(quote["remainingMinor"], test.remaining) << test.what;
    EXPECT_EQ(quote["changeMinor"], test.change) << test.what;
    EXPECT_EQ(quote["ready"], test.ready) << test.what;
    EXPECT_EQ(quote["differenceOffered"], test.offered) << test.what;
    for (const Json& tender : quote["tenders"]) {
      if (tender["moneyAccountSyncId"] == drawer_) {
        EXPECT_EQ(tender["changeMinor"], test.euroChange) << test.what;
      }
    }
    for (const Json& account : quote["accounts"]) {
      if (account["moneyAccountSyncId"] == drawer_) {
        EXPECT_EQ(account["dueMinor"], test.euroDue) << test.what;
      }
    }
  }

  // A ready quote with euro change, sent with the rates of the cart answer, is what the checkout
  // takes.
  const Json workspace = ok("pos-carts.load");
  const Json cart = teaCart(1, 110000);
  Json quote = ok(
      "pos-checkout.quote",
      {{"content", cart["content"]},
       {"tenders", Json::array({{{"moneyAccountSyncId", drawer_}, {"tenderedMinor", 200000}}})}});
  ASSERT_TRUE(quote["ready"].get<bool>()) << quote.dump();
  Json cash = tender(drawer_, 200000, quote["tenders"][0]["changeMinor"]);
  cash["exchangeRate"] = workspace["rates"][1]["exchangeRate"];
  cash["baseExchangeRate"] = workspace["rates"][1]["baseExchangeRate"];
  const Json prepared = ok("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", {cash}}}));
  ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});

  // The offered difference: 10.04 EUR for 11.05 USD, reviewed and accepted.
  const Json shortCart = teaCart(2, 110000, 109500);
  const Json euros = Json::array({tender(drawer_, 100400)});
  const Json review = ok("pos-checkout.review", checkoutArgs(shortCart, {{"tenders", euros}}));
  EXPECT_EQ(review["difference"], 100);
  const Json accepted =
      ok("pos-checkout.prepare", checkoutArgs(shortCart, {{"tenders", euros},
                                                          {"acceptance",
                                                           {{"difference", review["difference"]},
                                                            {"snapshot", review["snapshot"]}}}}));
  ok("pos-checkout.execute", {{"checkoutKey", accepted["checkoutKey"]}});
  verify({{"SELECT group_concat(currency || ':' || amount_minor || ':' || base_amount_minor, ' ') "
           "FROM (SELECT * FROM payments ORDER BY id)",
           "EUR:100000:110000 EUR:100400:110400"},
          {"SELECT group_concat(total_amount_minor, ' ') FROM (SELECT * FROM invoices ORDER BY id)",
           "110000 110500"}});
}

TEST_F(PosForeignCurrencyTest, ARateStoredTheOtherWayRoundIsTakenInverted) {
  // USD→EUR 0.80 on file: EUR→USD is 1 ÷ 0.80 = 1.25, so 11.00 USD of tea sells at 8.80 EUR and
  // 8.80 EUR of cash is worth 8.80 × 1.25 = 11.00 USD.
  openShop(utcDay(), "EUR", {{"fromCurrency", "USD"}, {"toCurrency", "EUR"}, {"rate", 0.8}});
  const Json cart = teaCart(1, 88000);
  const Json prepared =
      ok("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", {tender(drawer_, 88000)}}}));
  const Json& terms = prepared["intent"]["terms"];
  EXPECT_EQ(terms["baseExchangeRate"], 1.25);
  EXPECT_EQ(terms["saleBaseQuote"]["value"], "0.8");
  EXPECT_EQ(terms["saleBaseQuote"]["inverse"], true);
  ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  // The receipt prints the rate as it is stored: 1 USD = 0.8 EUR.
  const Json printed = app::posSalePrintDocument(
      ok("pos-checkout.receipt", {{"checkoutKey", prepared["checkoutKey"]}}), "receipt", "en",
      "UTC");
  EXPECT_EQ(printed["saleRate"], Json({{"from", "USD"}, {"to", "EUR"}, {"value", "0.8"}}));
  verify({
      {"SELECT total_amount_minor || ':' || total_amount_base_minor || ':' || exchange_rate FROM "
       "invoices",
       "88000:110000:1.25"},
      {"SELECT amount_minor || ':' || base_amount_minor || ':' || "
       "json_extract(exchange_rate_quote_json, '$.inverse') FROM payments",
       "88000:110000:1"},
  });
}

TEST_F(PosForeignCurrencyTest, AEuroTenderIsWorthItsRoundedValueUnlessADifferenceIsAccepted) {
  openShop(utcDay(), "USD");
  // 10.95 USD of tea (11.00 less 0.05) paid with 9.95 EUR: 9.95 × 1.10 = 10.945 USD, half away
  // from zero 10.95, so the sale is settled exactly without any acceptance.
  const Json exact = teaCart(1, 110000, 500);
  const Json cash = Json::array({tender(drawer_, 99500)});
  const Json sold = ok("pos-checkout.prepare", checkoutArgs(exact, {{"tenders", cash}}));
  ok("pos-checkout.execute", {{"checkoutKey", sold["checkoutKey"]}});

  // 11.00 USD of tea for the same 9.95 EUR is short. The difference offered for acceptance
  // values the tender as a manual tender, truncated to 10.94 USD: 0.06 USD, not the 0.05 a
  // rounded value would give. The payment itself is still worth 10.95 USD in the books.
  const Json shortCart = teaCart(1, 110000);
  EXPECT_EQ(refusal("pos-checkout.prepare", checkoutArgs(shortCart, {{"tenders", cash}})),
            "pos.checkout_invalid_terms");
  const Json review = ok("pos-checkout.review", checkoutArgs(shortCart, {{"tenders", cash}}));
  EXPECT_EQ(review["difference"], 600);
  const Json accepted =
      ok("pos-checkout.prepare", checkoutArgs(shortCart, {{"tenders", cash},
                                                          {"acceptance",
                                                           {{"difference", review["difference"]},
                                                            {"snapshot", review["snapshot"]}}}}));
  ok("pos-checkout.execute", {{"checkoutKey", accepted["checkoutKey"]}});
  verify({
      {"SELECT group_concat(amount_minor || ':' || base_amount_minor, ' ') FROM (SELECT * FROM "
       "payments ORDER BY id)",
       "99500:109500 99500:109500"},
      {"SELECT group_concat(allocated_target_amount_minor || ':' || target_base_amount_minor || "
       "':' || rounding_target_amount_minor || ':' || coalesce(settlement_adjustment_kind, '-'), "
       "' ') FROM (SELECT * FROM payment_allocations ORDER BY id)",
       "109500:109500:0:- 110000:110000:600:accepted_difference"},
      {balanceOf("'settlement_rounding'"), 500},
  });
}

TEST_F(PosForeignCurrencyTest, TheCreditNotesOfASaleReturnedPieceByPieceCarryThePlansBaseShares) {
  openShop(utcDay());
  // Two teas less 0.10: 19.90 EUR, 19.90 × 1.10 = 21.89 USD on the invoice. Returning one tea
  // (9.95 EUR) takes floor(21.89 × 9.95 ÷ 19.90) = 10.94 USD of it, although 9.95 × 1.10 rounds
  // to 10.95; the second tea takes the rest, 21.89 − 10.94 = 10.95.
  const Json cart = teaCart(2, 100000, 1000);
  const Json prepared =
      ok("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", {tender(drawer_, 199000)}}}));
  ok("pos-checkout.execute", {{"checkoutKey", prepared["checkoutKey"]}});
  for (const int64_t base : {109400, 109500}) {
    const Json returned = prepareReturn(Json::array({{{"lineId", "a"}, {"quantity", 1}}}));
    EXPECT_EQ(returned["intent"]["plan"]["totalMinor"], 99500);
    EXPECT_EQ(returned["intent"]["plan"]["baseTotalMinor"], base);
    ok("pos-returns.execute", {{"operationKey", returned["operationKey"]}});
  }
  verify({
      {"SELECT group_concat(total_amount_minor || ':' || total_amount_base_minor, ' ') FROM "
       "(SELECT * FROM credit_notes ORDER BY id)",
       "99500:109400 99500:109500"},
      // Returned in full, the sale's revenue and discount are reversed exactly; the drawer paid
      // out 2 × 10.95 USD for the 21.89 it took, a realised loss of 0.01 on the first refund.
      {balanceOf("'sales_revenue', 'discount_allowed'"), 0},
      {balanceOf("'accounts_receivable'"), 0},
      {balanceOf(kFx), 100},
  });
}

TEST_F(PosForeignCurrencyTest, ASaleCurrencyDisabledSinceTheSessionOpenedTakesNoNewSale) {
  openShop(utcDay());
  const Json cart = teaCart(1);
  const Json cash = Json::array({tender(drawer_, 100000)});
  ok("workspace.set-enabled-currencies", {{"codes", {"USD"}}});
  EXPECT_EQ(refusal("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", cash}})),
            "pos.invalid_default_currency");
  verify({{"SELECT COUNT(*) FROM pos_checkout_intents", 0}});
  ok("workspace.set-enabled-currencies", {{"codes", {"EUR", "USD"}}});
  ok("pos-checkout.prepare", checkoutArgs(cart, {{"tenders", cash}}));
}

TEST_F(PosForeignCurrencyTest, EveryCartOperationAnswersTheDaysRatesAsTheLoadDoes) {
  openShop(utcDay());
  const Json loaded = ok("pos-carts.load");
  ASSERT_EQ(loaded["rates"].size(), 2u);
  const Json cart = teaCart(1);
  Json answer = ok(
      "pos-carts.save",
      {{"cartId", cart["cartId"]}, {"revision", cart["revision"]}, {"content", cart["content"]}});
  std::string held;
  const struct {
    const char* op;
    Json more;
  } steps[] = {
      {"pos-carts.save", Json::object()},
      {"pos-carts.discount", {{"discountMinor", 100}}},
      {"pos-carts.select-customer", Json::object()},
      {"pos-carts.switch-price-list", Json::object()},
      {"pos-carts.hold", Json::object()},
      {"pos-carts.resume", Json::object()},
  };
  for (const auto& step : steps) {
    Json args = step.more;
    args["cartId"] = answer["cart"]["cartId"];
    args["revision"] = answer["cart"]["revision"];
    if (std::string(step.op) == "pos-carts.save")
      args["content"] = answer["cart"]["content"];
    if (std::string(step.op) == "pos-carts.hold")
      held = answer["cart"]["cartId"];
    if (std::string(step.op) == "pos-carts.resume")
      args["heldCartId"] = held;
    answer = ok(step.op, args);
    EXPECT_EQ(answer["baseCurrency"], loaded["baseCurrency"]) << step.op;
    EXPECT_EQ(answer["rateDate"], loaded["rateDate"]) << step.op;
    EXPECT_EQ(answer["rates"], loaded["rates"]) << step.op;
  }
  EXPECT_EQ(answer["cart"]["cartId"], held) << "the held sale is resumed";
}

}  // namespace
}  // namespace kestrova::cli
