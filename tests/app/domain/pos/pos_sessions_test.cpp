// Cash sessions on a real workspace database: counted opening and closing cash, the refusals of
// opening and closing, the idempotent close, expected cash and the reconciliations that later
// facts add.
#include "tests/app/domain/pos/pos_test_support.h"

namespace kestrova::app::testing {
namespace {

class PosSessionsTest : public PosTest {
 protected:
  Json close(int64_t sessionId, Json amount, std::optional<std::string> note = std::nullopt,
             const PosContext* who = nullptr) {
    return run([&](TransactionContext& tx) {
      return closePosSessionInTransaction(tx, {sessionId, tillCount(std::move(amount)), note},
                                          who ? *who : a_, fixture_.services);
    });
  }

  // A posted exchange of the session that paid cash into the till (a fact that changes what the
  // drawer should hold without a sale).
  void postedExchange(int64_t sessionId, int64_t cashMinor) {
    transaction([&](TransactionContext& tx) {
      tx.runAsync(
          "INSERT INTO pos_exchanges (sync_id, session_id, money_account_id, status, currency, "
          "effective_on, cash_minor, posted_at) VALUES (?, ?, ?, 'posted', 'USD', '2024-05-01', "
          "?, '2024-05-01T10:00:00.000Z')",
          {"pos-exchange-" + std::to_string(++exchanges_), sessionId, tillId_, cashMinor});
    });
  }

  int exchanges_ = 0;
};

TEST_F(PosSessionsTest, OpeningCountsAreCheckedPerCashAccount) {
  const int64_t id = ownedRegister();
  const struct {
    std::vector<PosCashCount> counts;
    std::string code;
  } cases[] = {
      {{}, "cash_count_currencies"},
      {{{"ma-till", "USD", "1"}, {"ma-till", "USD", "1"}}, "cash_count_currencies"},
      {{{"ma-till", "EUR", "1"}}, "cash_count_currencies"},
      {{{"ma-card", "USD", "1"}}, "cash_count_currencies"},
      {{{"ma-till", "USD", "-1"}}, "invalid_cash_count"},
      {{{"ma-till", "USD", "1.001"}}, "invalid_cash_count"},
      {{{"ma-till", "USD", "abc"}}, "invalid_cash_count"},
      {{{"ma-till", "USD", Json()}}, "invalid_cash_count"},
      {{{"ma-till", "USD", true}}, "invalid_cash_count"},
      {{{"ma-till", "USD", 0.001}}, "invalid_cash_count"},
  };
  for (const auto& row : cases) {
    EXPECT_EQ(
        refusal([&](TransactionContext& tx) {
          openPosSessionInTransaction(tx, {id, row.counts, std::nullopt}, a_, fixture_.services);
        }),
        "pos." + row.code)
        << row.code << " " << row.counts.size();
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_sessions"), 0);
}

TEST_F(PosSessionsTest, ASessionOpensOnTheOwnedRegisterWithItsSnapshot) {
  const int64_t id = createRegister(registerInput());
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              openPosSessionInTransaction(tx, {id, tillCount("100"), std::nullopt}, a_,
                                          fixture_.services);
            }),
            "pos.register_not_bound");
  run([&](TransactionContext& tx) {
    return bindPosRegisterInTransaction(tx, id, a_, fixture_.services);
  });
  PosContext business = a_;
  business.businessWorkspace = true;
  business.activeMembership = true;
  business.userId.reset();
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              openPosSessionInTransaction(tx, {id, tillCount("100"), std::nullopt}, business,
                                          fixture_.services);
            }),
            "pos.cashier_identity_missing");

  const Json session = openSession(id, 100.5);
  EXPECT_EQ(session["status"], "open");
  EXPECT_EQ(session["cashierName"], "Amal");
  EXPECT_EQ(session["openedInstallId"], "install-a");
  EXPECT_EQ(session["note"], "Morning");
  EXPECT_EQ(session["registerSnapshot"]["name"], "Front till");
  EXPECT_EQ(session["registerSnapshot"]["price_list_sync_id"], "pl-retail");
  const Json expectedOpening = Json::parse(R"([
    {"account_kind":"bank","amount_minor":0,"currency":"USD","money_account_name":"Card",
     "money_account_sync_id":"ma-card"},
    {"account_kind":"cash","amount_minor":1005000,"currency":"USD","money_account_name":"Till",
     "money_account_sync_id":"ma-till"}])");
  EXPECT_EQ(session["openingCash"], expectedOpening);
  EXPECT_EQ(scalar("SELECT register_id FROM pos_local_workspace WHERE install_id = 'install-a'"),
            id);

  const Json active = run([&](TransactionContext& tx) {
    return getActivePosSessionInTransaction(tx, a_).value_or(Json());
  });
  EXPECT_EQ(active["id"], session["id"]);
  EXPECT_TRUE(run([&](TransactionContext& tx) {
                return getActivePosSessionInTransaction(tx, b_).value_or(Json());
              }).is_null());
  EXPECT_EQ(
      refusal([&](TransactionContext& tx) {
        openPosSessionInTransaction(tx, {id, tillCount("1"), std::nullopt}, a_, fixture_.services);
      }),
      "pos.session_open");
  // The same installation cannot open a second register's session either.
  const int64_t second = ownedRegister();
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              openPosSessionInTransaction(tx, {second, tillCount("1"), std::nullopt}, a_,
                                          fixture_.services);
            }),
            "pos.session_open");
}

TEST_F(PosSessionsTest, ClosingComputesTheDifferenceAndASecondCloseMustBeIdentical) {
  const int64_t id = ownedRegister();
  const int64_t session = openSession(id, "100.00")["id"];
  postedExchange(session, 250000);  // 25.00 in

  const struct {
    int64_t sessionId;
    const PosContext& who;
    const char* code;
  } refused[] = {
      {session, b_, "pos.session_owned_elsewhere"},
      {session + 100, a_, "pos.session_not_found"},
  };
  for (const auto& row : refused) {
    EXPECT_EQ(refusal([&](TransactionContext& tx) {
                closePosSessionInTransaction(tx, {row.sessionId, tillCount("124.99"), std::nullopt},
                                             row.who, fixture_.services);
              }),
              row.code);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_session_closures"), 0);
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO pos_carts (cart_id, account_id, installation_id, content_json) "
        "VALUES ('cart-1', 'account-1', 'install-a', '{\"lines\":[{\"productId\":1}]}')");
    tx.runAsync("INSERT INTO pos_cart_workspaces (session_id, cart_id) VALUES (?, 'cart-1')",
                {session});
  });
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              closePosSessionInTransaction(tx, {session, tillCount("124.99"), std::nullopt}, a_,
                                           fixture_.services);
            }),
            "pos.checkout_pending_close");
  transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE pos_carts SET content_json = '{\"lines\":[]}' WHERE cart_id = 'cart-1'");
  });

  const Json closed = close(session, "124.99", "One cent short");
  EXPECT_EQ(closed["status"], "closed");
  const Json till = closed["closure"]["closingCash"][1];
  EXPECT_EQ(till["money_account_sync_id"], "ma-till");
  EXPECT_EQ(till["expected_minor"], 1250000);
  EXPECT_EQ(till["declared_minor"], 1249900);
  EXPECT_EQ(till["difference_minor"], -100);
  EXPECT_TRUE(closed["closure"]["closingCash"][0]["declared_minor"].is_null()) << "card";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_reconciliations"), 1);
  EXPECT_EQ(scalar("SELECT json_array_length(source_payload, '$.exchange_sync_ids') FROM "
                   "pos_session_closures"),
            1);

  EXPECT_EQ(close(session, "124.99", "One cent short")["closure"], closed["closure"]);
  const struct {
    Json amount;
    std::optional<std::string> note;
  } different[] = {{"125.00", "One cent short"}, {"124.99", std::nullopt}};
  for (const auto& row : different) {
    EXPECT_EQ(refusal([&](TransactionContext& tx) {
                closePosSessionInTransaction(tx, {session, tillCount(row.amount), row.note}, a_,
                                             fixture_.services);
              }),
              "pos.session_already_closed");
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_session_closures"), 1);
}

TEST_F(PosSessionsTest, LaterFactsAddOneReconciliationPerBodyOfEvidence) {
  const int64_t id = ownedRegister();
  const int64_t session = openSession(id, "100.00")["id"];
  close(session, "100.00");
  const Json first =
      run([&](TransactionContext& tx) { return reconcilePosSessions(tx, {session}); });
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["cashRevision"], false);
  EXPECT_EQ(first[0]["cash"][1]["difference_minor"], 0);

  // A fact of the closed session arrives later: what the drawer should have held changes.
  postedExchange(session, 50000);
  const Json revised =
      run([&](TransactionContext& tx) { return reconcilePosSessions(tx, {session}); });
  ASSERT_EQ(revised.size(), 1u);
  EXPECT_EQ(revised[0]["cashRevision"], true);
  EXPECT_EQ(revised[0]["cash"][1]["expected_minor"], 1050000);
  EXPECT_EQ(revised[0]["cash"][1]["difference_minor"], -50000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_reconciliations"), 2);
  EXPECT_EQ(scalar("SELECT previous_id FROM pos_reconciliations ORDER BY id DESC LIMIT 1"),
            first[0]["reconciliationId"].get<int64_t>());

  run([&](TransactionContext& tx) { return reconcilePosSessions(tx, {session, session}); });
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_reconciliations"), 2) << "same evidence, no row";
  EXPECT_EQ(run([&](TransactionContext& tx) {
              return expectedPosCash(tx, session,
                                     Json::parse(R"([{"money_account_sync_id":"ma-till",
                                       "currency":"USD","amount_minor":10000}])"));
            })[0]["expected_minor"],
            60000);
}

TEST_F(PosSessionsTest, OverlapsForksAndSecondClosuresAreTheSessionsConflictEvidence) {
  const int64_t id = ownedRegister();
  fixture_.clock.advance(60000);
  const int64_t session = openSession(id)["id"];
  const auto conflicts = [&] {
    return run([&](TransactionContext& tx) {
      return findPosSessionInTransaction(tx, session).value()["conflicts"];
    });
  };
  const auto sellable = [&] {
    return refusal([&](TransactionContext& tx) { requirePosSellingSession(tx, a_); });
  };
  EXPECT_TRUE(conflicts().empty());
  EXPECT_EQ(sellable(), "");
  // Another device's session on the same register, opened before this one and never closed.
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO pos_sessions (sync_id, register_id, binding_id, location_id, "
        "opened_install_id, opened_at, register_snapshot, source_payload) VALUES "
        "('pos-session-peer', ?, 1, ?, 'install-b', '2000-01-01T00:00:00.000Z', '{}', '{}')",
        {id, locationId_});
  });
  EXPECT_EQ(conflicts(), Json::array({"session_overlap"}));
  EXPECT_EQ(sellable(), "pos.checkout_session_unavailable");
  // A second binding of the same epoch: the ownership forked.
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO pos_register_bindings (sync_id, register_id, epoch, owner_install_id, "
        "bound_at, source_payload) VALUES ('pos-binding-fork', ?, 1, 'install-b', "
        "'2024-01-01T00:00:00.000Z', '{}')",
        {id});
  });
  EXPECT_EQ(conflicts(), Json::array({"ownership_conflict", "session_overlap"}));
}

TEST_F(PosSessionsTest, ReconcilingManySessionsWorksThroughBatches) {
  // More sessions than one batch holds, each opened and closed in turn on one register.
  const int64_t id = ownedRegister();
  std::vector<int64_t> sessions;
  for (int index = 0; index < kPosReconciliationBatchSize + 3; ++index) {
    fixture_.clock.advance(1000);
    const int64_t session = openSession(id, std::to_string(index))["id"];
    close(session, std::to_string(index));
    sessions.push_back(session);
  }
  const Json result =
      run([&](TransactionContext& tx) { return reconcilePosSessions(tx, sessions); });
  ASSERT_EQ(result.size(), sessions.size());
  EXPECT_EQ(result.back()["sessionId"], sessions.back());
  EXPECT_EQ(result.back()["cash"][1]["declared_minor"],
            static_cast<int64_t>(kPosReconciliationBatchSize + 2) * 10000);
  const Json page =
      run([&](TransactionContext& tx) { return getPosSessionPageInTransaction(tx, id, 10, 0); });
  EXPECT_EQ(page["items"].size(), 10u);
  EXPECT_EQ(page["nextOffset"], 10);
  EXPECT_EQ(page["items"][0]["id"], sessions.back()) << "newest first";
}

}  // namespace
}  // namespace kestrova::app::testing
