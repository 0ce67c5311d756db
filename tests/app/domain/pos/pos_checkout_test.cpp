// Checkout on a real workspace database: preparing an intent from a saved cart revision,
// executing it into a sale written through the documents and payments modules, idempotence, the
// refusals that leave nothing written, and the after-commit hook. The ledger audit runs after
// every test.
#include "app/domain/pos/pos_checkout.h"

#include "app/domain/catalog/product_images.h"
#include "app/domain/catalog/products.h"
#include "app/domain/inventory/document_inventory.h"
#include "app/domain/payments/document_cash_settlement.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_carts.h"
#include "app/domain/pos/pos_sale_aggregate.h"
#include "app/domain/pos/pos_sell_workspace.h"
#include "tests/app/domain/pos/pos_test_support.h"

namespace kestrova::app::testing {
namespace {

class PosCheckoutTest : public PosTest {
 protected:
  PosCheckoutTest() {
    registerId_ = ownedRegister();
    sessionId_ = openSession(registerId_)["id"];
    transaction([&](TransactionContext& tx) {
      ProductInput tea;
      tea.name = "Tea";
      tea.barcode = "111";
      tea.defaultSellingPrice = "2.50";
      tea.trackInventory = false;
      tea.sellingUnitId = scalarIn(tx, "SELECT id FROM units WHERE sync_id = 'seed-unit-piece'");
      unitId_ = *tea.sellingUnitId;
      teaId_ = createProduct(tx, fixture_.services, tea)["id"];
      tea_ = tx.getFirstAsync("SELECT sync_id FROM products WHERE id = ?", {teaId_})
                 ->at("sync_id")
                 .get<std::string>();
      tx.runAsync(
          "INSERT INTO parties (sync_id, name, is_customer) VALUES ('party-rana', 'Rana', 1)");
    });
    environment_.documents = {&stock_, &settlement_};
    environment_.numbering = storage_;
    environment_.afterCommit = [this](const Json& result) { committed_.push_back(result); };
  }

  Json line(const std::string& id, double quantity) const {
    return {{"lineId", id},         {"productSyncId", tea_},   {"unitSyncId", "seed-unit-piece"},
            {"quantity", quantity}, {"unitPriceMinor", 25000}, {"discountMinor", 0}};
  }

  // The selected cart saved with these lines (and customer); its workspace answer.
  Json cartWith(Json lines, Json customer = nullptr) {
    const Json loaded = run([&](TransactionContext& tx) {
      return loadPosCheckoutWorkspace(tx, a_, fixture_.services);
    });
    Json content = loaded["cart"]["content"];
    content["lines"] = std::move(lines);
    content["customerSyncId"] = std::move(customer);
    return run([&](TransactionContext& tx) {
      return savePosWorkspaceCart(tx, a_, {loaded["cart"]["cartId"], loaded["cart"]["revision"]},
                                  content, fixture_.services);
    })["cart"];
  }

  static Json tender(const std::string& account, int64_t tendered, int64_t change = 0) {
    return {{"moneyAccountSyncId", account}, {"tenderedMinor", tendered}, {"changeMinor", change}};
  }

  PosCheckoutRequest request(const Json& cart, Json tenders) const {
    return {cart["cartId"], cart["revision"], std::nullopt, cart["content"],
            Json{{"tenders", std::move(tenders)}}};
  }

  Json prepare(const PosCheckoutRequest& given, const PosContext* who = nullptr) {
    return run([&](TransactionContext& tx) {
      return preparePosCheckoutInTransaction(tx, who ? *who : a_, given, fixture_.services);
    });
  }

  Json execute(const std::string& key) {
    return run([&](TransactionContext& tx) {
      return executePosSaleInTransaction(tx, a_, key, fixture_.services, environment_);
    });
  }

  std::string executeRefusal(const std::string& key, const PosContext* who = nullptr) {
    return refusal([&](TransactionContext& tx) {
      executePosSaleInTransaction(tx, who ? *who : a_, key, fixture_.services, environment_);
    });
  }

  Json lookupRecord(const std::string& key) {
    return run([&](TransactionContext& tx) { return lookupPosCheckoutInTransaction(tx, key); });
  }

  // Rows a sale writes, in one text: sales, invoices, payments, claims, receipts.
  std::string written() {
    return std::to_string(scalar("SELECT COUNT(*) FROM pos_sales")) + " " +
           std::to_string(scalar("SELECT COUNT(*) FROM invoices")) + " " +
           std::to_string(scalar("SELECT COUNT(*) FROM payments")) + " " +
           std::to_string(scalar("SELECT COUNT(*) FROM pos_number_claims")) + " " +
           std::to_string(scalar("SELECT COUNT(*) FROM pos_receipts"));
  }

  int64_t registerId_ = 0;
  int64_t sessionId_ = 0;
  int64_t teaId_ = 0;
  int64_t unitId_ = 0;
  std::string tea_;
  std::shared_ptr<MemoryNumberingStorage> storage_ = std::make_shared<MemoryNumberingStorage>();
  PaymentDocumentSettlement settlement_{fixture_.services};
  InventoryDocumentStock stock_{fixture_.services};
  PosSaleEnvironment environment_;
  std::vector<Json> committed_;
};

TEST_F(PosCheckoutTest, AWalkInSalePaidByCashWithChangeAndCardIsWrittenOnce) {
  const Json cart = cartWith({line("l1", 2), line("l2", 4)});  // 15.00
  const PosCheckoutRequest given =
      request(cart, {tender("ma-till", 100000, 20000), tender("ma-card", 70000)});
  const Json prepared = prepare(given);
  EXPECT_EQ(prepared["status"], "prepared");
  EXPECT_EQ(prepared["action"], "resume_same_key");
  EXPECT_EQ(prepared["intent"]["terms"]["totalMinor"], 150000);
  EXPECT_EQ(prepared["intent"]["terms"]["tenders"][0]["appliedMinor"], 80000);
  EXPECT_EQ(prepared["digest"], checkoutContentDigest(prepared["intent"]));
  EXPECT_EQ(prepare(given)["checkoutKey"], prepared["checkoutKey"]) << "the same revision again";
  EXPECT_EQ(written(), "0 0 0 0 0") << "preparing writes no sale";

  const std::string key = prepared["checkoutKey"];
  const Json result = execute(key);
  EXPECT_EQ(result["reference"], "MAIN-L01-000001");
  EXPECT_EQ(execute(key), result) << "the same key returns the recorded result";
  EXPECT_EQ(written(), "1 1 2 1 1");
  EXPECT_EQ(committed_.size(), 1u) << "the hook ran for the one commit";

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM invoices WHERE payment_type = 'cash' AND "
                   "invoice_number = 'MAIN-L01-000001' AND total_amount_minor = 150000"),
            1);
  EXPECT_EQ(scalar("SELECT retained_minor FROM pos_sale_payments AS paid JOIN money_accounts AS "
                   "account ON account.id = paid.money_account_id WHERE account.sync_id = "
                   "'ma-till'"),
            80000);
  EXPECT_EQ(run([&](TransactionContext& tx) {
              const Json session = *findPosSessionInTransaction(tx, sessionId_);
              return expectedPosCash(tx, sessionId_, session["openingCash"]);
            })[1]["expected_minor"],
            1080000);
  EXPECT_EQ(lookupRecord(key)["status"], "completed");
  const Json receipt = run([&](TransactionContext& tx) { return readPosReceipt(tx, a_, key); });
  EXPECT_EQ(receipt["reference"], "MAIN-L01-000001");
  EXPECT_EQ(receipt["currency"], "USD");
  EXPECT_EQ(refusal([&](TransactionContext& tx) { readPosReceipt(tx, b_, key); }),
            "pos.checkout_outcome_unresolved");

  // The next sale starts on a new cart and takes the next number.
  const Json next = cartWith({line("l1", 1)});
  EXPECT_NE(next["cartId"], cart["cartId"]);
  EXPECT_EQ(execute(prepare(request(next, {tender("ma-till", 25000)}))["checkoutKey"])["reference"],
            "MAIN-L01-000002");
}

TEST_F(PosCheckoutTest, ACreditSaleToTheSelectedCustomerIsSettledByItsTenders) {
  const Json cart = cartWith({line("l1", 4)}, "party-rana");
  const Json prepared = prepare(request(cart, {tender("ma-card", 100000)}));
  const Json result = execute(prepared["checkoutKey"]);
  EXPECT_EQ(result["reference"], "MAIN-L01-000001");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM invoices WHERE payment_type = 'credit' AND customer_id "
                   "= (SELECT id FROM parties WHERE sync_id = 'party-rana')"),
            1);
  EXPECT_EQ(scalar("SELECT SUM(allocated_target_amount_minor) FROM payment_allocations WHERE "
                   "target_kind = 'invoice' AND archived_at IS NULL"),
            100000);

  // A customer archived after preparing refuses the sale and writes nothing.
  const Json second = cartWith({line("l1", 1)}, "party-rana");
  const std::string key = prepare(request(second, {tender("ma-card", 25000)}))["checkoutKey"];
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE parties SET archived_at = '2024-01-01' WHERE sync_id = 'party-rana'");
  });
  EXPECT_EQ(executeRefusal(key), "pos.checkout_customer_required");
  EXPECT_EQ(written(), "1 1 1 1 1");
}

TEST_F(PosCheckoutTest, AChangedPriceRefusesTheSaleAndReturnsItsNumber) {
  const Json cart = cartWith({line("l1", 2)});
  const std::string key = prepare(request(cart, {tender("ma-till", 50000)}))["checkoutKey"];
  transaction([&](TransactionContext& tx) {
    ProductInput dearer;
    dearer.name = "Tea";
    dearer.defaultSellingPrice = "3.00";
    dearer.trackInventory = false;
    dearer.sellingUnitId = unitId_;
    updateProduct(tx, fixture_.services, teaId_, dearer);
  });
  EXPECT_EQ(executeRefusal(key), "pos.checkout_price_or_unit_changed");
  EXPECT_EQ(written(), "0 0 0 0 0");
  EXPECT_EQ(lookupRecord(key)["status"], "prepared");
  EXPECT_TRUE(committed_.empty());
  transaction([&](TransactionContext& tx) {
    ProductInput back;
    back.name = "Tea";
    back.defaultSellingPrice = "2.50";
    back.trackInventory = false;
    back.sellingUnitId = unitId_;
    updateProduct(tx, fixture_.services, teaId_, back);
  });
  EXPECT_EQ(execute(key)["reference"], "MAIN-L01-000001") << "no number was used up";
}

TEST_F(PosCheckoutTest, ARestoreOrAReboundRegisterBetweenPrepareAndExecuteRefusesTheSale) {
  const Json cart = cartWith({line("l1", 2)});
  const std::string key = prepare(request(cart, {tender("ma-till", 50000)}))["checkoutKey"];
  transaction([&](TransactionContext& tx) { fencePosBindingsAfterRestore(tx, "install-a"); });
  EXPECT_EQ(executeRefusal(key), "pos.checkout_binding_unavailable");
  // Re-bound as a recovery: a new binding, which the prepared intent does not name.
  run([&](TransactionContext& tx) {
    return bindPosRegisterInTransaction(tx, registerId_, a_, fixture_.services);
  });
  EXPECT_EQ(executeRefusal(key), "pos.checkout_binding_unavailable");
  transaction([&](TransactionContext& tx) { fencePosWorkAfterRestore(tx, "install-a"); });
  EXPECT_EQ(executeRefusal(key), "pos.checkout_fenced");
  EXPECT_EQ(lookupRecord(key)["action"], "restored_read_only");
  EXPECT_EQ(written(), "0 0 0 0 0");
}

// Each row changes one number of the sale's aggregate just before it is validated: the sale is
// refused with pos.invalid_sale_aggregate, nothing is written and the same key still sells.
TEST_F(PosCheckoutTest, AnAggregateWithAnyNumberWrongIsRefusedAndWritesNothing) {
  const Json cart = cartWith({line("l1", 2), line("l2", 4)});  // 15.00
  const std::string key = prepare(
      request(cart, {tender("ma-till", 100000, 20000), tender("ma-card", 70000)}))["checkoutKey"];
  const struct {
    const char* what;
    std::function<void(Json&)> alter;
  } cases[] = {
      {"an empty identity", [](Json& a) { a["session_sync_id"] = ""; }},
      {"two identities equal", [](Json& a) { a["receipt"]["sync_id"] = a["sale_sync_id"]; }},
      {"an identity too long", [](Json& a) { a["binding_sync_id"] = std::string(201, 'b'); }},
      {"completed_at not an instant", [](Json& a) { a["completed_at"] = "2026-01-05 10:00"; }},
      {"the digest", [](Json& a) { a["content_digest"] = std::string(64, '0'); }},
      {"the intent's register", [](Json& a) { a["register_sync_id"] = "reg-other"; }},
      {"the intent's cashier", [](Json& a) { a["cashier_user_id"] = "user-other"; }},
      {"a price list the register lacks",
       [](Json& a) {
         a["intent"]["content"]["priceListSyncId"] = "pl-unknown";
         a["intent_json"] = canonicalCheckoutJson(a["intent"]);
         a["content_digest"] = checkoutContentDigest(a["intent"]);
       }},
      {"the invoice number", [](Json& a) { a["invoice"]["invoice_number"] = "MAIN-L01-000002"; }},
      {"the numbering", [](Json& a) { a["numbering"]["sequence"] = 7; }},
      {"the invoice currency", [](Json& a) { a["invoice"]["currency"] = "EUR"; }},
      {"a customer on a cash sale",
       [](Json& a) { a["invoice"]["customer_sync_id"] = "party-rana"; }},
      {"the payment type", [](Json& a) { a["invoice"]["payment_type"] = "credit"; }},
      {"an archived invoice", [](Json& a) { a["invoice"]["archived_at"] = "2026-01-05"; }},
      {"the invoice total", [](Json& a) { a["invoice"]["total_amount_minor"] = 150100; }},
      {"tax on the invoice", [](Json& a) { a["invoice"]["tax_amount_minor"] = 100; }},
      {"the invoice rate", [](Json& a) { a["invoice"]["exchange_rate"] = 1.5; }},
      {"the invoice date", [](Json& a) { a["invoice"]["issued_at"] = "1999-01-01"; }},
      {"the subtotal", [](Json& a) { a["invoice"]["subtotal_minor"] = 149900; }},
      {"the discount", [](Json& a) { a["invoice"]["discount_amount_minor"] = 100; }},
      {"a base total", [](Json& a) { a["invoice"]["total_amount_base_minor"] = 150001; }},
      {"an item's quantity", [](Json& a) { a["invoice"]["items"][1]["quantity"] = 3; }},
      {"an item's price", [](Json& a) { a["invoice"]["items"][0]["unit_price_minor"] = 24900; }},
      {"an item's amount", [](Json& a) { a["invoice"]["items"][0]["line_total_minor"] = 1; }},
      {"an item missing", [](Json& a) { a["invoice"]["items"].erase(1); }},
      {"a payment missing", [](Json& a) { a["payments"].erase(1); }},
      {"an allocation missing", [](Json& a) { a["allocations"][1] = nullptr; }},
      {"a payment amount", [](Json& a) { a["payments"][0]["amount_minor"] = 80100; }},
      {"a payment's base amount", [](Json& a) { a["payments"][1]["base_amount_minor"] = 1; }},
      {"a payment method", [](Json& a) { a["payments"][1]["payment_method"] = "cash"; }},
      {"an outflow", [](Json& a) { a["payments"][0]["direction"] = "outflow"; }},
      {"a voided payment", [](Json& a) { a["payments"][0]["status"] = "voided"; }},
      {"a treasury item", [](Json& a) { a["payments"][0]["treasury_item_id"] = 3; }},
      {"another invoice", [](Json& a) { a["payments"][1]["reference_id"] = 999; }},
      {"the tenders swapped", [](Json& a) { std::swap(a["payments"][0], a["payments"][1]); }},
      {"the allocation kind",
       [](Json& a) { a["allocations"][0]["settlement_kind"] = "receivable"; }},
      {"an allocated value",
       [](Json& a) { a["allocations"][0]["allocated_target_amount_minor"] = 80100; }},
      {"a target base share", [](Json& a) { a["allocations"][1]["target_base_amount_minor"] = 1; }},
      {"a spurious gain",
       [](Json& a) { a["allocations"][0]["fx_gain_loss_base_amount_minor"] = 100; }},
      {"the receipt's terms", [](Json& a) { a["receipt"]["snapshot"]["terms"]["totalMinor"] = 1; }},
      {"the receipt's content",
       [](Json& a) { a["receipt"]["snapshot"]["content"]["note"] = "changed"; }},
      {"the receipt's time", [](Json& a) { a["receipt"]["snapshot"]["completedAt"] = "x"; }},
      {"the receipt's invoice", [](Json& a) { a["receipt"]["snapshot"]["invoice"]["id"] = 999; }},
      {"a member of the wrong type",
       [](Json& a) { a["invoice"]["total_amount_minor"] = "150000"; }},
  };
  for (const auto& row : cases) {
    environment_.alterAggregate = row.alter;
    std::string code;
    try {
      execute(key);
    } catch (const AppError& error) {
      code = error.code();
    }
    EXPECT_EQ(code, "pos.invalid_sale_aggregate") << row.what;
    EXPECT_EQ(written(), "0 0 0 0 0") << row.what;
    EXPECT_EQ(lookupRecord(key)["status"], "prepared") << row.what;
  }
  EXPECT_TRUE(committed_.empty());
  environment_.alterAggregate = nullptr;
  EXPECT_EQ(execute(key)["reference"], "MAIN-L01-000001") << "no number was used up";
  const Json stored = run([&](TransactionContext& tx) {
    return Json::parse(tx.getFirstAsync("SELECT source_payload FROM pos_sales")
                           ->at("source_payload")
                           .get<std::string>());
  });
  EXPECT_NO_THROW(validatePosSaleAggregate(stored)) << "the stored aggregate validates again";
  EXPECT_EQ(stored["payments"].size(), 2u);
}

TEST_F(PosCheckoutTest, TheHookRunsOnlyAfterTheCommit) {
  const Json cart = cartWith({line("l1", 1)});
  const std::string key = prepare(request(cart, {tender("ma-till", 25000)}))["checkoutKey"];
  EXPECT_THROW(transaction([&](TransactionContext& tx) {
                 executePosSaleInTransaction(tx, a_, key, fixture_.services, environment_);
                 EXPECT_TRUE(committed_.empty()) << "not before the commit";
                 throw std::runtime_error("the transaction fails after the sale");
               }),
               std::runtime_error);
  EXPECT_TRUE(committed_.empty()) << "a rolled-back sale prints nothing";
  EXPECT_EQ(written(), "0 0 0 0 0");
  transaction([&](TransactionContext& tx) {
    executePosSaleInTransaction(tx, a_, key, fixture_.services, environment_);
    EXPECT_TRUE(committed_.empty()) << "not before the commit";
  });
  ASSERT_EQ(committed_.size(), 1u);
  EXPECT_EQ(committed_[0]["reference"], "MAIN-L01-000001");
}

TEST_F(PosCheckoutTest, RefusalsCarryTheirKeysAndWriteNothing) {
  const Json cart = cartWith({line("l1", 2)});
  const auto changed = [&](const std::function<void(PosCheckoutRequest&)>& change) {
    PosCheckoutRequest given = request(cart, {tender("ma-till", 50000)});
    change(given);
    return given;
  };
  const struct {
    std::string code;
    PosCheckoutRequest given;
  } cases[] = {
      {"pos.checkout_cart_not_found", changed([](auto& r) { r.cartId = "no-such-cart"; })},
      {"pos.checkout_revision_conflict", changed([](auto& r) { r.cartRevision = 1; })},
      {"pos.checkout_revision_conflict",
       changed([](auto& r) { r.content["customerSyncId"] = "party-rana"; })},
      {"pos.checkout_intent_not_found", changed([](auto& r) { r.checkoutKey = "no-such-key"; })},
      {"pos.checkout_cash_account_changed",
       changed([](auto& r) { r.terms["tenders"][0]["moneyAccountSyncId"] = "ma-other"; })},
      {"pos.checkout_invalid_terms",
       changed([](auto& r) { r.terms["tenders"][0]["tenderedMinor"] = 40000; })},
      {"pos.checkout_invalid_terms", changed([](auto& r) {
         r.terms["tenders"] = Json::array({tender("ma-card", 60000, 10000)});
       })},
      {"pos.checkout_invalid_terms", changed([](auto& r) { r.terms["tenders"] = Json::array(); })},
      {"pos.checkout_invalid_terms", changed([](auto& r) { r.terms["totalMinor"] = 1; })},
  };
  for (const auto& row : cases)
    EXPECT_EQ(refusal([&](TransactionContext& tx) {
                preparePosCheckoutInTransaction(tx, a_, row.given, fixture_.services);
              }),
              row.code)
        << row.code;
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_checkout_intents"), 0);

  const std::string key = prepare(request(cart, {tender("ma-till", 50000)}))["checkoutKey"];
  const struct {
    const char* what;
    Json business;  // business_context_state.business_id while preparing again
    Json tender;
    const char* code;
  } again[] = {
      {"other terms for a prepared revision", nullptr, tender("ma-till", 60000, 10000),
       "pos.checkout_content_changed"},
      {"the same request in another business", 42, tender("ma-till", 50000),
       "pos.checkout_workspace_changed"},
  };
  for (const auto& row : again) {
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE business_context_state SET business_id = ?", {row.business});
    });
    EXPECT_EQ(refusal([&](TransactionContext& tx) {
                preparePosCheckoutInTransaction(tx, a_, request(cart, {row.tender}),
                                                fixture_.services);
              }),
              row.code)
        << row.what;
  }
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE business_context_state SET business_id = NULL");
  });
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_checkout_intents"), 1);
  PosContext otherCashier = a_;
  otherCashier.userId = "someone-else";
  EXPECT_EQ(executeRefusal(key, &otherCashier), "pos.checkout_cashier_changed");
  EXPECT_EQ(executeRefusal("no-such-key"), "pos.checkout_intent_not_found");
  const struct {
    std::string sql;
    std::string code;
  } states[] = {
      {"UPDATE locations SET archived_at = '2026-01-01T00:00:00.000Z'",
       "pos.checkout_location_unavailable"},
      // Tea now counted in stock, none on hand, in a business that sells only valued stock.
      {"UPDATE locations SET archived_at = NULL; UPDATE products SET track_inventory = 1; UPDATE "
       "app_settings SET allow_sale_shortage = 0 WHERE id = 1",
       "pos.checkout_stock_shortage"},
      // The console now works for another business than the one the intent was prepared in.
      {"UPDATE products SET track_inventory = 0; UPDATE business_context_state SET business_id = "
       "42 WHERE id = 1",
       "pos.checkout_workspace_changed"},
      {"UPDATE business_context_state SET business_id = NULL WHERE id = 1; UPDATE "
       "pos_checkout_intents SET status = 'uncertain'",
       "pos.checkout_outcome_unresolved"},
      {"UPDATE pos_checkout_intents SET status = 'failed'", "pos.checkout_revision_required"},
      // Stored text damaged behind the schema's back (its guard trigger dropped first).
      {"DROP TRIGGER pos_checkout_intents_immutable_update; UPDATE pos_checkout_intents SET "
       "status = 'prepared', intent_json = replace(intent_json, '\"totalMinor\":50000', "
       "'\"totalMinor\":5000')",
       "pos.checkout_digest_mismatch"},
  };
  for (const auto& row : states) {
    transaction([&](TransactionContext& tx) {
      std::stringstream statements(row.sql);
      for (std::string statement; std::getline(statements, statement, ';');)
        tx.runAsync(statement);
    });
    EXPECT_EQ(executeRefusal(key), row.code) << row.sql;
  }
  EXPECT_EQ(written(), "0 0 0 0 0");
}

TEST_F(PosCheckoutTest, FailuresAreRecordedAndAnAttemptCanBeCancelled) {
  const Json cart = cartWith({line("l1", 2)});
  const std::string key = prepare(request(cart, {tender("ma-till", 50000)}))["checkoutKey"];
  const auto mark = [&](const std::string& status, const std::string& code) {
    return refusal([&](TransactionContext& tx) {
      recordPosCheckoutFailureInTransaction(tx, a_, key, status, code);
    });
  };
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              closePosSessionInTransaction(tx, {sessionId_, tillCount("100"), std::nullopt}, a_,
                                           fixture_.services);
            }),
            "pos.checkout_pending_close")
      << "an unfinished attempt keeps the session open";
  EXPECT_EQ(mark("uncertain", ""), "pos.checkout_failure_code_required");
  EXPECT_EQ(mark("uncertain", "transaction_outcome_unknown"), "");
  EXPECT_EQ(lookupRecord(key)["action"], "lookup_same_key");
  EXPECT_EQ(mark("failed", "declined"), "pos.checkout_outcome_unresolved");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              cancelPosCheckoutInTransaction(tx, a_, key, fixture_.services);
            }),
            "pos.checkout_outcome_unresolved");
  EXPECT_EQ(failure([&](TransactionContext& tx) { resolvePosCheckoutAfterRecovery(tx, a_, key); }),
            "A confirmed database recovery fence is required.");

  // Back to prepared (as a recovery would leave it), then given up: the cart moves on.
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE pos_checkout_intents SET status = 'prepared', failure_code = NULL");
  });
  const Json cancelled = run([&](TransactionContext& tx) {
    return cancelPosCheckoutInTransaction(tx, a_, key, fixture_.services);
  });
  EXPECT_EQ(cancelled["status"], "failed");
  EXPECT_EQ(cancelled["action"], "revise_draft");
  EXPECT_EQ(scalar("SELECT revision FROM pos_carts"), cart["revision"].get<int64_t>() + 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_checkout_recovery_events WHERE failure_code = "
                   "'pos.checkout_cancelled' AND outcome = 'noncommitted'"),
            1);
  EXPECT_EQ(run([&](TransactionContext& tx) {
              return cancelPosCheckoutInTransaction(tx, a_, key, fixture_.services);
            })["status"],
            "failed")
      << "cancelling again returns the record";
  EXPECT_EQ(executeRefusal(key), "pos.checkout_revision_required");
  EXPECT_EQ(written(), "0 0 0 0 0");

  // The given-up attempt is resolved: once the cart is emptied the session closes.
  const Json emptied = cartWith(Json::array());
  EXPECT_TRUE(emptied["content"]["lines"].empty());
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              closePosSessionInTransaction(tx, {sessionId_, tillCount("100"), std::nullopt}, a_,
                                           fixture_.services);
            }),
            "");
}

TEST_F(PosCheckoutTest, SwitchingThePriceListRepricesTheCartAndTheSaleSellsAtThosePrices) {
  int64_t wholesale = 0;
  transaction([&](TransactionContext& tx) {
    wholesale = tx.runAsync(
                      "INSERT INTO price_lists (sync_id, name, code, currency) VALUES "
                      "('pl-wholesale', '{\"en\":\"Wholesale\"}', 'WHOLESALE', 'USD')")
                    .lastInsertRowId;
    ProductInput tea;
    tea.name = "Tea";
    tea.defaultSellingPrice = "2.50";
    tea.sellingPrices = {{wholesale, std::nullopt, "2.00", "USD"}};
    tea.trackInventory = false;
    tea.sellingUnitId = unitId_;
    updateProduct(tx, fixture_.services, teaId_, tea);
  });
  PosRegisterInput input = registerInput();
  input.additionalPriceListIds = {wholesale};
  run([&](TransactionContext& tx) {
    return savePosRegisterInTransaction(tx, registerId_, input, a_, fixture_.services);
  });
  const Json cart = cartWith({line("l1", 3), line("l2", 1)});
  const auto switchTo = [&](const Json& given, std::optional<std::string> list) {
    return run([&](TransactionContext& tx) {
      return switchPosCartPriceList(tx, a_, {given["cartId"], given["revision"]}, list,
                                    fixture_.services);
    })["cart"];
  };
  const Json discounted = run([&](TransactionContext& tx) {
    return discountPosWorkspaceCart(tx, a_, {cart["cartId"], cart["revision"]}, 2000,
                                    fixture_.services);
  })["cart"];
  const Json switched = switchTo(discounted, "pl-wholesale");
  EXPECT_EQ(switched["content"]["priceListSyncId"], "pl-wholesale");
  EXPECT_EQ(switched["content"]["lines"][0]["unitPriceMinor"], 20000);
  EXPECT_EQ(posCartDiscount(switched["content"]), 2000) << "the cart discount is kept";
  EXPECT_EQ(posCartTotal(switched["content"]), 78000);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              switchPosCartPriceList(tx, a_, {switched["cartId"], switched["revision"]},
                                     std::string("pl-unknown"), fixture_.services);
            }),
            "pos.checkout_price_list_unavailable");
  const std::string key = prepare(request(switched, {tender("ma-till", 78000)}))["checkoutKey"];
  EXPECT_EQ(execute(key)["reference"], "MAIN-L01-000001");
  EXPECT_EQ(scalar("SELECT total_amount_minor FROM invoices"), 78000);
  const Json back = switchTo(cartWith({line("l1", 1)}), std::nullopt);
  EXPECT_EQ(back["content"]["lines"][0]["unitPriceMinor"], 25000);
}

TEST_F(PosCheckoutTest, TheSellScreenFindsProductsCustomersAndStock) {
  const auto catalog = [&](const std::string& text, bool barcode) {
    return run([&](TransactionContext& tx) {
      return searchPosCatalog(tx, a_, text, barcode, 1, fixture_.services);
    });
  };
  const Json byBarcode = catalog("111", true);
  ASSERT_EQ(byBarcode["items"].size(), 1u);
  EXPECT_EQ(byBarcode["items"][0]["productSyncId"], tea_);
  EXPECT_EQ(byBarcode["items"][0]["unitSyncId"], "seed-unit-piece");
  EXPECT_EQ(byBarcode["items"][0]["unitPriceMinor"], 25000);
  EXPECT_TRUE(catalog("11", true)["items"].empty()) << "a barcode matches exactly";
  EXPECT_EQ(catalog("te", false)["items"].size(), 1u);
  EXPECT_TRUE(catalog("coffee", false)["items"].empty());
  const Json customers =
      run([&](TransactionContext& tx) { return searchPosCustomers(tx, a_, "RAN", 1); });
  ASSERT_EQ(customers["items"].size(), 1u);
  EXPECT_EQ(customers["items"][0]["value"], "party-rana");
  Json content = emptyPosCartContent("USD");
  content["lines"] = Json::array({line("l1", 2)});
  content["lines"].push_back(line("l2", 1));
  content["lines"][1]["productSyncId"] = "no-such-product";
  const Json stock = run([&](TransactionContext& tx) {
    return checkPosCartStock(tx, a_, content, fixture_.services);
  });
  ASSERT_EQ(stock["items"].size(), 1u) << "the untracked tea needs no stock";
  EXPECT_EQ(stock["items"][0]["unavailable"], true);
  EXPECT_EQ(stock["allowSaleShortage"], true);
  EXPECT_EQ(refusal([&](TransactionContext& tx) { searchPosCustomers(tx, b_, "", 1); }),
            "pos.checkout_session_unavailable")
      << "only for the installation selling";
}

// Catalogue rows for the category tests, written as the catalogue module stores them.
class PosCategoriesTest : public PosCheckoutTest {
 protected:
  PosCategoriesTest() {
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE app_settings SET pos_categories_enabled = 1");
      archivedUnitId_ = tx.runAsync(
                              "INSERT INTO units (sync_id, names, archived_at) VALUES "
                              "('unit-old', '{\"en\":\"Old\"}', '2024-01-01T00:00:00.000Z')")
                            .lastInsertRowId;
      for (const char* sql : {
               "INSERT INTO categories (sync_id, name) VALUES ('cat-bread', 'bread')",
               "INSERT INTO categories (sync_id, name) VALUES ('cat-b2', 'Bread')",
               "INSERT INTO categories (sync_id, name, color) VALUES ('cat-drinks', 'Drinks', "
               "'#00AA00')",
               "INSERT INTO categories (sync_id, name) VALUES ('cat-empty', 'Empty')",
               "INSERT INTO categories (sync_id, name, archived_at) VALUES ('cat-gone', 'Gone', "
               "'2024-01-01T00:00:00.000Z')",
               "INSERT INTO categories (sync_id, name) VALUES ('cat-banned', 'Banned')",
           })
        tx.runAsync(sql);
    });
    // The register may not sell tobacco or the banned category.
    run([&](TransactionContext& tx) {
      PosRegisterInput input = registerInput();
      input.disallowedCategoryIds = {categoryId_, categoryIdOf(tx, "cat-banned")};
      return savePosRegisterInTransaction(tx, registerId_, input, a_, fixture_.services);
    });
  }

  static int64_t categoryIdOf(TransactionContext& tx, const std::string& syncId) {
    return scalarIn(tx, "SELECT id FROM categories WHERE sync_id = ?", {syncId});
  }

  struct Product {
    std::string name;
    std::optional<std::string> category;  // a category sync id
    bool allowSale = true;
    bool unitArchived = false;
    bool archived = false;
  };

  // Only these products (and the fixture's tea, archived) are in the catalogue.
  void catalogueOf(const std::vector<Product>& products) {
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE products SET archived_at = '2024-01-01T00:00:00.000Z'");
      for (size_t index = 0; index < products.size(); ++index) {
        const Product& product = products[index];
        tx.runAsync(
            "INSERT INTO products (sync_id, name, barcode, allow_sale, track_inventory, "
            "selling_unit_id, category_id, archived_at) VALUES (?, ?, ?, ?, 0, ?, (SELECT id FROM "
            "categories WHERE sync_id = ?), ?)",
            {"prod-" + std::to_string(serial_) + "-" + std::to_string(index), product.name,
             "code-" + product.name, product.allowSale ? 1 : 0,
             product.unitArchived ? archivedUnitId_ : unitId_,
             product.category ? Json(*product.category) : Json(),
             product.archived ? Json("2024-01-01T00:00:00.000Z") : Json()});
      }
    });
    ++serial_;
  }

  std::vector<std::string> categoryKeys() {
    const Json listed =
        run([&](TransactionContext& tx) { return listPosCatalogCategories(tx, a_); });
    std::vector<std::string> keys;
    for (const Json& item : listed)
      keys.push_back(item["key"]);
    return keys;
  }

  std::vector<std::string> found(const PosCatalogSearch& search) {
    const Json answer = run([&](TransactionContext& tx) {
      return searchPosCatalog(tx, a_, search, fixture_.services);
    });
    std::vector<std::string> names;
    for (const Json& item : answer["items"])
      names.push_back(item["name"]);
    return names;
  }

  int64_t archivedUnitId_ = 0;
  int serial_ = 0;
};

TEST_F(PosCategoriesTest, CategoriesListWhatTheRegisterCanSellInNameOrder) {
  using Keys = std::vector<std::string>;
  const struct {
    const char* name;
    std::vector<Product> products;
    Keys keys;
  } cases[] = {
      {"by name ignoring case, then key; none last",
       {{"Cola", "cat-drinks"}, {"Loaf", "cat-bread"}, {"Bun", "cat-b2"}, {"Bag", std::nullopt}},
       {"all", "cat-b2", "cat-bread", "cat-drinks", "none"}},
      {"only categories holding a sellable product",
       {{"Hidden", "cat-drinks", false},
        {"Unitless", "cat-bread", true, true},
        {"Retired", "cat-b2", true, false, true},
        {"Smokes", "cat-tobacco"},
        {"Banned", "cat-banned"},
        {"Loaf", "cat-bread"}},
       {"all", "cat-bread"}},
      {"an archived category counts as none", {{"Old", "cat-gone"}}, {"all", "none"}},
      {"none needs a sellable uncategorised product",
       {{"Bag", std::nullopt, false}, {"Box", std::nullopt, true, true}, {"Cola", "cat-drinks"}},
       {"all", "cat-drinks"}},
      {"a product in a disallowed category is not one without",
       {{"Smokes", "cat-tobacco"}},
       {"all"}},
  };
  for (const auto& row : cases) {
    catalogueOf(row.products);
    EXPECT_EQ(categoryKeys(), row.keys) << row.name;
  }
  const Json listed = run([&](TransactionContext& tx) { return listPosCatalogCategories(tx, a_); });
  const Json workspace = run(
      [&](TransactionContext& tx) { return loadPosCheckoutWorkspace(tx, a_, fixture_.services); });
  EXPECT_EQ(workspace["categories"], listed) << "the workspace answers the same list";
  EXPECT_EQ(workspace["categoriesEnabled"], true);

  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET pos_categories_enabled = 0");
  });
  EXPECT_TRUE(categoryKeys().empty()) << "categories disabled";
  EXPECT_EQ(refusal([&](TransactionContext& tx) { listPosCatalogCategories(tx, b_); }),
            "pos.checkout_session_unavailable");
}

TEST_F(PosCategoriesTest, TheCatalogueIsFilteredByCategory) {
  catalogueOf({{"Cola", "cat-drinks"},
               {"Juice", "cat-drinks"},
               {"Loaf", "cat-bread"},
               {"Bag", std::nullopt},
               {"Old", "cat-gone"},
               {"Smokes", "cat-tobacco"},
               {"Unitless", std::nullopt, true, true}});
  using Names = std::vector<std::string>;
  const struct {
    const char* name;
    bool enabled;
    PosCatalogSearch search;
    Names names;
  } cases[] = {
      {"all", true, {.category = "all"}, {"Bag", "Cola", "Juice", "Loaf", "Old"}},
      {"one category", true, {.category = "cat-drinks"}, {"Cola", "Juice"}},
      {"with text", true, {.text = "jui", .category = "cat-drinks"}, {"Juice"}},
      {"none: no active category", true, {.category = "none"}, {"Bag", "Old"}},
      {"an archived category has nothing", true, {.category = "cat-gone"}, {}},
      {"an unknown category has nothing", true, {.category = "cat-nothing"}, {}},
      {"a disallowed category is never offered", true, {.category = "cat-tobacco"}, {}},
      {"a barcode ignores the category",
       true,
       {.text = "code-Cola", .barcode = true, .category = "cat-bread"},
       {"Cola"}},
      {"not the barcode of a disallowed product",
       true,
       {.text = "code-Smokes", .barcode = true},
       {}},
      {"returned items may be disallowed ones",
       true,
       {.text = "smo", .returnedItems = true},
       {"Smokes"}},
      {"categories disabled: no filter",
       false,
       {.category = "cat-drinks"},
       {"Bag", "Cola", "Juice", "Loaf", "Old"}},
  };
  for (const auto& row : cases) {
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE app_settings SET pos_categories_enabled = ?", {row.enabled ? 1 : 0});
    });
    EXPECT_EQ(found(row.search), row.names) << row.name;
  }
  const Json cola = run([&](TransactionContext& tx) {
    return searchPosCatalog(tx, a_, PosCatalogSearch{.text = "cola"}, fixture_.services);
  })["items"][0];
  EXPECT_EQ(cola["categorySyncId"], "cat-drinks");
  EXPECT_EQ(cola["categoryColor"], "#00AA00");
  EXPECT_EQ(cola["unitSyncId"], "seed-unit-piece");
  EXPECT_FALSE(cola["unitName"].get<std::string>().empty());
  EXPECT_TRUE(cola["imageSyncId"].is_null());
  const Json image = run([&](TransactionContext& tx) {
    return setProductPrimaryImage(
        tx, fixture_.services, scalarIn(tx, "SELECT id FROM products WHERE name = 'Juice'"),
        {"/images/juice.png", "image/png", 2048, 64, 64, std::string(64, 'a')});
  });
  const Json juice = run([&](TransactionContext& tx) {
    return searchPosCatalog(tx, a_, PosCatalogSearch{.text = "juice"}, fixture_.services);
  })["items"][0];
  EXPECT_EQ(juice["imageSyncId"], image["syncId"]);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              searchPosCatalog(tx, a_, PosCatalogSearch{.priceListSyncId = "pl-unknown"},
                               fixture_.services);
            }),
            "pos.checkout_price_list_unavailable");
}

TEST_F(PosCategoriesTest, PagesHoldFiftyProductsTheRegisterCanSell) {
  std::vector<Product> products = {{"A banned", "cat-tobacco"},
                                   {"A hidden", std::nullopt, false},
                                   {"A unitless", std::nullopt, true, true}};
  for (int index = 0; index < 51; ++index)
    products.push_back({"B" + std::to_string(100 + index), std::nullopt});
  catalogueOf(products);
  const auto page = [&](int number) {
    return run([&](TransactionContext& tx) {
      return searchPosCatalog(tx, a_, PosCatalogSearch{.page = number}, fixture_.services);
    });
  };
  const Json first = page(1);
  EXPECT_EQ(first["items"].size(), 50u) << "products the register cannot sell take no place";
  EXPECT_EQ(first["items"][0]["name"], "B100");
  EXPECT_EQ(first["hasMore"], true);
  const Json second = page(2);
  ASSERT_EQ(second["items"].size(), 1u);
  EXPECT_EQ(second["items"][0]["name"], "B150");
  EXPECT_EQ(second["hasMore"], false);
}

TEST_F(PosCheckoutTest, ARestoredCartIsCopiedIntoANewCartOfTheSession) {
  // Three carts as a restore leaves them: read-only, one attempted, one sold.
  const auto restoredCart = [&](Json lines, const std::string& note) {
    const Json cart = cartWith(std::move(lines));
    Json content = cart["content"];
    content["note"] = note;
    content["customerSyncId"] = "party-rana";
    const Json noted = run([&](TransactionContext& tx) {
      return savePosCartInTransaction(
          tx, a_, {cart["cartId"].get<std::string>(), cart["revision"], content},
          fixture_.services);
    });
    // Held, so that the next cart starts empty.
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE pos_cart_workspaces SET selected = 0 WHERE cart_id = ?",
                  {noted["cartId"]});
    });
    return noted;
  };
  const Json plain = restoredCart({line("l1", 2), line("l2", 1)}, "Table 2");
  const Json attempted = restoredCart({line("l1", 1)}, "");
  const Json sold = cartWith({line("l1", 3)});
  const std::string soldKey = prepare(request(sold, {tender("ma-till", 75000)}))["checkoutKey"];
  execute(soldKey);
  const Json euro = restoredCart({line("l1", 1)}, "");
  // (Prepared last: a load takes up a live cart whose checkout waits for its outcome.)
  prepare(request(attempted, {tender("ma-till", 25000)}));
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "UPDATE pos_carts SET content_json = json_set(content_json, '$.currency', 'EUR') WHERE "
        "cart_id = ?",
        {euro["cartId"]});
    tx.runAsync("UPDATE pos_carts SET fenced = 1");
  });
  cartWith({line("l1", 5)});  // the cart being sold when the copy is made

  const struct {
    const char* name;
    std::string cartId;
    std::string code;
  } refusals[] = {
      {"an unknown cart", "no-such-cart", "pos.checkout_held_sale_unavailable"},
      {"a sold cart", sold["cartId"], "pos.checkout_held_sale_unavailable"},
      {"an attempt waits for its outcome", attempted["cartId"], "pos.checkout_outcome_unresolved"},
      {"another sale currency", euro["cartId"], "pos.checkout_cart_currency_mismatch"},
  };
  for (const auto& row : refusals)
    EXPECT_EQ(refusal([&](TransactionContext& tx) {
                copySelectedRestoredCart(tx, a_, row.cartId, fixture_.services);
              }),
              row.code)
        << row.name;

  const Json copied = run([&](TransactionContext& tx) {
    return copySelectedRestoredCart(tx, a_, plain["cartId"], fixture_.services);
  });
  const Json& cart = copied["cart"];
  EXPECT_NE(cart["cartId"], plain["cartId"]);
  EXPECT_EQ(cart["revision"], 1);
  EXPECT_EQ(cart["fenced"], false);
  EXPECT_EQ(cart["selected"], true);
  EXPECT_EQ(cart["content"]["lines"], plain["content"]["lines"]);
  EXPECT_EQ(cart["content"]["note"], "Table 2");
  EXPECT_TRUE(cart["content"]["customerSyncId"].is_null()) << "the customer is chosen again";
  EXPECT_EQ(copied["heldSales"], 1) << "the cart being sold is held, not lost";
  EXPECT_EQ(run([&](TransactionContext& tx) {
              return loadPosCheckoutWorkspace(tx, a_, fixture_.services);
            })["cart"]["cartId"],
            cart["cartId"]);
  EXPECT_EQ(scalar("SELECT fenced FROM pos_carts WHERE cart_id = '" +
                   plain["cartId"].get<std::string>() + "'"),
            1)
      << "the restored cart stays read-only";
  // The copy sells like any cart.
  const std::string key = prepare(request(cart, {tender("ma-till", 75000)}))["checkoutKey"];
  EXPECT_EQ(execute(key)["reference"], "MAIN-L01-000002");
}

TEST_F(PosCheckoutTest, ASoldCartLeavesTheSessionsCarts) {
  for (int sale = 0; sale < 3; ++sale) {
    const Json cart = cartWith({line("l1", 1)});
    execute(prepare(request(cart, {tender("ma-till", 25000)}))["checkoutKey"]);
  }
  const Json next = run(
      [&](TransactionContext& tx) { return loadPosCheckoutWorkspace(tx, a_, fixture_.services); });
  EXPECT_EQ(next["heldSales"], 0);
  EXPECT_TRUE(next["cart"]["content"]["lines"].empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_cart_workspaces"), 1)
      << "only the cart being sold is left";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_carts"), 4) << "the sold carts themselves stay";
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              closePosSessionInTransaction(tx, {sessionId_, tillCount("175.00"), std::nullopt}, a_,
                                           fixture_.services);
            }),
            "");
}

TEST_F(PosCheckoutTest, ARestoredSessionClosesWhateverItsRestoredCartsHold) {
  // A held sale with lines and a cart whose checkout was prepared, as the backup caught them.
  const Json held = cartWith({line("l1", 2)});
  run([&](TransactionContext& tx) {
    return holdPosWorkspaceCart(tx, a_, {held["cartId"], held["revision"]}, fixture_.services);
  });
  const Json attempted = cartWith({line("l1", 1)});
  const std::string key = prepare(request(attempted, {tender("ma-till", 25000)}))["checkoutKey"];
  const auto close = [&] {
    return refusal([&](TransactionContext& tx) {
      closePosSessionInTransaction(tx, {sessionId_, tillCount("100.00"), std::nullopt}, a_,
                                   fixture_.services);
    });
  };
  EXPECT_EQ(close(), "pos.checkout_pending_close") << "live carts keep the drawer open";
  EXPECT_EQ(run([&](TransactionContext& tx) {
              return fencePosWorkAfterRestore(tx, "install-a");
            })["carts"],
            2);
  EXPECT_EQ(executeRefusal(key), "pos.checkout_fenced");
  EXPECT_EQ(close(), "") << "restored carts can never be sold here: they do not hold the close";
}

TEST_F(PosCheckoutTest, LoadingTheWorkspaceTakesUpTheCartToSell) {
  const auto load = [&] {
    return run([&](TransactionContext& tx) {
      return loadPosCheckoutWorkspace(tx, a_, fixture_.services);
    })["cart"];
  };
  const auto unselectAll = [&] {
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE pos_cart_workspaces SET selected = 0");
    });
  };
  std::string pendingKey;
  // Each row leaves the session as the next one starts from; the answer is compared with the
  // cart the row set up.
  const struct {
    const char* name;
    std::function<Json()> setUp;
    bool sameCart;
    int64_t newRevisions;
  } cases[] = {
      {"the selected walk-in cart", [&] { return cartWith({line("l1", 1)}); }, true, 0},
      {"a customer left on the selected cart is cleared",
       [&] { return cartWith({line("l1", 1)}, "party-rana"); }, true, 1},
      {"a cart being checked out that lost its selection is selected again",
       [&] {
         const Json cart = cartWith({line("l1", 2)});
         pendingKey = prepare(request(cart, {tender("ma-till", 50000)}))["checkoutKey"];
         unselectAll();
         return cart;
       },
       true, 0},
      {"once that sale completed, a new empty cart",
       [&] {
         const Json cart = load();
         execute(pendingKey);
         unselectAll();
         return cart;
       },
       false, 0},
  };
  for (const auto& row : cases) {
    const Json before = row.setUp();
    const Json after = load();
    EXPECT_EQ(after["cartId"] == before["cartId"], row.sameCart) << row.name;
    EXPECT_EQ(after["selected"], true) << row.name;
    if (row.sameCart) {
      EXPECT_EQ(after["revision"], before["revision"].get<int64_t>() + row.newRevisions)
          << row.name;
      EXPECT_EQ(after["content"]["lines"], before["content"]["lines"]) << row.name;
    } else {
      EXPECT_TRUE(after["content"]["lines"].empty()) << row.name;
    }
    EXPECT_TRUE(after["content"]["customerSyncId"].is_null()) << row.name;
  }
}

TEST_F(PosCheckoutTest, TheWorkspaceAnswerCarriesWhatTheSellScreenShows) {
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET currency = 'EUR', pos_card_size = 'large'");
    for (const char* sql :
         {"INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
          "VALUES ('rate-old', '2020-01-01', 'USD', 'EUR', 0.5)",
          "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
          "VALUES ('rate-new', '2024-01-01', 'EUR', 'USD', 1.25)",
          "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
          "VALUES ('rate-future', '2999-01-01', 'USD', 'EUR', 9)"})
      tx.runAsync(sql);
  });
  cartWith({line("l1", 1)});
  const Json answer = run(
      [&](TransactionContext& tx) { return loadPosCheckoutWorkspace(tx, a_, fixture_.services); });
  EXPECT_EQ(answer["baseCurrency"], "EUR");
  EXPECT_EQ(answer["rateDate"].get<std::string>().size(), 10u);
  EXPECT_DOUBLE_EQ(answer["saleRate"].get<double>(), 0.8) << "the latest rate, inverted";
  EXPECT_DOUBLE_EQ(answer["cashAccounts"][0]["rateToBase"].get<double>(), 0.8);
  EXPECT_EQ(answer["cardSize"], "large");
  EXPECT_EQ(answer["productAppearance"], "images");
  EXPECT_EQ(answer["categoriesEnabled"], false);
  EXPECT_EQ(answer["categories"], Json::array());
  ASSERT_EQ(answer["priceListOptions"].size(), 1u);
  EXPECT_EQ(answer["priceListOptions"][0]["syncId"], "pl-retail");
  EXPECT_EQ(answer["priceListOptions"][0]["name"], "Retail");
  EXPECT_EQ(answer["productNames"][tea_], "Tea");
  EXPECT_TRUE(answer["customer"].is_null());
  EXPECT_EQ(answer["sync"]["status"], "disabled");
  EXPECT_EQ(answer["sync"]["pendingCount"], 0);
}

}  // namespace
}  // namespace kestrova::app::testing
