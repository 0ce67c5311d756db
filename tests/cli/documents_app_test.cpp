// Documents through `kestrova app` on a fresh workspace: an invoice posted and cancelled, numbers,
// drafts, print data and a delivery note converted into a draft invoice, each run as a separate
// process.
#include <gtest/gtest.h>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

std::string request(const std::string& op, const Json& args) {
  // dump() without an indent writes no line breaks, so the appended newline ends exactly one
  // request, and answer i belongs to the i-th request of a concatenated input.
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

class DocumentsAppTest : public testing::ActivatedWorkspaceTest {
 protected:
  static Json invoice(const std::string& paymentType) {
    Json input = {
        {"currency", "USD"},
        {"issuedAt", "2026-03-01"},
        {"paymentType", paymentType},
        {"discountAmount", "10.00"},
        {"items", Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", "100.00"}}})}};
    // Only the credit invoice names a party. Id 1 is the customer that the test creates first in
    // its fresh workspace.
    if (paymentType == "credit")
      input["partyId"] = 1;
    return input;
  }
};

TEST_F(DocumentsAppTest, AnInvoiceIsPostedPrintedAndCancelledThroughTheConsole) {
  const std::vector<Json> answers =
      app(request("customers.create", {{"name", "Ada"}}) +
          request("invoices.create", {{"input", invoice("credit")}}) +
          request("journal-entries.get", {{"id", 1}}) + request("invoices.print", {{"id", 1}}) +
          request("invoices.next-number", Json::object()) +
          request("invoices.create", {{"input", invoice("cash")}}) +
          request("invoices.cancel", {{"id", 1}, {"on", "2026-03-05"}}) +
          request("journal-entries.list", Json::object()) +
          request("invoices.save-draft",
                  {{"input", {{"currency", "USD"}, {"issuedAt", "2026-03-01"}}}}) +
          request("invoices.submit", {{"id", 3}, {"input", invoice("credit")}}));
  ASSERT_EQ(answers.size(), 10u);
  EXPECT_EQ(answers[1]["ok"]["invoice_number"], "INV-000001");
  const Json& lines = answers[2]["ok"]["lines"];
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(answers[2]["ok"]["description"], "Invoice INV-000001");
  EXPECT_EQ(lines[2]["description"], "Customer discount");
  EXPECT_EQ(lines[3]["amountMinor"], 1000000);
  EXPECT_EQ(answers[3]["ok"]["total"], "90.00");
  EXPECT_EQ(answers[4]["ok"]["number"], "INV-000002");
  // A cash invoice without tender rows is paid in full into the default till.
  EXPECT_EQ(answers[5]["ok"]["invoice_number"], "INV-000002") << answers[5];
  EXPECT_EQ(answers[6]["ok"]["posting_reversal_on"], "2026-03-05");
  ASSERT_EQ(answers[7]["ok"]["rows"].size(), 3u)
      << "the credit invoice, its reversal, the cash one";
  EXPECT_EQ(answers[8]["ok"]["id"], 3);
  EXPECT_EQ(answers[8]["ok"]["docstatus"], 0);
  EXPECT_EQ(answers[9]["error"]["code"], "documents.draftChanged");
}

// A preview runs the submit and keeps nothing: its totals are the ones the submit then posts, no
// number is used up, no journal entry or stock move stays, and a refusal is the submit's own.
TEST_F(DocumentsAppTest, APreviewComputesWhatTheSubmitWritesAndKeepsNothing) {
  Json refused = invoice("credit");
  refused["items"][0]["quantity"] = "-1";
  Json withProduct = invoice("cash");
  withProduct["items"] = Json::array(
      {{{"productId", 1}, {"name", "Tea"}, {"quantity", "2.5"}, {"unitPrice", "2.50"}}});
  withProduct["discountAmount"] = "0";
  const std::vector<Json> answers = app(
      request("customers.create", {{"name", "Ada"}}) +
      request("products.create", {{"name", "Tea"}, {"trackInventory", false}}) +
      request("invoices.preview", {{"input", invoice("credit")}}) +
      request("invoices.preview", {{"input", withProduct}}) +
      request("invoices.next-number", Json::object()) + request("invoices.list", Json::object()) +
      request("journal-entries.list", Json::object()) +
      request("invoices.preview", {{"input", refused}}) +
      request("invoices.create", {{"input", refused}}) +
      request("invoices.create", {{"input", invoice("credit")}}));
  ASSERT_EQ(answers.size(), 10u);
  const Json& preview = answers[2]["ok"];
  EXPECT_EQ(preview["subtotal_minor"], 1000000) << answers[2];
  EXPECT_EQ(preview["discount_amount_minor"], 100000);
  EXPECT_EQ(preview["total_amount_minor"], 900000);
  EXPECT_EQ(preview["invoice_number"], "INV-000001");
  EXPECT_EQ(answers[3]["ok"]["total_amount_minor"], 62500) << "2.5 x 2.50: " << answers[3];
  EXPECT_EQ(answers[4]["ok"]["number"], "INV-000001") << "a preview uses no number";
  EXPECT_EQ(answers[5]["ok"]["rows"].size(), 0u) << answers[5];
  EXPECT_EQ(answers[6]["ok"]["rows"].size(), 0u) << answers[6];
  ASSERT_TRUE(answers[7].contains("error")) << answers[7];
  EXPECT_EQ(answers[7]["error"], answers[8]["error"]);
  EXPECT_EQ(answers[9]["ok"]["invoice_number"], "INV-000001");
  EXPECT_EQ(answers[9]["ok"]["total_amount_minor"], preview["total_amount_minor"]);
  EXPECT_EQ(answers[9]["ok"]["subtotal_minor"], preview["subtotal_minor"]);
}

// The preview of a saved draft is the submit of that draft with the input on screen; the draft
// keeps its stored input and stays a draft.
TEST_F(DocumentsAppTest, APreviewOfASavedDraftLeavesTheDraftAsItWas) {
  Json changed = invoice("credit");
  changed["items"][0]["quantity"] = "2";
  const std::vector<Json> answers =
      app(request("customers.create", {{"name", "Ada"}}) +
          request("invoices.save-draft", {{"input", invoice("credit")}}) +
          request("invoices.next-number", Json::object()) +
          request("invoices.preview", {{"id", 1}, {"input", changed}}) +
          request("invoices.get", {{"id", 1}}) + request("invoices.next-number", Json::object()));
  ASSERT_EQ(answers.size(), 6u);
  EXPECT_EQ(answers[3]["ok"]["total_amount_minor"], 1900000) << answers[3];
  EXPECT_EQ(answers[3]["ok"]["id"], 1);
  EXPECT_EQ(answers[4]["ok"]["docstatus"], 0) << answers[4];
  // Members compared whatever their order.
  EXPECT_EQ(nlohmann::json::parse(answers[4]["ok"]["draft_input_json"].get<std::string>()),
            nlohmann::json::parse(invoice("credit").dump()));
  EXPECT_EQ(answers[5]["ok"]["number"], answers[2]["ok"]["number"]);
}

TEST_F(DocumentsAppTest, ADeliveryNoteBecomesADraftInvoice) {
  Json note = {
      {"partyId", 1},
      {"currency", "USD"},
      {"issuedAt", "2026-03-01"},
      {"items", Json::array({{{"name", "Boxes"}, {"quantity", 3}, {"unitPrice", "2.50"}}})}};
  // The note is converted twice on purpose: the second call must answer with the draft that the
  // first one made, not with another invoice.
  const std::vector<Json> answers = app(request("customers.create", {{"name", "Ada"}}) +
                                        request("delivery-notes.create", {{"input", note}}) +
                                        request("delivery-notes.convert", {{"id", 1}}) +
                                        request("delivery-notes.convert", {{"id", 1}}) +
                                        request("journal-entries.list", Json::object()));
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[1]["ok"]["delivery_note_number"], "DN-000001");
  EXPECT_EQ(answers[2]["ok"]["docstatus"], 0);
  // 3 boxes at 2.50 make 7.50, which is 75000 ten-thousandths.
  EXPECT_EQ(answers[2]["ok"]["total_amount_minor"], 75000);
  EXPECT_EQ(answers[3]["ok"]["id"], answers[2]["ok"]["id"])
      << "a converted note returns its invoice";
  EXPECT_TRUE(answers[4]["ok"]["rows"].empty()) << "delivery notes and drafts post nothing";
}

TEST_F(DocumentsAppTest, ADiscountBeyondTheLinesIsRefusedAndPostsNothing) {
  Json oversized = invoice("credit");
  oversized["items"][0]["unitPrice"] = "1.00";
  oversized["discountAmount"] = "500.00";
  const std::vector<Json> answers = app(request("customers.create", {{"name", "Ada"}}) +
                                        request("invoices.create", {{"input", oversized}}) +
                                        request("journal-entries.list", Json::object()) +
                                        request("invoices.list", Json::object()));
  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[1].contains("error")) << answers[1];
  EXPECT_EQ(answers[1]["error"]["code"], "documents.discountExceedsSubtotal");
  EXPECT_EQ(answers[1]["error"]["message"],
            "The discount cannot be more than the total of the lines.");
  EXPECT_TRUE(answers[2]["ok"]["rows"].empty()) << answers[2];
  EXPECT_TRUE(answers[3]["ok"]["rows"].empty()) << answers[3];
}

// The new workspace sells short of stock; an invoice that says it may not is refused, and one
// that says nothing follows the workspace.
TEST_F(DocumentsAppTest, AnInvoiceThatMayNotGoShortIsRefusedWhenStockIsShort) {
  Json sale = invoice("credit");
  sale.erase("discountAmount");
  sale["items"] = Json::array({{{"productId", 1}, {"quantity", 2}, {"unitPrice", "4.00"}}});
  Json strict = sale;
  strict["allowSaleShortage"] = false;
  const std::vector<Json> answers =
      app(request("customers.create", {{"name", "Ada"}}) +
          request("products.create", {{"name", "Tea"}}) +
          request("invoices.create", {{"input", strict}}) +
          request("invoices.list", Json::object()) + request("invoices.create", {{"input", sale}}));
  ASSERT_EQ(answers.size(), 5u);
  ASSERT_TRUE(answers[2].contains("error")) << answers[2];
  EXPECT_EQ(answers[2]["error"]["code"], "insufficient_valued_stock");
  EXPECT_TRUE(answers[3]["ok"]["rows"].empty()) << answers[3];
  ASSERT_TRUE(answers[4].contains("ok")) << answers[4];
  EXPECT_EQ(answers[4]["ok"]["allow_sale_shortage"], 1);
}

// A product line given without a price sells at the product's price on the default list; a
// product with no price anywhere is refused rather than sold at 0.00.
TEST_F(DocumentsAppTest, AProductLineWithoutAPriceIsPricedFromThePriceList) {
  auto sale = [](int64_t product) {
    Json input = invoice("credit");
    input.erase("discountAmount");
    input["items"] = Json::array({{{"productId", product}, {"quantity", 2}}});
    return input;
  };
  const std::vector<Json> answers =
      app(request("customers.create", {{"name", "Ada"}}) +
          request("products.create",
                  {{"name", "Tea"}, {"defaultSellingPrice", "4.50"}, {"trackInventory", false}}) +
          request("products.create", {{"name", "Mint"}, {"trackInventory", false}}) +
          request("invoices.create", {{"input", sale(1)}}) +
          request("invoices.create", {{"input", sale(2)}}) +
          request("journal-entries.list", Json::object()));
  ASSERT_EQ(answers.size(), 6u);
  ASSERT_TRUE(answers[3].contains("ok")) << answers[3];
  EXPECT_EQ(answers[3]["ok"]["total_amount_minor"], 90000);
  EXPECT_EQ(answers[3]["ok"]["items"][0]["unit_price_minor"], 45000);
  ASSERT_TRUE(answers[4].contains("error")) << answers[4];
  EXPECT_EQ(answers[4]["error"]["code"], "documents.salePriceMissing");
  EXPECT_EQ(answers[4]["error"]["message"],
            "A product on this document has no selling price. Enter its price or add it to the "
            "price list.");
  EXPECT_EQ(answers[5]["ok"]["rows"].size(), 1u) << "only the priced invoice posts";
}

}  // namespace
}  // namespace kestrova
