// Returns on a real workspace database: a completed sale of three lines (one carrying the cart
// discount's share) paid by cash and card, the plan of partial returns of it and the drafts the
// cashier saves. The ledger audit runs after every test.
#include "app/domain/pos/pos_returns.h"

#include <functional>

#include "app/domain/catalog/products.h"
#include "app/domain/inventory/document_inventory.h"
#include "app/domain/payments/document_cash_settlement.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_carts.h"
#include "app/domain/pos/pos_checkout.h"
#include "app/domain/pos/pos_credit_note_drawers.h"
#include "app/domain/pos/pos_returns_aggregate.h"
#include "app/domain/pos/pos_sell_workspace.h"
#include "tests/app/domain/pos/pos_test_support.h"

namespace kestrova::app::testing {
namespace {

// A sale as the plan reads it: one line of 3 at net 10.00, paid 6.00 cash and 4.00 card.
Json tenUsdSale() {
  return {{"currency", "USD"},
          {"baseCurrency", "USD"},
          {"totalMinor", 100000},
          {"baseTotalMinor", 100000},
          {"lines",
           {{{"lineId", "l1"},
             {"ordinal", 0},
             {"productSyncId", "p"},
             {"quantity", 3},
             {"unitPriceMinor", 33334},
             {"netMinor", 100000}}}},
          {"tenders",
           {{{"ordinal", 0},
             {"moneyAccountSyncId", "ma-till"},
             {"currency", "USD"},
             {"appliedMinor", 60000}},
            {{"ordinal", 1},
             {"moneyAccountSyncId", "ma-card"},
             {"currency", "USD"},
             {"appliedMinor", 40000}}}}};
}

Json noAllowance() {
  return {{"lines", Json::object()},    {"totalMinor", 0},
          {"baseTotalMinor", 0},        {"outsideTotalMinor", 0},
          {"outsideBaseTotalMinor", 0}, {"tenders", Json::object()},
          {"basis", "original"}};
}

// The allowance after a plan was completed on top of an earlier one.
Json afterReturn(Json allowance, const Json& plan) {
  for (const Json& line : plan["lines"]) {
    Json& used = allowance["lines"][line["lineId"].get<std::string>()];
    if (used.is_null())
      used = {{"quantity", 0.0}, {"netMinor", 0}};
    used["quantity"] = used.value("quantity", 0.0) + line["quantity"].get<double>();
    used["netMinor"] = used.value("netMinor", int64_t{0}) + line["netMinor"].get<int64_t>();
  }
  allowance["totalMinor"] =
      allowance["totalMinor"].get<int64_t>() + plan["totalMinor"].get<int64_t>();
  allowance["baseTotalMinor"] =
      allowance["baseTotalMinor"].get<int64_t>() + plan["baseTotalMinor"].get<int64_t>();
  for (const Json& refund : plan["refunds"]) {
    Json& done = allowance["tenders"][std::to_string(refund["ordinal"].get<int64_t>())];
    done = done.is_null() ? refund["refundMinor"].get<int64_t>()
                          : done.get<int64_t>() + refund["refundMinor"].get<int64_t>();
  }
  return allowance;
}

std::string planRefusal(const Json& sale, const Json& selection, const Json& allowance) {
  try {
    calculatePosReturn(sale, selection, allowance);
  } catch (const PosOperationError& error) {
    return error.code();
  }
  return "";
}

Json pick(const std::string& lineId, double quantity) {
  return Json::array({{{"lineId", lineId}, {"quantity", quantity}}});
}

TEST(PosReturnPlanTest, PartialReturnsOfALineAddUpToItsNetAndSplitOverTheTenders) {
  const Json sale = tenUsdSale();
  const Json first = calculatePosReturn(sale, pick("l1", 1), noAllowance());
  EXPECT_EQ(first["lines"][0]["netMinor"], 33300) << "1 of 3 units of 10.00";
  EXPECT_EQ(first["totalMinor"], 33300);
  EXPECT_EQ(first["baseTotalMinor"], 33300);
  EXPECT_EQ(first["grossMinor"], 33300) << "unit price 3.3334 at the posting precision";
  ASSERT_EQ(first["refunds"].size(), 2u);
  EXPECT_EQ(first["refunds"][0]["refundMinor"], 19900) << "floor(3.33 × 6 ÷ 10)";
  EXPECT_EQ(first["refunds"][1]["refundMinor"], 13400);

  const Json used = afterReturn(noAllowance(), first);
  const Json rest = calculatePosReturn(sale, pick("l1", 2), used);
  EXPECT_EQ(rest["lines"][0]["netMinor"], 66700) << "the remaining 2 units take the rest";
  EXPECT_EQ(first["totalMinor"].get<int64_t>() + rest["totalMinor"].get<int64_t>(), 100000);
  EXPECT_EQ(rest["refunds"][0]["refundMinor"], 40100) << "each tender ends at what it paid";
  EXPECT_EQ(rest["refunds"][1]["refundMinor"], 26600);

  EXPECT_EQ(planRefusal(sale, pick("l1", 0.5), afterReturn(used, rest)),
            "pos.return_quantity_exceeded");

  // A credit note of 2.00 issued outside the till: what is left shrinks, and this return is
  // spread over what each tender has left to refund (4.01 and 2.66) rather than what it paid.
  Json credited = used;
  credited["outsideTotalMinor"] = 20000;
  credited["outsideBaseTotalMinor"] = 20000;
  credited["basis"] = "remaining";
  const Json second = calculatePosReturn(sale, pick("l1", 1), credited);
  EXPECT_EQ(second["totalMinor"], 33400);
  EXPECT_EQ(second["refunds"][0]["refundMinor"], 20000) << "floor(3.34 × 4.01 ÷ 6.67)";
  EXPECT_EQ(second["refunds"][1]["refundMinor"], 13400);
  EXPECT_EQ(calculatePosReturn(sale, pick("l1", 1), used)["refunds"][0]["refundMinor"], 20100)
      << "on the original basis";
  EXPECT_EQ(planRefusal(sale, pick("l1", 2), credited), "pos.return_amount_exceeded")
      << "3.33 + 6.67 + 2.00 is more than was sold";
}

// A EUR sale of one line of 3 at net 10.00 (base 11.00 USD), paid 5.00 EUR cash and 5.51 USD by
// card, the card settling floor(5.51 ÷ 1.10) = 5.00 EUR.
Json tenEurSale() {
  Json sale = tenUsdSale();
  sale["currency"] = "EUR";
  sale["baseTotalMinor"] = 110000;
  sale["tenders"] = {{{"ordinal", 0},
                      {"moneyAccountSyncId", "ma-drawer"},
                      {"currency", "EUR"},
                      {"appliedMinor", 50000},
                      {"allocatedMinor", 50000}},
                     {{"ordinal", 1},
                      {"moneyAccountSyncId", "ma-card"},
                      {"currency", "USD"},
                      {"appliedMinor", 55100},
                      {"allocatedMinor", 50000}}};
  return sale;
}

TEST(PosReturnPlanTest, ATenderInAnotherCurrencyRefundsItsShareOfWhatItPaid) {
  const Json sale = tenEurSale();
  const Json first = calculatePosReturn(sale, pick("l1", 1), noAllowance());
  EXPECT_EQ(first["baseTotalMinor"], 36600) << "floor(11.00 × 3.33 ÷ 10.00)";
  ASSERT_EQ(first["refunds"].size(), 2u);
  EXPECT_EQ(first["refunds"][0]["targetMinor"], 16600) << "floor(3.33 × 5 ÷ 10)";
  EXPECT_EQ(first["refunds"][0]["refundMinor"], 16600);
  EXPECT_EQ(first["refunds"][1]["targetMinor"], 16700);
  EXPECT_EQ(first["refunds"][1]["refundMinor"], 18400) << "floor(5.51 × 1.67 ÷ 5.00) USD";

  Json used = afterReturn(noAllowance(), first);
  used["tenderTargets"] = {{"0", 16600}, {"1", 16700}};
  const Json rest = calculatePosReturn(sale, pick("l1", 2), used);
  EXPECT_EQ(rest["refunds"][0]["targetMinor"], 33400);
  EXPECT_EQ(rest["refunds"][1]["targetMinor"], 33300);
  EXPECT_EQ(rest["refunds"][1]["refundMinor"], 36700) << "the card ends at the 5.51 it paid";

  // A tender that paid 0.01 EUR for 0.02 EUR of an accepted difference cannot refund its
  // 0.01 EUR share of a 0.01 EUR return: floor(0.01 × 0.01 ÷ 0.02) is nothing.
  Json small = tenUsdSale();
  small["currency"] = "EUR";
  small["lines"][0]["quantity"] = 1000;
  small["lines"][0]["unitPriceMinor"] = 100;
  small["tenders"] = {{{"ordinal", 0},
                       {"moneyAccountSyncId", "ma-drawer"},
                       {"currency", "EUR"},
                       {"appliedMinor", 99800},
                       {"allocatedMinor", 99800}},
                      {{"ordinal", 1},
                       {"moneyAccountSyncId", "ma-card"},
                       {"currency", "EUR"},
                       {"appliedMinor", 100},
                       {"allocatedMinor", 200}}};
  EXPECT_EQ(planRefusal(small, pick("l1", 1), noAllowance()),
            "pos.return_settlement_unrepresentable");
}

TEST(PosReturnPlanTest, MalformedOrExcessiveSelectionsAreRefused) {
  const Json sale = tenUsdSale();
  Json twice = pick("l1", 1);
  twice.push_back({{"lineId", "l1"}, {"quantity", 1}});
  Json spentTotal = noAllowance();
  spentTotal["totalMinor"] = 100000;
  Json spentCard = noAllowance();
  spentCard["tenders"]["1"] = 40000;  // the card already refunded everything it paid
  const struct {
    const char* name;
    Json selection;
    Json allowance;
    const char* code;
  } cases[] = {
      {"empty", Json::array(), noAllowance(), "pos.checkout_invalid_content"},
      {"not a list", Json::object(), noAllowance(), "pos.checkout_invalid_content"},
      {"unknown line", pick("l9", 1), noAllowance(), "pos.checkout_invalid_content"},
      {"zero", pick("l1", 0), noAllowance(), "pos.checkout_invalid_content"},
      {"negative", pick("l1", -1), noAllowance(), "pos.checkout_invalid_content"},
      {"line twice", twice, noAllowance(), "pos.checkout_invalid_content"},
      {"more than sold", pick("l1", 3.0001), noAllowance(), "pos.return_quantity_exceeded"},
      {"total already returned", pick("l1", 1), spentTotal, "pos.return_amount_exceeded"},
      {"tender already refunded", pick("l1", 1), spentCard,
       "pos.return_settlement_unrepresentable"},
  };
  for (const auto& row : cases)
    EXPECT_EQ(planRefusal(sale, row.selection, row.allowance), row.code) << row.name;
  EXPECT_EQ(planRefusal(sale, pick("l1", 3), noAllowance()), "") << "the whole line";
}

class PosReturnsTest : public PosTest {
 protected:
  PosReturnsTest() {
    registerId_ = ownedRegister();
    sessionId_ = openSession(registerId_)["id"];
    transaction([&](TransactionContext& tx) {
      ProductInput tea;
      tea.name = "Tea";
      tea.defaultSellingPrice = "2.50";
      tea.trackInventory = false;
      tea.sellingUnitId = scalarIn(tx, "SELECT id FROM units WHERE sync_id = 'seed-unit-piece'");
      const int64_t id = createProduct(tx, fixture_.services, tea)["id"];
      tea_ = tx.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {id})
                 ->at("sync_id")
                 .get<std::string>();
    });
    environment_.documents = {&stock_, &settlement_};
    environment_.numbering = storage_;
  }

  Json line(const std::string& id, double quantity) const {
    return {{"lineId", id},         {"productSyncId", tea_},   {"unitSyncId", "seed-unit-piece"},
            {"quantity", quantity}, {"unitPriceMinor", 25000}, {"discountMinor", 0}};
  }

  // Sells 3 + 2 + 1 teas (15.00) with a cart discount of 1.00, paid 10.00 cash and 4.00 card;
  // the sale's sync id.
  std::string sellThreeLines() {
    const Json loaded = run([&](TransactionContext& tx) {
      return loadPosCheckoutWorkspace(tx, a_, fixture_.services);
    });
    Json content = loaded["cart"]["content"];
    content["lines"] = {line("l1", 3), line("l2", 2), line("l3", 1)};
    content = withPosCartDiscount(content, 10000);
    const Json cart = run([&](TransactionContext& tx) {
      return savePosWorkspaceCart(tx, a_, {loaded["cart"]["cartId"], loaded["cart"]["revision"]},
                                  content, fixture_.services);
    })["cart"];
    const PosCheckoutRequest given{
        cart["cartId"], cart["revision"], std::nullopt, cart["content"],
        Json{{"tenders",
              {{{"moneyAccountSyncId", "ma-till"}, {"tenderedMinor", 100000}},
               {{"moneyAccountSyncId", "ma-card"}, {"tenderedMinor", 40000}}}}}};
    const std::string key = run([&](TransactionContext& tx) {
      return preparePosCheckoutInTransaction(tx, a_, given, fixture_.services);
    })["checkoutKey"];
    run([&](TransactionContext& tx) {
      return executePosSaleInTransaction(tx, a_, key, fixture_.services, environment_);
    });
    return run([&](TransactionContext& tx) {
      return Json(tx.getFirstAsync("SELECT sync_id FROM pos_sales")->at("sync_id"));
    });
  }

  Json saveDraft(const PosReturnDraftRequest& request, const PosContext* who = nullptr) {
    return run([&](TransactionContext& tx) {
      return savePosReturnDraft(tx, who ? *who : a_, request, fixture_.services);
    });
  }

  std::string draftRefusal(const PosReturnDraftRequest& request) {
    return refusal(
        [&](TransactionContext& tx) { savePosReturnDraft(tx, a_, request, fixture_.services); });
  }

  // Draft, prepare and execute one return of the selection; the execution's result.
  Json returnOf(const std::string& saleSyncId, const Json& selection) {
    const Json draft = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, selection});
    const std::string key = prepareReturn(draft)["operationKey"];
    return executeReturn(key);
  }

  Json prepareReturn(const Json& draft) {
    return run([&](TransactionContext& tx) {
      return preparePosReturn(tx, a_, draft["draftId"], draft["revision"], fixture_.services);
    });
  }

  Json executeReturn(const std::string& key) {
    return run([&](TransactionContext& tx) {
      return executePosReturn(tx, a_, key, fixture_.services, returnEnvironment_);
    });
  }

  // Rows a return writes, in one text: returns, credit notes, refund payments, claims, receipts.
  std::string returnRows() {
    return std::to_string(scalar("SELECT COUNT(*) FROM pos_returns")) + " " +
           std::to_string(scalar("SELECT COUNT(*) FROM credit_notes")) + " " +
           std::to_string(scalar("SELECT COUNT(*) FROM pos_return_payments")) + " " +
           std::to_string(scalar("SELECT COUNT(*) FROM pos_number_claims")) + " " +
           std::to_string(scalar("SELECT COUNT(*) FROM pos_return_receipts"));
  }

  int64_t registerId_ = 0;
  int64_t sessionId_ = 0;
  std::string tea_;
  std::shared_ptr<MemoryNumberingStorage> storage_ = std::make_shared<MemoryNumberingStorage>();
  PaymentDocumentSettlement settlement_{fixture_.services};
  InventoryDocumentStock stock_{fixture_.services};
  PosSaleEnvironment environment_;
  PosReturnEnvironment returnEnvironment_{{&stock_, &settlement_}, storage_, {}, {}};
};

TEST_F(PosReturnsTest, TheSaleIsReadWithItsDiscountSharesAndTenders) {
  const std::string saleSyncId = sellThreeLines();
  const Json sale = run([&](TransactionContext& tx) { return readPosReturnSale(tx, saleSyncId); });
  EXPECT_EQ(sale["totalMinor"], 140000);
  ASSERT_EQ(sale["lines"].size(), 3u);
  // 1.00 over 7.50, 5.00 and 2.50: 0.50, 0.33 and 0.17 (the largest remainder takes the cent).
  EXPECT_EQ(sale["lines"][0]["netMinor"], 70000);
  EXPECT_EQ(sale["lines"][1]["netMinor"], 46700);
  EXPECT_EQ(sale["lines"][2]["netMinor"], 23300);
  ASSERT_EQ(sale["tenders"].size(), 2u);
  EXPECT_EQ(sale["tenders"][0]["appliedMinor"], 100000);
  EXPECT_EQ(sale["tenders"][1]["appliedMinor"], 40000);
  const Json allowance =
      run([&](TransactionContext& tx) { return readReturnAllowance(tx, sale["saleId"], sale); });
  EXPECT_EQ(allowance["totalMinor"], 0);
  EXPECT_TRUE(allowance["lines"].empty());

  const Json first = calculatePosReturn(sale, pick("l1", 1), allowance);
  EXPECT_EQ(first["totalMinor"], 23300) << "round(7.00 ÷ 3)";
  const Json rest = calculatePosReturn(sale, pick("l1", 2), afterReturn(allowance, first));
  EXPECT_EQ(rest["totalMinor"], 46700);
  EXPECT_EQ(refusal([&](TransactionContext& tx) { readPosReturnSale(tx, "no-such-sale"); }),
            "pos.return_sale_missing");
}

TEST_F(PosReturnsTest, ACreditNoteIssuedOutsideTheTillTakesItsLinesAndTendersShare) {
  const std::string saleSyncId = sellThreeLines();
  const Json sale = run([&](TransactionContext& tx) { return readPosReturnSale(tx, saleSyncId); });
  // A back-office credit note of the sale's invoice, refunded in cash from the till: its items
  // name an invoice line (ordinal) or only a product.
  const auto creditOutside = [&](std::optional<size_t> ordinal, const char* quantity,
                                 const char* price, const char* amount) {
    return run([&](TransactionContext& tx) {
      const std::vector<Json> items = tx.getAllAsync(
          "SELECT id, product_id FROM invoice_items WHERE invoice_id = ? ORDER BY id",
          {sale["invoiceId"]});
      Json item = {{"productId", items[0]["product_id"]},
                   {"quantity", quantity},
                   {"unitPrice", price},
                   {"sellingUnitId",
                    scalarIn(tx, "SELECT id FROM units WHERE sync_id = 'seed-unit-piece'")}};
      if (ordinal)
        item["sourceInvoiceItemId"] = items[*ordinal]["id"];
      const Json note = {{"currency", "USD"},
                         {"issuedAt", nowIso(fixture_.services).substr(0, 10)},
                         {"paymentType", "cash"},
                         {"sourceInvoiceId", sale["invoiceId"]},
                         {"items", {item}},
                         {"cashTenders", {{{"amount", amount}, {"moneyAccountId", tillId_}}}}};
      const Json written = createSubmittedDocument(tx, DocumentKind::CreditNote, note,
                                                   fixture_.services, environment_.documents);
      captureCreditNoteDrawers(tx, written["id"]);
      return written;
    });
  };
  const auto allowance = [&] {
    return run(
        [&](TransactionContext& tx) { return readReturnAllowance(tx, sale["saleId"], sale); });
  };
  creditOutside(0, "1", "2.50", "2.50");
  const Json credited = allowance();
  EXPECT_EQ(credited["basis"], "remaining");
  EXPECT_EQ(credited["outsideTotalMinor"], 25000);
  EXPECT_EQ(credited["outsideLines"], Json::parse(R"({"l1":{"quantity":1.0,"netMinor":25000}})"));
  EXPECT_EQ(credited["outsideTenders"], Json::parse(R"({"0":25000})")) << "the till refunded it";
  EXPECT_EQ(planRefusal(sale, pick("l1", 3), credited), "pos.return_quantity_exceeded")
      << "one of l1's three teas was credited already";
  EXPECT_EQ(calculatePosReturn(sale, pick("l1", 2), credited)["lines"][0]["netMinor"], 45000)
      << "7.00 for the line, less the 2.50 credited";
  // Everything left: 14.00 sold less 2.50 credited, spread over what each tender has left.
  Json everything = pick("l1", 2);
  everything.push_back({{"lineId", "l2"}, {"quantity", 2}});
  everything.push_back({{"lineId", "l3"}, {"quantity", 1}});
  const Json rest = calculatePosReturn(sale, everything, credited);
  EXPECT_EQ(rest["totalMinor"], 115000);
  EXPECT_EQ(rest["refunds"][0]["refundMinor"], 75000) << "10.00 paid, 2.50 refunded outside";
  EXPECT_EQ(rest["refunds"][1]["refundMinor"], 40000);

  // A note naming only the product fills the tea lines in order: l1 up to its 3 first.
  creditOutside(std::nullopt, "2", "2.50", "5.00");
  const Json byProduct = allowance();
  EXPECT_EQ(byProduct["outsideLines"], Json::parse(R"({"l1":{"quantity":3.0,"netMinor":75000}})"))
      << "2.50 and the 2 teas of 5.00 fill l1";
  EXPECT_EQ(byProduct["outsideTenders"]["0"], 75000);

  // A return at the till refunds over what each tender has left (2.50 and 4.00); one more
  // outside refund in cash then takes the till past the 10.00 it took: over_refund, and the sale
  // takes no more returns here.
  returnOf(saleSyncId, pick("l3", 1));
  EXPECT_EQ(scalar("SELECT SUM(refunded_minor) FROM pos_return_payments AS paid JOIN "
                   "money_accounts AS account ON account.id = paid.money_account_id WHERE "
                   "account.sync_id = 'ma-till'"),
            8900)
      << "floor(2.33 × 2.50 ÷ 6.50)";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_return_evidence"), 0) << "nothing over yet";
  const Json draft = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l2", 1)});
  creditOutside(1, "1", "2.50", "2.50");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_return_evidence WHERE code = 'over_refund'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_return_evidence"), 1);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              preparePosReturn(tx, a_, draft["draftId"], draft["revision"], fixture_.services);
            }),
            "pos.return_conflict");
}

TEST_F(PosReturnsTest, ACreditNoteOfMoreThanWasSoldIsRecordedAsOverReturn) {
  const std::string saleSyncId = sellThreeLines();
  const Json sale = run([&](TransactionContext& tx) { return readPosReturnSale(tx, saleSyncId); });
  const Json draft = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l2", 1)});
  // Seven teas credited in the back office by product alone, against six sold.
  run([&](TransactionContext& tx) {
    const Json note = {
        {"currency", "USD"},
        {"issuedAt", nowIso(fixture_.services).substr(0, 10)},
        {"paymentType", "cash"},
        {"sourceInvoiceId", sale["invoiceId"]},
        {"items",
         {{{"productId", scalarIn(tx, "SELECT id FROM products WHERE sync_id = ?", {tea_})},
           {"quantity", "7"},
           {"unitPrice", "1.00"},
           {"sellingUnitId",
            scalarIn(tx, "SELECT id FROM units WHERE sync_id = 'seed-unit-piece'")}}}},
        {"cashTenders", {{{"amount", "7.00"}, {"moneyAccountId", tillId_}}}}};
    const Json written = createSubmittedDocument(tx, DocumentKind::CreditNote, note,
                                                 fixture_.services, environment_.documents);
    return captureCreditNoteDrawers(tx, written["id"]);
  });
  const Json allowance =
      run([&](TransactionContext& tx) { return readReturnAllowance(tx, sale["saleId"], sale); });
  EXPECT_EQ(allowance["outsideLines"]["l3"]["quantity"], 2.0)
      << "l1 and l2 filled, the last tea line takes the rest";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_return_evidence WHERE code = 'over_return'"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_return_evidence"), 1);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              preparePosReturn(tx, a_, draft["draftId"], draft["revision"], fixture_.services);
            }),
            "pos.return_conflict");
}

TEST_F(PosReturnsTest, ACashRefundOfACreditNoteIsRecordedAgainstTheOneDrawerThatCountedIt) {
  const auto refundNote = [&](TransactionContext& tx) {
    const Json note = {
        {"currency", "USD"},
        {"issuedAt", nowIso(fixture_.services).substr(0, 10)},
        {"paymentType", "cash"},
        {"items", {{{"name", "Goodwill"}, {"quantity", "1"}, {"unitPrice", "1.00"}}}},
        {"cashTenders", {{{"amount", "1.00"}, {"moneyAccountId", tillId_}}}}};
    return createSubmittedDocument(tx, DocumentKind::CreditNote, note, fixture_.services,
                                   environment_.documents)["id"]
        .get<int64_t>();
  };
  const Json captured =
      run([&](TransactionContext& tx) { return captureCreditNoteDrawers(tx, refundNote(tx)); });
  ASSERT_EQ(captured.size(), 1u);
  EXPECT_EQ(captured[0]["sessionId"], sessionId_);
  EXPECT_EQ(run([&](TransactionContext& tx) {
              const Json session = *findPosSessionInTransaction(tx, sessionId_);
              return expectedPosCash(tx, sessionId_, session["openingCash"]);
            })[1]["expected_minor"],
            1000000 - 10000);

  // A second drawer counting the same till: the refund's drawer is ambiguous and nothing is kept.
  const int64_t second = createRegister(registerInput());
  run([&](TransactionContext& tx) {
    return bindPosRegisterInTransaction(tx, second, b_, fixture_.services);
  });
  run([&](TransactionContext& tx) {
    return openPosSessionInTransaction(tx, {second, tillCount("20.00"), "Evening"}, b_,
                                       fixture_.services);
  });
  EXPECT_EQ(refusal([&](TransactionContext& tx) { captureCreditNoteDrawers(tx, refundNote(tx)); }),
            "pos.drawer_ambiguous");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_credit_note_drawer_payments"), 1);
}

TEST_F(PosReturnsTest, DraftsAreRevisionedAndRefusedOutsideTheSalesRegisterSession) {
  const std::string saleSyncId = sellThreeLines();
  const Json draft = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l2", 1)});
  EXPECT_EQ(draft["revision"], 1);
  EXPECT_EQ(draft["plan"]["totalMinor"], 23400) << "round(4.67 ÷ 2), half up";
  const std::string draftId = draft["draftId"];
  const Json revised = saveDraft({saleSyncId, sessionId_, draftId, 1, pick("l2", 2)});
  EXPECT_EQ(revised["revision"], 2);
  EXPECT_EQ(revised["plan"]["totalMinor"], 46700);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_return_drafts"), 1);

  const struct {
    const char* name;
    PosReturnDraftRequest request;
    const char* code;
  } cases[] = {
      {"stale revision",
       {saleSyncId, sessionId_, draftId, 1, pick("l2", 1)},
       "pos.checkout_revision_conflict"},
      {"unknown draft",
       {saleSyncId, sessionId_, "no-draft", 1, pick("l2", 1)},
       "pos.checkout_fenced"},
      {"unknown sale",
       {"no-sale", sessionId_, std::nullopt, 0, pick("l2", 1)},
       "pos.return_sale_missing"},
      {"another session",
       {saleSyncId, sessionId_ + 100, std::nullopt, 0, pick("l2", 1)},
       "pos.return_session_unavailable"},
      {"too many",
       {saleSyncId, sessionId_, draftId, 2, pick("l2", 3)},
       "pos.return_quantity_exceeded"},
  };
  for (const auto& row : cases)
    EXPECT_EQ(draftRefusal(row.request), row.code) << row.name;
  EXPECT_EQ(scalar("SELECT revision FROM pos_return_drafts"), 2) << "refusals write nothing";

  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosReturnDraft(tx, b_, {saleSyncId, sessionId_, std::nullopt, 0, pick("l2", 1)},
                                 fixture_.services);
            }),
            "pos.return_session_unavailable")
      << "another installation has no session on the register";
}

// Each row moves one fact a return relies on, at the step that must notice it, and moves it
// back: the step is refused with the row's key and writes nothing, and the return then goes
// through.
TEST_F(PosReturnsTest, EachStepOfAReturnRechecksWhatItRefundsThrough) {
  const std::string saleSyncId = sellThreeLines();
  const char* fenceBinding =
      "INSERT INTO pos_local_binding_fences (binding_sync_id, install_id) SELECT sync_id, "
      "'install-a' FROM pos_register_bindings";
  const char* unfenceBinding = "DELETE FROM pos_local_binding_fences";
  const char* archiveCard =
      "UPDATE money_accounts SET archived_at = '2026-01-01T00:00:00.000Z' WHERE sync_id = "
      "'ma-card'";
  const char* restoreCard =
      "UPDATE money_accounts SET archived_at = NULL WHERE sync_id = 'ma-card'";
  enum class Step { draft, prepare, execute };
  const struct {
    Step step;
    const char* change;
    const char* undo;
    const char* code;
  } cases[] = {
      {Step::draft, fenceBinding, unfenceBinding, "pos.return_binding_unavailable"},
      {Step::prepare, "UPDATE app_settings SET currency = 'EUR'",
       "UPDATE app_settings SET currency = 'USD'", "pos.return_base_currency_changed"},
      {Step::prepare, archiveCard, restoreCard, "pos.return_cash_account_required"},
      {Step::prepare, fenceBinding, unfenceBinding, "pos.return_binding_unavailable"},
      {Step::execute, archiveCard, restoreCard, "pos.return_cash_account_required"},
      {Step::execute, "UPDATE locations SET archived_at = '2026-01-01T00:00:00.000Z'",
       "UPDATE locations SET archived_at = NULL", "pos.checkout_location_unavailable"},
      {Step::execute, fenceBinding, unfenceBinding, "pos.return_binding_unavailable"},
  };
  const Json draft = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l1", 1)});
  std::string key;
  const std::string before = returnRows();
  for (const auto& row : cases) {
    if (row.step == Step::execute && key.empty())
      key = prepareReturn(draft)["operationKey"];
    transaction([&](TransactionContext& tx) { tx.runAsync(row.change); });
    EXPECT_EQ(refusal([&](TransactionContext& tx) {
                if (row.step == Step::draft)
                  savePosReturnDraft(tx, a_,
                                     {saleSyncId, sessionId_, draft["draftId"], 1, pick("l1", 2)},
                                     fixture_.services);
                else if (row.step == Step::prepare)
                  preparePosReturn(tx, a_, draft["draftId"], draft["revision"], fixture_.services);
                else
                  executePosReturn(tx, a_, key, fixture_.services, returnEnvironment_);
              }),
              row.code)
        << row.change;
    transaction([&](TransactionContext& tx) { tx.runAsync(row.undo); });
    EXPECT_EQ(returnRows(), before) << row.change;
  }
  EXPECT_EQ(scalar("SELECT revision FROM pos_return_drafts"), 1) << "the refused draft kept";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_return_intents"), 1) << "one prepare went through";
  EXPECT_EQ(executeReturn(key)["reference"], "MAIN-L01-RET-000001");
}

TEST_F(PosReturnsTest, ARestoredReturnDraftIsReadOnlyAndDoesNotHoldItsSessionsClose) {
  const std::string saleSyncId = sellThreeLines();
  const Json draft = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l2", 1)});
  const std::string key = prepareReturn(draft)["operationKey"];
  const auto close = [&] {
    return refusal([&](TransactionContext& tx) {
      closePosSessionInTransaction(tx, {sessionId_, tillCount("110.00"), std::nullopt}, a_,
                                   fixture_.services);
    });
  };
  EXPECT_EQ(close(), "pos.checkout_pending_close") << "a prepared return keeps the drawer open";
  EXPECT_EQ(run([&](TransactionContext& tx) {
              return fencePosWorkAfterRestore(tx, "install-a");
            })["returnDrafts"],
            1);
  EXPECT_EQ(scalar("SELECT fenced FROM pos_return_drafts"), 1);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              executePosReturn(tx, a_, key, fixture_.services, returnEnvironment_);
            }),
            "pos.checkout_fenced")
      << "the refund may have been made after the backup was saved";
  EXPECT_EQ(returnRows(), "0 0 0 1 0") << "only the sale's number is claimed";
  EXPECT_EQ(close(), "");
}

TEST_F(PosReturnsTest, TwoPartialReturnsOfALineRefundTheOriginalTendersAndAThirdIsRefused) {
  const std::string saleSyncId = sellThreeLines();
  const Json first = returnOf(saleSyncId, pick("l1", 1));
  EXPECT_EQ(first["reference"], "MAIN-L01-RET-000001");
  const Json second = returnOf(saleSyncId, pick("l1", 2));
  EXPECT_EQ(second["reference"], "MAIN-L01-RET-000002");
  EXPECT_EQ(returnRows(), "2 2 4 3 2") << "one sale and two returns numbered";

  EXPECT_EQ(scalar("SELECT SUM(net_minor) FROM pos_return_lines WHERE line_id = 'l1'"), 70000)
      << "2.33 + 4.67: the line's net exactly";
  EXPECT_EQ(scalar("SELECT SUM(total_amount_minor) FROM credit_notes"), 70000);
  const struct {
    const char* account;
    int64_t refunded;
  } tenders[] = {{"ma-till", 50000}, {"ma-card", 20000}};  // 10 : 4 of 7.00
  for (const auto& tender : tenders) {
    EXPECT_EQ(scalar("SELECT SUM(paid.refunded_minor) FROM pos_return_payments AS paid JOIN "
                     "money_accounts AS account ON account.id = paid.money_account_id WHERE "
                     "account.sync_id = ?",
                     {tender.account}),
              tender.refunded)
        << tender.account;
    EXPECT_EQ(scalar("SELECT SUM(payment.amount_minor) FROM pos_return_payments AS paid JOIN "
                     "payments AS payment ON payment.id = paid.payment_id JOIN money_accounts AS "
                     "account ON account.id = paid.money_account_id WHERE account.sync_id = ? AND "
                     "payment.direction = 'outflow' AND payment.status = 'posted'",
                     {tender.account}),
              tender.refunded)
        << tender.account << ": the refund payments carry what the return refunded";
  }
  EXPECT_EQ(run([&](TransactionContext& tx) {
              const Json session = *findPosSessionInTransaction(tx, sessionId_);
              return expectedPosCash(tx, sessionId_, session["openingCash"]);
            })[1]["expected_minor"],
            1000000 + 100000 - 50000)
      << "the drawer: opening, the sale's cash, less the cash refunded";

  const Json third = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l2", 1)});
  EXPECT_EQ(draftRefusal({saleSyncId, sessionId_, std::nullopt, 0, pick("l1", 1)}),
            "pos.return_quantity_exceeded");
  EXPECT_EQ(third["plan"]["totalMinor"], 23400) << "other lines stay returnable";
  EXPECT_EQ(returnRows(), "2 2 4 3 2");
}

TEST_F(PosReturnsTest, AnExecutedKeyReturnsItsResultAndAMovedAllowanceRefusesTheStaleIntent) {
  const std::string saleSyncId = sellThreeLines();
  const Json draft = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l3", 1)});
  const Json prepared = prepareReturn(draft);
  EXPECT_EQ(prepared["status"], "prepared");
  EXPECT_EQ(prepareReturn(draft)["operationKey"], prepared["operationKey"]);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosReturnDraft(tx, a_,
                                 {saleSyncId, sessionId_, draft["draftId"], 1, pick("l3", 1)},
                                 fixture_.services);
            }),
            "pos.checkout_intent_locked");
  // Another return of the same line completes first.
  const Json other = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l3", 1)});
  const std::string otherKey = prepareReturn(other)["operationKey"];
  const Json done = executeReturn(otherKey);
  EXPECT_EQ(executeReturn(otherKey), done) << "the same key again";
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              executePosReturn(tx, a_, prepared["operationKey"], fixture_.services,
                               returnEnvironment_);
            }),
            "pos.return_allowance_changed");
  EXPECT_EQ(returnRows(), "1 1 2 2 1") << "the refused return wrote nothing, burnt no number";
  const Json receipt =
      run([&](TransactionContext& tx) { return readPosReturnReceipt(tx, a_, otherKey); });
  EXPECT_EQ(receipt["reference"], done["reference"]);
  EXPECT_EQ(receipt["originalReference"], "MAIN-L01-000001");
  EXPECT_EQ(receipt["plan"]["totalMinor"], 23300);
}

TEST_F(PosReturnsTest, AReturnWhoseNumbersDoNotAgreeIsRefusedWhole) {
  const std::string saleSyncId = sellThreeLines();
  const Json draft = saveDraft({saleSyncId, sessionId_, std::nullopt, 0, pick("l1", 1)});
  const std::string key = prepareReturn(draft)["operationKey"];
  const std::string before = returnRows();
  const struct {
    const char* what;
    std::function<void(Json&)> alter;
  } cases[] = {
      {"credit note total", [](Json& a) { a["credit_note"]["total_amount_minor"] = 1; }},
      {"credit note subtotal", [](Json& a) { a["credit_note"]["subtotal_minor"] = 1; }},
      {"credit note discount", [](Json& a) { a["credit_note"]["discount_amount_minor"] = 1; }},
      {"credit note tax", [](Json& a) { a["credit_note"]["tax_amount_minor"] = 100; }},
      {"credit note base total", [](Json& a) { a["credit_note"]["total_amount_base_minor"] = 1; }},
      {"credit note customer", [](Json& a) { a["credit_note"]["customer_id"] = 999; }},
      {"credit note currency", [](Json& a) { a["credit_note"]["currency"] = "EUR"; }},
      {"credit note rate", [](Json& a) { a["credit_note"]["exchange_rate"] = 2; }},
      {"credit note location", [](Json& a) { a["credit_note"]["location_id"] = 999; }},
      {"credit note invoice", [](Json& a) { a["credit_note"]["source_invoice_id"] = 999; }},
      {"credit note date", [](Json& a) { a["credit_note"]["issued_at"] = "2020-01-01"; }},
      {"credit note number",
       [](Json& a) { a["credit_note"]["credit_note_number"] = "MAIN-L01-RET-000009"; }},
      {"credit note not posted", [](Json& a) { a["credit_note"]["docstatus"] = 0; }},
      {"item quantity", [](Json& a) { a["credit_note"]["items"][0]["quantity"] = 2; }},
      {"item amount", [](Json& a) { a["credit_note"]["items"][0]["line_total_minor"] = 1; }},
      {"item sale line",
       [](Json& a) { a["credit_note"]["items"][0]["source_invoice_item_id"] = 9; }},
      {"extra item",
       [](Json& a) { a["credit_note"]["items"].push_back(a["credit_note"]["items"][0]); }},
      {"return line net", [](Json& a) { a["lines"][0]["net_minor"] = 1; }},
      {"return line quantity", [](Json& a) { a["lines"][0]["quantity"] = 3; }},
      {"tender refund", [](Json& a) { a["refunds"][0]["refunded_minor"] = 1; }},
      {"tender account", [](Json& a) { a["refunds"][0]["money_account_sync_id"] = "ma-card"; }},
      {"payment amount", [](Json& a) { a["payments"][0]["amount_minor"] = 1; }},
      {"payment base amount", [](Json& a) { a["payments"][0]["base_amount_minor"] = 1; }},
      {"payment direction", [](Json& a) { a["payments"][0]["direction"] = "inflow"; }},
      {"payment voided", [](Json& a) { a["payments"][0]["voided_at"] = "2026-01-02"; }},
      {"payment reference", [](Json& a) { a["payments"][0]["reference_id"] = 999; }},
      {"payment account", [](Json& a) { a["payments"][0]["money_account_sync_id"] = "ma-x"; }},
      {"allocation amount",
       [](Json& a) { a["allocations"][0]["allocated_payment_amount_minor"] = 1; }},
      {"allocation target", [](Json& a) { a["allocations"][0]["target_id"] = 999; }},
      {"allocation base share",
       [](Json& a) { a["allocations"][0]["target_base_amount_minor"] = 1; }},
      {"allocation exchange difference",
       [](Json& a) { a["allocations"][0]["fx_gain_loss_base_amount_minor"] = 1; }},
      {"allocation missing", [](Json& a) { a["allocations"][0] = nullptr; }},
      {"plan total", [](Json& a) { a["intent"]["plan"]["totalMinor"] = 1; }},
      {"digest", [](Json& a) { a["content_digest"] = "x"; }},
      {"receipt plan", [](Json& a) { a["receipt"]["snapshot"]["plan"]["totalMinor"] = 1; }},
      {"receipt reference", [](Json& a) { a["receipt"]["snapshot"]["reference"] = "R"; }},
      {"completed at", [](Json& a) { a["completed_at"] = "yesterday"; }},
      {"repeated identity", [](Json& a) { a["receipt"]["sync_id"] = a["return_sync_id"]; }},
      {"cashier", [](Json& a) { a["cashier_user_id"] = "someone-else"; }},
  };
  for (const auto& row : cases) {
    returnEnvironment_.alterAggregate = row.alter;
    std::string code;
    try {
      executeReturn(key);
    } catch (const AppError& error) {
      code = error.code();
    }
    EXPECT_EQ(code, "pos.invalid_sale_aggregate") << row.what;
    EXPECT_EQ(returnRows(), before) << row.what << ": nothing written, no number used";
    EXPECT_EQ(run([&](TransactionContext& tx) { return lookupPosReturn(tx, key); })["status"],
              "prepared")
        << row.what;
  }
  returnEnvironment_.alterAggregate = nullptr;
  EXPECT_EQ(executeReturn(key)["reference"], "MAIN-L01-RET-000001");
  const Json stored = run([&](TransactionContext& tx) {
    return Json::parse(tx.getFirstAsync("SELECT source_payload FROM pos_returns")
                           ->at("source_payload")
                           .get<std::string>());
  });
  EXPECT_NO_THROW(validatePosReturnAggregate(stored)) << "the stored aggregate validates again";
}

}  // namespace
}  // namespace kestrova::app::testing
