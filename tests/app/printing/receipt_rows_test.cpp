#include "app/printing/receipt_rows.h"

#include <gtest/gtest.h>

#include "app/printing/invoice_rows.h"
#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

Json saleDocument() {
  return Json::parse(R"({
    "schemaVersion": 1, "kind": "sale", "receiptId": "r-1", "registerSyncId": "reg-1",
    "reference": "MAIN-000042", "originalReference": null,
    "completedAt": "2027-01-05T09:30:00.000Z", "locale": "en", "timeZone": "Asia/Riyadh",
    "currency": "USD", "registerName": "Corner Shop", "header": "King Road 5", "footer": "Thank you",
    "customerName": "", "note": "",
    "items": [
      {"name": "Coffee", "unit": "cup", "quantity": 2, "unitPriceMinor": 35000,
       "discountMinor": 0, "netMinor": 70000},
      {"name": "Cake", "unit": "piece", "quantity": 1, "unitPriceMinor": 50000,
       "discountMinor": 5000, "netMinor": 45000}
    ],
    "totalMinor": 115000,
    "tenders": [
      {"accountName": "Cash", "kind": "received", "currency": "USD", "minor": 200000},
      {"accountName": "Cash", "kind": "change", "currency": "USD", "minor": 85000}
    ]
  })");
}

std::string describeRow(const ReceiptRow& row) {
  std::string text = std::string(rowStyleName(row.style)) + ":" + row.text;
  if (row.amount)
    text += " = " + *row.amount;
  if (row.columns) {
    text += " [" + row.columns->quantity + "|" + row.columns->unitPrice + "|" + row.columns->total +
            (row.columns->discount.empty() ? "" : "|" + row.columns->discount) + "]";
  }
  return text;
}

std::vector<std::string> describeAll(const std::vector<ReceiptRow>& rows) {
  std::vector<std::string> lines;
  for (const ReceiptRow& row : rows)
    lines.push_back(describeRow(row));
  return lines;
}

std::string documentErrorKey(const Json& document) {
  try {
    printDocumentRows(readPosPrintDocument(document));
  } catch (const PrintingError& error) {
    return error.code();
  }
  return "no error";
}

TEST(ReceiptRows, ASaleReceiptPrintsItsPartsInOrder) {
  const std::vector<ReceiptRow> rows = printDocumentRows(readPosPrintDocument(saleDocument()));
  const std::vector<std::string> expected = {
      "brand:Corner Shop",
      "meta:King Road 5",
      "title:Sale receipt",
      "caption:MAIN-000042",
      "caption:2027-01-05 12:30",
      "rule:",
      "tableHeader:Item [Qty|Price|Total]",
      "item:Coffee [2|3.50|7]",
      "item:Cake [1|5|4.50|Discount 0.50]",
      "body:Subtotal = 12 USD",
      "body:Discount = -0.50 USD",
      "total:Total = 11.50 USD",
      "rule:",
      "body:Payment received · Cash = 20 USD",
      "body:Change · Cash = 8.50 USD",
      "rule:",
      "footer:Thank you",
  };
  EXPECT_EQ(describeAll(rows), expected);
  EXPECT_TRUE(rows[0].centered);
  EXPECT_EQ(rows[3].direction, TextDirection::ltr);
  EXPECT_DOUBLE_EQ(rows[2].gapBeforeMm, 1.5);
}

TEST(ReceiptRows, RefundsDraftsAndArabicReceipts) {
  Json refund = saleDocument();
  refund["kind"] = "refund";
  refund["reference"] = "MAIN-RET-000003";
  refund["originalReference"] = "MAIN-000042";
  refund["footer"] = "  ";
  refund["items"][1]["discountMinor"] = 0;
  refund["items"][1]["netMinor"] = 50000;
  refund["totalMinor"] = 120000;
  refund["tenders"] = Json::parse(
      R"([{"accountName": "Cash", "kind": "refund", "currency": "USD", "minor": 120000}])");
  const std::vector<std::string> rows =
      describeAll(printDocumentRows(readPosPrintDocument(refund)));
  EXPECT_EQ(rows[2], "title:Refund receipt");
  EXPECT_EQ(rows[4], "meta:Original receipt");
  EXPECT_EQ(rows[5], "caption:MAIN-000042");
  // No discount on any line: no subtotal or discount rows; a blank footer leaves no last rule.
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                          [](const std::string& r) { return r.find("Subtotal") != r.npos; }),
            0);
  EXPECT_EQ(rows.back(), "body:Refunded · Cash = 12 USD");

  Json draft = saleDocument();
  draft["kind"] = "draft";
  draft["remainingMinor"] = 15000;
  const std::vector<std::string> draftRows =
      describeAll(printDocumentRows(readPosPrintDocument(draft)));
  EXPECT_EQ(draftRows[2], "title:Draft sale — not confirmed");
  EXPECT_NE(std::find(draftRows.begin(), draftRows.end(), "item:Coffee · cup [2|3.50|7]"),
            draftRows.end());
  EXPECT_NE(std::find(draftRows.begin(), draftRows.end(), "body:Tendered amount · Cash = 20 USD"),
            draftRows.end());
  EXPECT_NE(std::find(draftRows.begin(), draftRows.end(), "body:Remaining amount = 1.50 USD"),
            draftRows.end());

  Json arabic = saleDocument();
  arabic["locale"] = "ar";
  const std::vector<std::string> arabicRows =
      describeAll(printDocumentRows(readPosPrintDocument(arabic)));
  EXPECT_EQ(arabicRows[2], "title:إيصال بيع");
  EXPECT_EQ(arabicRows[6], "tableHeader:الصنف [الكمية|السعر|الإجمالي]");
}

TEST(ReceiptRows, AForeignSalePrintsItsRateAndTheRateOfEachTenderInAnotherCurrency) {
  // A euro sale in a dollar business: 10.00 EUR paid with 5.00 EUR cash and 5.50 USD by card.
  Json sale = saleDocument();
  sale["currency"] = "EUR";
  sale["items"] = Json::parse(R"([{"name": "Tea", "unit": "box", "quantity": 1,
    "unitPriceMinor": 100000, "discountMinor": 0, "netMinor": 100000}])");
  sale["totalMinor"] = 100000;
  sale["saleRate"] = {{"from", "EUR"}, {"to", "USD"}, {"value", "1.1"}};
  sale["tenders"] = Json::parse(R"([
    {"accountName": "Drawer", "kind": "received", "currency": "EUR", "minor": 50000},
    {"accountName": "Card", "kind": "received", "currency": "USD", "minor": 55000,
     "rate": {"from": "EUR", "to": "USD", "value": "1.1"}}])");
  const struct {
    const char* locale;
    std::vector<std::string> rows;
  } cases[] = {
      {"en",
       {"total:Total = 10 EUR", "detail:Exchange rate: 1 EUR = 1.1 USD",
        "rule:", "body:Payment received · Drawer = 5 EUR",
        "body:Payment received · Card = 5.50 USD", "detail:Exchange rate: 1 EUR = 1.1 USD"}},
      {"ar",
       {"total:الإجمالي = 10 يورو", "detail:سعر الصرف: 1 يورو = 1.1 دولار",
        "rule:", "body:المبلغ المستلم · Drawer = 5 يورو", "body:المبلغ المستلم · Card = 5.50 دولار",
        "detail:سعر الصرف: 1 يورو = 1.1 دولار"}},
  };
  for (const auto& row : cases) {
    sale["locale"] = row.locale;
    const std::vector<ReceiptRow> printed = printDocumentRows(readPosPrintDocument(sale));
    const std::vector<std::string> all = describeAll(printed);
    const auto total = std::find(all.begin(), all.end(), row.rows.front());
    ASSERT_NE(total, all.end()) << row.locale;
    EXPECT_EQ(std::vector<std::string>(total, total + row.rows.size()), row.rows) << row.locale;
    // The rate lines read in the receipt's own direction.
    const ReceiptRow& rate = printed[static_cast<size_t>(total - all.begin()) + 1];
    EXPECT_FALSE(rate.direction.has_value()) << row.locale;
  }
  // The rates survive the stored document.
  const PosPrintDocument document = readPosPrintDocument(sale);
  EXPECT_EQ(posPrintDocumentToJson(document)["saleRate"], sale["saleRate"]);
  EXPECT_EQ(posPrintDocumentToJson(document)["tenders"][1]["rate"], sale["tenders"][1]["rate"]);
  EXPECT_FALSE(posPrintDocumentToJson(document)["tenders"][0].contains("rate"));
}

TEST(ReceiptRows, DocumentsThatCannotBePrintedAreRefused) {
  const auto with = [](const char* pointer, Json value) {
    Json document = saleDocument();
    document[Json::json_pointer(pointer)] = std::move(value);
    return document;
  };
  Json draftWrongNet = with("/items/0/netMinor", 69999);
  draftWrongNet["kind"] = "draft";
  Json draftWrongTotal = with("/totalMinor", 115001);
  draftWrongTotal["kind"] = "draft";
  Json tooMany = saleDocument();
  tooMany["items"] = Json::array();
  for (int i = 0; i < 501; ++i)
    tooMany["items"].push_back(saleDocument()["items"][0]);
  const std::vector<std::pair<std::string, Json>> cases = {
      {"kind", with("/kind", "loan")},
      {"unsafe amount", with("/totalMinor", 9007199254740992.0)},
      {"fractional amount", with("/items/0/unitPriceMinor", 1.5)},
      {"quantity text", with("/items/0/quantity", "2")},
      {"tender kind", with("/tenders/0/kind", "gift")},
      {"name type", with("/items/0/name", 5)},
      {"time zone", with("/timeZone", "Nowhere/Town")},
      {"draft net", draftWrongNet},
      {"draft total", draftWrongTotal},
      {"501 items", tooMany},
      {"schema", with("/schemaVersion", 2)},
      {"rate code", with("/saleRate", {{"from", "eur"}, {"to", "USD"}, {"value", "1.1"}})},
      {"rate value", with("/saleRate", {{"from", "EUR"}, {"to", "USD"}, {"value", "1,1"}})},
      {"rate missing its value", with("/tenders/0/rate", {{"from", "EUR"}, {"to", "USD"}})},
      {"rate type", with("/saleRate", "1.1")},
  };
  for (const auto& [name, document] : cases) {
    EXPECT_EQ(documentErrorKey(document), "printing.invalid_document") << name;
  }
  // The same document as a sale (no draft arithmetic) prints.
  EXPECT_EQ(documentErrorKey(with("/items/0/netMinor", 69999)), "no error");
}

TEST(ReceiptRows, TheTestReceiptShowsBothScriptsAndTheDocumentRoundTrips) {
  Json test = saleDocument();
  test["kind"] = "test";
  test["note"] = "Printed from register 1";
  const std::vector<std::string> rows = describeAll(printDocumentRows(readPosPrintDocument(test)));
  const std::vector<std::string> expected = {
      "rule:",
      "title:TEST RECEIPT — no financial transaction",
      "brand:Corner Shop",
      "body:King Road 5",
      "body:English · 0123456789",
      "body:العربية · 0123456789",
      "rule:",
      "detail:Printed from register 1",
      "footer:Thank you",
      "rule:",
  };
  EXPECT_EQ(rows, expected);
  const PosPrintDocument document = readPosPrintDocument(saleDocument());
  EXPECT_EQ(describeAll(printDocumentRows(readPosPrintDocument(posPrintDocumentToJson(document)))),
            describeAll(printDocumentRows(document)));
  const std::vector<ReceiptRow> roundTrip =
      readReceiptRows(receiptRowsToJson(printDocumentRows(document)));
  EXPECT_EQ(describeAll(roundTrip), describeAll(printDocumentRows(document)));
}

}  // namespace
}  // namespace kestrova::app

namespace kestrova::app {
namespace {

Json invoicePrintData() {
  return Json::parse(R"({"title":"Invoice","number":"INV-0007","issuedAt":"2027-01-05",
    "dueDate":null,"paymentType":"credit","currency":"JOD",
    "party":{"name":"Salma Haddad","phone":"+962 6 555 0101"},
    "lines":[{"name":"Olive oil","quantity":2,"unitPrice":"4.250","lineTotal":"8.500"},
             {"name":"Zaatar","quantity":0.5,"unitPrice":"6","lineTotal":"3"}],
    "subtotal":"11.500","discount":"0.500","tax":"0","total":"11.000","notes":"Deliver Sunday",
    "cancelled":false})");
}

TEST(InvoiceRows, AnInvoiceOnARollCarriesItsHeadingLinesAndTotals) {
  const InvoiceBranding branding{"Haddad Grocers", "Rainbow Street 3", "06 555 0100", std::nullopt};
  const std::vector<std::string> rows =
      describeAll(invoiceRows(invoicePrintData(), branding, "en"));
  const std::vector<std::string> expected = {
      "brand:Haddad Grocers",
      "meta:Rainbow Street 3",
      "caption:06 555 0100",
      "title:Invoice",
      "meta:Number · INV-0007",
      "meta:Date · 2027-01-05",
      "meta:Payment · Credit",
      "body:Party · Salma Haddad",
      "body:Phone · +962 6 555 0101",
      "rule:",
      "tableHeader:Item [Qty|Price|Total]",
      "item:Olive oil [2|4.250|8.500]",
      "item:Zaatar [0.5|6|3]",
      "body:Subtotal = 11.500 JD",
      "body:Discount = 0.500 JD",
      "total:Total = 11 JD",
      "rule:",
      "body:Deliver Sunday",
  };
  EXPECT_EQ(rows, expected);

  Json cancelled = invoicePrintData();
  cancelled["cancelled"] = true;
  const std::vector<std::string> arabic = describeAll(invoiceRows(cancelled, branding, "ar"));
  EXPECT_EQ(arabic[3], "title:فاتورة");
  EXPECT_EQ(arabic[4], "caption:ملغاة");

  Json broken = invoicePrintData();
  broken["lines"][0]["lineTotal"] = "8.5.0";
  try {
    invoiceRows(broken, branding, "en");
    ADD_FAILURE() << "a malformed amount printed";
  } catch (const PrintingError& error) {
    EXPECT_EQ(error.code(), "printing.invalid_document");
  }
  EXPECT_EQ(storageUnitsOfDecimal("-0.25"), -2500);
  EXPECT_EQ(storageUnitsOfDecimal("12"), 120000);
  EXPECT_EQ(storageUnitsOfDecimal("1.23456"), std::nullopt);
  EXPECT_EQ(storageUnitsOfDecimal(""), std::nullopt);
}

}  // namespace
}  // namespace kestrova::app
