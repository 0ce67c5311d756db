// Stock through `kestrova app` on a fresh workspace: a bill received into stock, a manual
// adjustment, a sale valued first-in-first-out, a transfer to a second location and the valuation
// reads, each run as a separate process.
#include <gtest/gtest.h>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

// Drives the console with one text of newline-separated requests per test and checks the answers
// by position, so an answer's index is the place of its request in the text. The requests build on
// each other: they refer to the first party, product, location and transfer as id 1, which holds
// only because every test starts from a fresh workspace. Each test sets up stock with a bill,
// changes it, then reads balances, layers or allowances back. Requests meant to be refused come
// last, after the ones whose answers must hold "ok".
std::string request(const std::string& op, const Json& args) {
  // The newline ends the request. dump() without an indent stays on one line and escapes line
  // breaks inside strings, so requests can simply be joined with +.
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

// Serves for bills and invoices alike. Party 1 can stand on both sides because each test creates
// its vendor with isCustomer set, and the single line is for product 1. The price is a decimal
// string while the quantity is a number.
Json document(const std::string& date, double quantity, const std::string& price) {
  return {
      {"partyId", 1},
      {"currency", "USD"},
      {"issuedAt", date},
      {"paymentType", "credit"},
      {"items", Json::array({{{"productId", 1}, {"quantity", quantity}, {"unitPrice", price}}})}};
}

using StockAppTest = testing::ActivatedWorkspaceTest;

// The receipts put 10 at 2.00 and 10 at 3.00 into stock. The sale of 15 takes the older 10 first
// and then 5 of the newer, so what is left, and what the transfer moves, costs 3.00 each.
TEST_F(StockAppTest, StockIsReceivedValuedSoldAndTransferredThroughTheConsole) {
  const std::vector<Json> answers = app(
      request("vendors.create", {{"name", "Ada"}, {"isCustomer", true}}) +
      request("products.create", {{"name", "Tea"}}) +
      request("bills.create", {{"input", document("2026-03-01", 10, "2.00")}}) +
      request("products.adjust-stock",
              {{"id", 1}, {"quantity", 10}, {"unitCost", "3.00"}, {"effectiveOn", "2026-03-02"}}) +
      request("invoices.create", {{"input", document("2026-03-03", 15, "9.00")}}) +
      request("products.stock", {{"id", 1}}) + request("locations.create", {{"name", "Annex"}}) +
      request("inventory-transfers.create", {{"sourceLocationId", 1},
                                             {"destinationLocationId", 2},
                                             {"transferDate", "2026-03-04"},
                                             {"lines", Json::array({"1:2"})}}) +
      request("inventory-transfers.submit", {{"id", 1}}) +
      request("products.stock-layers", {{"id", 1}}) +
      request("products.stock-check", {{"items", Json::array({"1:3"})}, {"date", "2026-03-02"}}) +
      request("products.adjust-stock", {{"id", 1}, {"quantity", 1}}));
  // Adding or removing a request shifts every index used below, so this count and those indexes
  // have to change together.
  ASSERT_EQ(answers.size(), 12u);
  // The last answer is left out because it is the expected refusal. The check is an ASSERT since
  // the lines below index into "ok", which a refused request does not have.
  for (size_t i = 0; i + 1 < answers.size(); ++i)
    ASSERT_TRUE(answers[i].contains("ok")) << i << " " << answers[i];
  const Json& stock = answers[5]["ok"];
  // A single row at this point, because the stock is read before the second location is created.
  ASSERT_EQ(stock.size(), 1u) << stock;
  EXPECT_EQ(stock[0]["on_hand"], 5);
  // Minor amounts here count 10000 to the currency unit: 5 × 3.00 = 15.00, which is 150000.
  EXPECT_EQ(stock[0]["remaining_cost_minor"], 150000);  // 5 of the 3.00 layer
  EXPECT_EQ(answers[8]["ok"]["status"], "posted");
  // The transfer line "1:2" moves 2 of product 1, valued at the cost of the layer they leave: 2 ×
  // 3.00 = 6.00, or 60000. A wrong layer would show at once, as 2 × 2.00 gives 40000.
  EXPECT_EQ(answers[8]["ok"]["lines"][0]["total_cost_snapshot_minor"], 60000);
  const Json& layers = answers[9]["ok"];
  // The transfer splits the remaining 5: 3 stay at the first location and 2 form a layer at the
  // second.
  ASSERT_EQ(layers.size(), 2u) << layers;
  EXPECT_EQ(layers[1]["location_id"], 2);
  // Before the sale of the 3rd, the draft check sees both receipts.
  EXPECT_EQ(answers[10]["ok"][0]["availableQuantity"], 20) << answers[10];
  // An increase has to bring a unit cost, since it would otherwise add units without a value. The
  // same operation with "3.00" succeeded earlier in the sequence.
  EXPECT_EQ(answers[11]["error"]["code"], "unit_cost_required") << answers[11];
}

TEST_F(StockAppTest, MethodWriteDownsAndPastValuationThroughTheConsole) {
  const std::vector<Json> answers = app(
      request("inventory-method.select-initial", {{"method", "perpetual"}}) +
      request("inventory-method.on", {{"date", "2026-03-01"}}) +
      request("vendors.create", {{"name", "Ada"}, {"isCustomer", true}}) +
      request("products.create", {{"name", "Tea"}}) +
      request("bills.create", {{"input", document("2026-03-01", 10, "2.00")}}) +
      request("products.stock-as-of", {{"id", 1}, {"date", "2026-03-01"}}) +
      request("products.stock-value-as-of", {{"date", "2026-02-28"}}) +
      request("inventory-value-adjustments.create", {{"productId", 1},
                                                     {"effectiveOn", "2026-03-02"},
                                                     {"amountMinor", 50000},
                                                     {"reason", "water damage"},
                                                     {"syncId", "wd-1"}}) +
      request("inventory-value-adjustments.reverse",
              {{"originalSyncId", "wd-1"}, {"reason", "counted again"}}) +
      request("inventory-value-adjustments.list", Json::object()) +
      request("inventory-landed-costs.preview", {{"chargeBillSyncId", "b"},
                                                 {"chargeLineNumber", 0},
                                                 {"receiptBillSyncId", "b"},
                                                 {"receiptLineNumber", 1}}) +
      request("inventory-method.convert",
              {{"method", "periodic"}, {"boundaryCloseSyncId", "close-1"}, {"reason", "review"}}));
  ASSERT_EQ(answers.size(), 12u);
  // Ten answers must succeed; the two after them, the landed cost preview and the conversion, are
  // checked for their error codes instead.
  for (size_t i = 0; i < 10; ++i)
    ASSERT_TRUE(answers[i].contains("ok")) << i << " " << answers[i];
  EXPECT_EQ(answers[1]["ok"]["method"], "perpetual");
  // The read on the day of the bill already includes it: 10 × 2.00 = 20.00, or 200000.
  EXPECT_EQ(answers[5]["ok"][0]["amountMinor"], 200000) << answers[5];
  // One day before the bill there is no stock, and the answer is an empty list rather than a
  // currency with a zero amount.
  EXPECT_EQ(answers[6]["ok"]["byCurrency"], Json::array()) << answers[6];
  EXPECT_EQ(answers[8]["ok"]["state"], "reversed");
  // Reversing keeps the original entry, so the list holds two: the write-down and its reversal.
  EXPECT_EQ(answers[9]["ok"].size(), 2u);
  // Both sides of the preview name "b", a sync id that no request in this test assigns.
  EXPECT_EQ(answers[10]["error"]["code"], "landed_cost_ineligible") << answers[10];
  // The conversion names "close-1" as its boundary, but nothing here has closed a period.
  EXPECT_EQ(answers[11]["error"]["code"], "not_closed") << answers[11];
}

// An assessment against net realisable value holds 60000 of allowance on 10 units costing 200000;
// selling 4 releases 24000, and a recovery brings the allowance on the 6 left down to 20000.
TEST_F(StockAppTest, ValuationAllowanceThroughTheConsole) {
  // The evidence supports the amount: 150000 expected from selling less 10000 to complete and sell
  // leaves 140000, which is 60000 below the cost of 200000.
  const Json assessment = {{"productId", 1},
                           {"effectiveOn", "2026-03-02"},
                           {"amountMinor", 60000},
                           {"reason", "slow season"},
                           {"syncId", "nrv-1"},
                           {"expectedSellingMinor", 150000},
                           {"completionAndSellingMinor", 10000}};
  // The copy lacks one of the two evidence figures. It gets its own sync id so that it is a new
  // entry and not a repeat of "nrv-1".
  Json halfEvidence = assessment;
  halfEvidence.erase("completionAndSellingMinor");
  halfEvidence["syncId"] = "nrv-3";
  const std::vector<Json> answers =
      app(request("inventory-method.select-initial", {{"method", "perpetual"}}) +
          request("vendors.create", {{"name", "Ada"}, {"isCustomer", true}}) +
          request("products.create", {{"name", "Tea"}}) +
          request("bills.create", {{"input", document("2026-03-01", 10, "2.00")}}) +
          request("inventory-value-adjustments.create", assessment) +
          request("invoices.create", {{"input", document("2026-03-03", 4, "9.00")}}) +
          request("inventory-value-adjustments.recover", {{"productId", 1},
                                                          {"effectiveOn", "2026-03-04"},
                                                          {"amountMinor", 16000},
                                                          {"reason", "prices recovered"},
                                                          {"syncId", "nrv-2"},
                                                          {"expectedSellingMinor", 110000},
                                                          {"completionAndSellingMinor", 10000},
                                                          {"recoversSyncId", "nrv-1"}}) +
          request("inventory-value-adjustments.allowance", {{"date", "2026-03-31"}}) +
          request("inventory-value-adjustments.create", halfEvidence));
  // Eight successes and the refused assessment at the end.
  ASSERT_EQ(answers.size(), 9u);
  for (size_t i = 0; i < 8; ++i)
    ASSERT_TRUE(answers[i].contains("ok")) << i << " " << answers[i];
  EXPECT_EQ(answers[6]["ok"]["nrvEvidence"]["recoversSyncId"], "nrv-1") << answers[6];
  const Json& allowance = answers[7]["ok"];
  // 60000 over 10 units is 6000 each, so 36000 stays with the 6 unsold units, and the recovery of
  // 16000 leaves 20000. That agrees with its evidence: the 6 units cost 120000 and would bring
  // 110000 − 10000 = 100000.
  EXPECT_EQ(allowance["byCurrency"][0]["amountMinor"], 20000) << allowance;
  // The sale releases the allowance in proportion to the units sold: 4 × 6000 = 24000.
  EXPECT_EQ(allowance["releases"][0]["amountMinor"], 24000) << allowance;
  // One evidence figure without the other is refused, not taken as zero.
  EXPECT_EQ(answers[8]["error"]["code"], "nrv_evidence") << answers[8];
}

// A reorder rule set on the console: with 10 in stock a threshold of 3 raises nothing; selling 8
// brings the stock under it and the alert is raised.
TEST_F(StockAppTest, AReorderRuleRaisesALowStockAlertThroughTheConsole) {
  const std::vector<Json> answers =
      app(request("vendors.create", {{"name", "Ada"}, {"isCustomer", true}}) +
          request("products.create", {{"name", "Tea"}}) +
          request("bills.create", {{"input", document("2026-03-01", 10, "2.00")}}) +
          request("stock-alerts.create", {{"productId", 1}, {"thresholdQuantity", 3}}) +
          request("stock-alerts.list", {{"alertingOnly", true}}) +
          request("invoices.create", {{"input", document("2026-03-02", 8, "9.00")}}) +
          request("stock-alerts.list", {{"alertingOnly", true}}) +
          request("stock-alerts.update", {{"id", 1}, {"thresholdQuantity", 1}}) +
          request("stock-alerts.create", {{"productId", 1}, {"thresholdQuantity", -1}}));
  ASSERT_EQ(answers.size(), 9u);
  for (size_t i = 0; i + 1 < answers.size(); ++i)
    ASSERT_TRUE(answers[i].contains("ok")) << i << " " << answers[i];
  EXPECT_EQ(answers[3]["ok"]["alertActive"], false);
  EXPECT_TRUE(answers[4]["ok"].empty()) << answers[4];
  ASSERT_EQ(answers[6]["ok"].size(), 1u) << answers[6];
  EXPECT_EQ(answers[6]["ok"][0]["productName"], "Tea");
  EXPECT_EQ(answers[6]["ok"][0]["balance"], 2);
  EXPECT_TRUE(answers[6]["ok"][0]["lastTriggeredAt"].is_string());
  EXPECT_EQ(answers[7]["ok"]["alertActive"], false);
  ASSERT_TRUE(answers[8].contains("error")) << answers[8];
  EXPECT_EQ(answers[8]["error"]["code"], "stock_alert_invalid");
}

}  // namespace
}  // namespace kestrova
