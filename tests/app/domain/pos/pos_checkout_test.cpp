// Checkout on a real workspace database: preparing an intent from a saved cart revision,
// executing it into a sale written through the documents and payments modules, idempotence, the
// refusals that leave nothing written, and the after-commit hook. The ledger audit runs after
// every test.
#include "app/domain/pos/pos_checkout.h"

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
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              preparePosCheckoutInTransaction(
                  tx, a_, request(cart, {tender("ma-till", 60000, 10000)}), fixture_.services);
            }),
            "pos.checkout_content_changed")
      << "other terms for a prepared revision";
  PosContext otherCashier = a_;
  otherCashier.userId = "someone-else";
  EXPECT_EQ(executeRefusal(key, &otherCashier), "pos.checkout_cashier_changed");
  EXPECT_EQ(executeRefusal("no-such-key"), "pos.checkout_intent_not_found");
  const struct {
    std::string sql;
    std::string code;
  } states[] = {
      {"UPDATE pos_checkout_intents SET status = 'uncertain'", "pos.checkout_outcome_unresolved"},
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

}  // namespace
}  // namespace kestrova::app::testing
