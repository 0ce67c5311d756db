// Registers and their device bindings on a real workspace database: validation, the update
// rules that history imposes, retirement, and the binding state machine between two
// installations sharing one database.
#include "tests/app/domain/pos/pos_test_support.h"

namespace kestrova::app::testing {
namespace {

using PosRegistersTest = PosTest;

TEST_F(PosRegistersTest, InvalidRegistersAreRefusedWithTheirKeys) {
  int64_t archivedList = 0;
  int64_t archivedAccount = 0;
  transaction([&](TransactionContext& tx) {
    archivedList = tx.runAsync(
                         "INSERT INTO price_lists (sync_id, name, code, archived_at) VALUES "
                         "('pl-old', '{}', 'OLD', '2024-01-01')")
                       .lastInsertRowId;
    archivedAccount = tx.runAsync(
                            "INSERT INTO money_accounts (sync_id, name, kind, currency, "
                            "archived_at) VALUES ('ma-old', 'Old', 'cash', 'USD', '2024-01-01')")
                          .lastInsertRowId;
  });
  const struct {
    std::string code;
    std::function<void(PosRegisterInput&)> change;
  } cases[] = {
      {"register_name_required", [](auto& in) { in.name = "   "; }},
      {"invalid_configuration", [](auto& in) { in.name = std::string(121, 'x'); }},
      {"invalid_configuration", [](auto& in) { in.name = "Till\x01"; }},
      {"invalid_configuration", [](auto& in) { in.receiptFooter = std::string(1001, 'x'); }},
      {"invalid_location", [](auto& in) { in.locationId = 999; }},
      {"invalid_price_list", [&](auto& in) { in.priceListId = archivedList; }},
      {"invalid_register_price_lists",
       [&](auto& in) { in.additionalPriceListIds = {priceListId_}; }},
      {"invalid_register_price_lists",
       [&](auto& in) {
         in.priceListId.reset();
         in.additionalPriceListIds = {priceListId_};
       }},
      {"cash_accounts_required", [](auto& in) { in.cashAccountIds.clear(); }},
      {"invalid_cash_accounts",
       [&](auto& in) {
         in.cashAccountIds = {tillId_, tillId_};
       }},
      {"invalid_cash_accounts", [&](auto& in) { in.cashAccountIds = {archivedAccount}; }},
      {"too_many_cash_accounts", [&](auto& in) { in.cashAccountIds.assign(21, tillId_); }},
      {"invalid_default_currency", [](auto& in) { in.defaultCurrency = "GBP"; }},
      {"invalid_default_currency", [](auto& in) { in.defaultCurrency = "XYZ"; }},
      {"invalid_disallowed_categories",
       [&](auto& in) {
         in.disallowedCategoryIds = {categoryId_, categoryId_};
       }},
      {"invalid_disallowed_categories", [](auto& in) { in.disallowedCategoryIds = {999}; }},
      {"invalid_configuration", [](auto& in) { in.defaultCustomerId = 999; }},
  };
  for (const auto& row : cases) {
    PosRegisterInput input = registerInput();
    row.change(input);
    EXPECT_EQ(refusal([&](TransactionContext& tx) {
                savePosRegisterInTransaction(tx, std::nullopt, input, a_, fixture_.services);
              }),
              "pos." + row.code)
        << row.code;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_registers"), 0);
}

TEST_F(PosRegistersTest, ARegisterIsSavedWithItsAccountsListsAndCategories) {
  int64_t wholesale = 0;
  transaction([&](TransactionContext& tx) {
    wholesale = tx.runAsync(
                      "INSERT INTO price_lists (sync_id, name, code) VALUES ('pl-wholesale', '{}', "
                      "'WHOLESALE')")
                    .lastInsertRowId;
  });
  PosRegisterInput input = registerInput();
  input.name = "  Front till  ";
  input.defaultCurrency = "usd";
  input.additionalPriceListIds = {wholesale};
  input.disallowedCategoryIds = {categoryId_};
  const Json saved = run([&](TransactionContext& tx) {
    return savePosRegisterInTransaction(tx, std::nullopt, input, a_, fixture_.services);
  });
  EXPECT_EQ(saved["name"], "Front till");
  EXPECT_EQ(saved["defaultCurrency"], "USD");
  EXPECT_EQ(saved["revision"], 1);
  EXPECT_EQ(saved["createdInstallId"], "install-a");
  EXPECT_EQ(saved["additionalPriceListIds"], Json::array({wholesale}));
  EXPECT_EQ(saved["disallowedCategoryIds"], Json::array({categoryId_}));
  ASSERT_EQ(saved["cashAccounts"].size(), 2u);
  EXPECT_EQ(saved["cashAccounts"][0]["moneyAccountSyncId"], "ma-card");
  EXPECT_EQ(saved["cashAccounts"][1]["kind"], "cash");
  EXPECT_EQ(saved["binding"]["state"], "unbound");
  EXPECT_TRUE(saved["syncId"].get<std::string>().starts_with("pos-register-"));
  ASSERT_EQ(fixture_.audit.records.size(), 1u);
  EXPECT_EQ(fixture_.audit.records[0].resource, "pos-registers");
  EXPECT_EQ(fixture_.sync.operations.back(),
            "upsert pos_register " + saved["syncId"].get<std::string>());

  input.name = "Renamed";
  const Json updated = run([&](TransactionContext& tx) {
    return savePosRegisterInTransaction(tx, saved["id"].get<int64_t>(), input, a_,
                                        fixture_.services);
  });
  EXPECT_EQ(updated["revision"], 2);
  EXPECT_EQ(updated["name"], "Renamed");
}

TEST_F(PosRegistersTest, HistoryFixesTheLocationAndAnOpenSessionFreezesTheTill) {
  int64_t other = 0;
  transaction([&](TransactionContext& tx) {
    other = tx.runAsync(
                  "INSERT INTO locations (sync_id, name, names, code) VALUES ('loc-2', 'Annex', "
                  "'{\"en\":\"Annex\"}', 'ANNEX')")
                .lastInsertRowId;
  });
  const int64_t id = createRegister(registerInput());
  const auto save = [&](const std::function<void(PosRegisterInput&)>& change) {
    PosRegisterInput input = registerInput();
    change(input);
    return refusal([&](TransactionContext& tx) {
      savePosRegisterInTransaction(tx, id, input, a_, fixture_.services);
    });
  };
  EXPECT_EQ(save([&](auto& in) { in.locationId = other; }), "") << "no history yet";
  EXPECT_EQ(save([&](auto&) {}), "");
  run([&](TransactionContext& tx) {
    return bindPosRegisterInTransaction(tx, id, a_, fixture_.services);
  });
  EXPECT_EQ(save([&](auto& in) { in.locationId = other; }), "pos.location_locked");
  openSession(id);
  EXPECT_EQ(save([&](auto& in) { in.cashAccountIds = {tillId_}; }), "pos.session_open");
  EXPECT_EQ(save([&](auto& in) { in.defaultCurrency = "EUR"; }), "pos.session_open");
  EXPECT_EQ(save([&](auto& in) { in.receiptHeader = "Welcome"; }), "");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              archivePosRegisterInTransaction(tx, id, a_, fixture_.services);
            }),
            "pos.session_open");
}

TEST_F(PosRegistersTest, ARetiredRegisterCannotChangeOrBeBound) {
  const int64_t id = createRegister(registerInput());
  const Json retired = run([&](TransactionContext& tx) {
    return archivePosRegisterInTransaction(tx, id, a_, fixture_.services);
  });
  EXPECT_TRUE(retired["archivedAt"].is_string());
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosRegisterInTransaction(tx, id, registerInput(), a_, fixture_.services);
            }),
            "pos.register_retired");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              bindPosRegisterInTransaction(tx, id, a_, fixture_.services);
            }),
            "pos.register_retired");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              archivePosRegisterInTransaction(tx, 999, a_, fixture_.services);
            }),
            "pos.register_not_found");
  const Json page = run([&](TransactionContext& tx) {
    return getPosRegisterPageInTransaction(tx, a_, std::nullopt, 0, false);
  });
  EXPECT_TRUE(page["items"].empty());
}

TEST_F(PosRegistersTest, OwnershipPassesBetweenTwoInstallationsByHandover) {
  const int64_t id = createRegister(registerInput());
  const auto bind = [&](const PosContext& who) {
    return refusal([&](TransactionContext& tx) {
      bindPosRegisterInTransaction(tx, id, who, fixture_.services);
    });
  };
  const auto handover = [&](const PosContext& who, const std::string& target) {
    return refusal([&](TransactionContext& tx) {
      handoverPosRegisterInTransaction(tx, id, target, who, fixture_.services);
    });
  };
  const auto state = [&](const PosContext& who) {
    return run([&](TransactionContext& tx) {
      return posBindingJson(readPosBindingState(tx, id, who.installId), who.installId);
    });
  };
  EXPECT_EQ(handover(a_, "install-b"), "pos.register_owned_elsewhere") << "unbound";
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              assignInitialPosRegisterInTransaction(tx, id, std::string(201, 'x'), a_,
                                                    fixture_.services);
            }),
            "pos.invalid_handover_target");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              assignInitialPosRegisterInTransaction(tx, id, "install-a", a_, fixture_.services);
            }),
            "");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              assignInitialPosRegisterInTransaction(tx, id, "install-b", a_, fixture_.services);
            }),
            "pos.register_not_unassigned");
  EXPECT_EQ(state(a_)["state"], "owned");
  EXPECT_EQ(state(a_)["ownedHere"], true);
  EXPECT_EQ(state(b_)["ownedHere"], false);
  EXPECT_EQ(bind(a_), "") << "already owned here: nothing to do";
  EXPECT_EQ(bind(b_), "pos.register_owned_elsewhere");
  EXPECT_EQ(handover(a_, "install-a"), "pos.invalid_handover_target");
  EXPECT_EQ(handover(b_, "install-c"), "pos.business_required");
  EXPECT_EQ(handover(a_, "install-b"), "");
  EXPECT_EQ(handover(a_, "install-b"), "") << "repeating the same handover";
  EXPECT_EQ(handover(a_, "install-c"), "pos.register_owned_elsewhere");
  EXPECT_EQ(state(a_)["state"], "handover");
  EXPECT_EQ(state(a_)["nextOwnerInstallId"], "install-b");
  EXPECT_EQ(bind(a_), "pos.register_not_bound");
  EXPECT_EQ(bind(b_), "");
  const Json owned = state(b_);
  EXPECT_EQ(owned["state"], "owned");
  EXPECT_EQ(owned["epoch"], 2);
  EXPECT_EQ(owned["ownerInstallId"], "install-b");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_register_binding_releases"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_register_bindings WHERE epoch = 2 AND "
                   "json_extract(source_payload, '$.release_sync_id') IS NOT NULL AND "
                   "previous_binding_id = (SELECT id FROM pos_register_bindings WHERE epoch = 1)"),
            1);

  // A manager on a third device reassigns it back, with an active business membership.
  PosContext manager;
  manager.installId = "install-c";
  manager.businessWorkspace = true;
  manager.activeMembership = true;
  EXPECT_EQ(handover(manager, "install-a"), "");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_register_binding_releases WHERE "
                   "json_extract(source_payload, '$.release_action') = 'manager_reassignment' AND "
                   "json_extract(source_payload, '$.previous_owner_install_id') = 'install-b'"),
            1);
  EXPECT_EQ(bind(a_), "");
  EXPECT_EQ(state(a_)["epoch"], 3);
}

TEST_F(PosRegistersTest, ForkedBindingsAreAConflictAndARestoredBindingIsReboundAsRecovery) {
  const int64_t id = ownedRegister();
  EXPECT_EQ(run([&](TransactionContext& tx) {
              return Json(fencePosBindingsAfterRestore(tx, "install-a"));
            }),
            1);
  EXPECT_EQ(run([&](TransactionContext& tx) {
              return Json(fencePosBindingsAfterRestore(tx, "install-b"));
            }),
            0)
      << "only the bindings this installation owned";
  const Json fenced = run([&](TransactionContext& tx) {
    return posBindingJson(readPosBindingState(tx, id, "install-a"), "install-a");
  });
  EXPECT_EQ(fenced["requiresRebind"], true);
  EXPECT_EQ(fenced["ownedHere"], false);
  EXPECT_EQ(
      refusal([&](TransactionContext& tx) {
        openPosSessionInTransaction(tx, {id, tillCount("1"), std::nullopt}, a_, fixture_.services);
      }),
      "pos.register_not_bound");
  const Json recovered = run([&](TransactionContext& tx) {
    return bindPosRegisterInTransaction(tx, id, a_, fixture_.services);
  });
  EXPECT_EQ(recovered["epoch"], 2);
  EXPECT_EQ(recovered["ownedHere"], true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_register_bindings WHERE "
                   "json_extract(source_payload, '$.binding_action') = 'recovery'"),
            1);
  EXPECT_FALSE(openSession(id).is_null());

  // A second binding of the same epoch from another device: a fork.
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO pos_register_bindings (sync_id, register_id, epoch, owner_install_id, "
        "bound_at, source_payload) VALUES ('pos-binding-fork', ?, 2, 'install-b', "
        "'2024-01-01T00:00:00.000Z', '{}')",
        {id});
  });
  EXPECT_EQ(run([&](TransactionContext& tx) {
              return posBindingJson(readPosBindingState(tx, id, "install-a"), "install-a");
            })["state"],
            "conflict");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              bindPosRegisterInTransaction(tx, id, b_, fixture_.services);
            }),
            "pos.binding_conflict");
}

TEST_F(PosRegistersTest, WritersNeedTheAuditAndTheirPermission) {
  DomainServices unaudited = fixture_.services;
  unaudited.audit = nullptr;
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              savePosRegisterInTransaction(tx, std::nullopt, registerInput(), a_, unaudited);
            }),
            "pos.required_audit_missing");
  const int64_t id = createRegister(registerInput());
  fixture_.permissions.allowAll = false;
  fixture_.permissions.granted = {"pos-registers.accept"};
  EXPECT_EQ(failure([&](TransactionContext& tx) {
              bindPosRegisterInTransaction(tx, id, a_, fixture_.services);
            }),
            "Permission denied: pos-registers.assign");
}

}  // namespace
}  // namespace kestrova::app::testing
