// A workspace for the point-of-sale rules: the default chart, USD and EUR enabled, the main
// location, a USD cash till ("ma-till"), a USD card account ("ma-card", bank), a price list and
// a category; two installations ("install-a", "install-b") to share the register between; and
// the ledger audit after every test; and the numbering reserve's storage in memory.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/domain/catalog/locations.h"
#include "app/domain/pos/pos_bindings.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_numbering.h"
#include "app/domain/pos/pos_registers.h"
#include "app/domain/pos/pos_sessions.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app::testing {

// The reserve's storage in memory, with faults on demand.
class MemoryNumberingStorage final : public PosNumberingStorage {
 public:
  std::optional<std::string> read(const std::string& key) override {
    if (failReads)
      throw std::runtime_error("storage offline");
    const auto found = items.find(key);
    if (found == items.end())
      return std::nullopt;
    return found->second;
  }
  void write(const std::string& key, const std::string& value) override {
    if (failWrites)
      throw std::runtime_error("storage offline");
    items[key] = dropWrites ? items[key] : value;
  }
  std::map<std::string, std::string> items;
  bool failReads = false;
  bool failWrites = false;
  bool dropWrites = false;  // a write that silently does not stick
};

class PosTest : public LedgerTest {
 protected:
  PosTest() {
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
      locationId_ = getMainLocationId(tx);
      tillId_ = scalarIn(tx, "SELECT id FROM money_accounts WHERE sync_id = 'ma-till'");
      cardId_ = tx.runAsync(
                      "INSERT INTO money_accounts (sync_id, name, names, kind, currency) VALUES "
                      "('ma-card', 'Card', '{\"en\":\"Card\"}', 'bank', 'USD')")
                    .lastInsertRowId;
      priceListId_ = tx.runAsync(
                           "INSERT INTO price_lists (sync_id, name, code, currency) VALUES "
                           "('pl-retail', '{\"en\":\"Retail\"}', 'RETAIL', 'USD')")
                         .lastInsertRowId;
      categoryId_ = tx.runAsync(
                          "INSERT INTO categories (sync_id, name) VALUES ('cat-tobacco', "
                          "'Tobacco')")
                        .lastInsertRowId;
    });
    a_.installId = "install-a";
    a_.name = "Amal";
    a_.userId = "user-amal";
    b_.installId = "install-b";
    b_.name = "Basel";
  }

  static int64_t scalarIn(TransactionContext& tx, const std::string& sql,
                          const SqlParams& params = {}) {
    const std::optional<Json> row = tx.getFirstAsync(sql, params);
    return row ? row->begin()->get<int64_t>() : -1;
  }

  PosRegisterInput registerInput() const {
    PosRegisterInput input;
    input.name = "Front till";
    input.locationId = locationId_;
    input.priceListId = priceListId_;
    input.defaultCurrency = "USD";
    input.cashAccountIds = {tillId_, cardId_};
    return input;
  }

  // Runs work in one transaction and returns its JSON answer.
  Json run(const std::function<Json(TransactionContext&)>& work) {
    Json result;
    transaction([&](TransactionContext& tx) { result = work(tx); });
    return result;
  }

  // The pos.* code work fails with ("" when it succeeds); nothing it wrote is kept.
  std::string refusal(const std::function<void(TransactionContext&)>& work) {
    try {
      transaction(work);
    } catch (const PosOperationError& error) {
      return error.code();
    }
    return "";
  }

  int64_t createRegister(const PosRegisterInput& input) {
    return run([&](TransactionContext& tx) {
      return savePosRegisterInTransaction(tx, std::nullopt, input, a_, fixture_.services);
    })["id"];
  }

  // A register owned by install-a.
  int64_t ownedRegister() {
    const int64_t id = createRegister(registerInput());
    run([&](TransactionContext& tx) {
      return bindPosRegisterInTransaction(tx, id, a_, fixture_.services);
    });
    return id;
  }

  static std::vector<PosCashCount> tillCount(Json amount) {
    return {PosCashCount{"ma-till", "USD", std::move(amount)}};
  }

  Json openSession(int64_t registerId, Json amount = "100.00") {
    return run([&](TransactionContext& tx) {
      return openPosSessionInTransaction(tx, {registerId, tillCount(std::move(amount)), "Morning"},
                                         a_, fixture_.services);
    });
  }

  PosContext a_;
  PosContext b_;
  int64_t locationId_ = 0;
  int64_t tillId_ = 0;
  int64_t cardId_ = 0;
  int64_t priceListId_ = 0;
  int64_t categoryId_ = 0;
};

}  // namespace kestrova::app::testing
