// Point-of-sale registers: a named till at one location selling in one currency, with its payment
// accounts (1 to 20 active money accounts, each once), a default price list and extra ones, the
// categories it must not sell, receipt texts and a default customer.
//
// Records are JSON objects with camel-case members (id, syncId, name, locationId, priceListId,
// additionalPriceListIds, defaultCurrency, defaultCustomerId, receiptHeader, receiptFooter,
// cashAccounts [{moneyAccountId, moneyAccountSyncId, name, kind, currency}],
// disallowedCategoryIds, createdInstallId, revision, createdAt, updatedAt, archivedAt, binding
// (see pos_bindings.h), openSessionId). Writes run in a savepoint of the caller's transaction,
// check their permission, record an audit entry and queue the register; every refusal is a
// PosOperationError (pos_errors.h) and leaves nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/pos/pos_context.h"

namespace kestrova::app {

inline constexpr int kMaxPosCashAccounts = 20;
inline constexpr int kMaxPosRegisterPage = 100;
inline constexpr int kDefaultPosRegisterPage = 50;

struct PosRegisterInput {
  std::string name;
  int64_t locationId = 0;
  std::optional<int64_t> priceListId;
  std::vector<int64_t> additionalPriceListIds;
  std::string defaultCurrency;
  std::vector<int64_t> cashAccountIds;  // money accounts
  std::vector<int64_t> disallowedCategoryIds;
  std::optional<int64_t> defaultCustomerId;
  std::string receiptHeader;
  std::string receiptFooter;
};

// The checked input (name trimmed, currency upper-cased); registerId: the register being edited,
// whose attached price lists and categories stay acceptable even when archived since.
PosRegisterInput validateRegisterInput(TransactionContext& tx, const PosRegisterInput& input,
                                       std::optional<int64_t> registerId = std::nullopt);

// Creates (id null) or updates a register. Updates refuse a retired register, a change of the
// sale currency, location or payment accounts while a session is open, and a change of location
// once the register has a binding or a session; each saved change bumps the revision.
Json savePosRegisterInTransaction(TransactionContext& tx, std::optional<int64_t> id,
                                  const PosRegisterInput& input, const PosContext& context,
                                  const DomainServices& services);
// Retires the register (permission pos-registers delete; refused while a session is open).
Json archivePosRegisterInTransaction(TransactionContext& tx, int64_t id, const PosContext& context,
                                     const DomainServices& services);
std::optional<Json> findPosRegisterInTransaction(TransactionContext& tx, int64_t id,
                                                 const PosContext& context);
// {"items": [...], "nextOffset": n | null}; limit 1..100 (default 50), ordered by name.
Json getPosRegisterPageInTransaction(TransactionContext& tx, const PosContext& context,
                                     std::optional<int> limit, int offset, bool includeRetired);
// The active money accounts a register may use: [{moneyAccountId, moneyAccountSyncId, name,
// kind, currency}], by currency then name.
Json getPosCashAccountOptionsInTransaction(TransactionContext& tx);
// The register's payment accounts as stored (archived accounts included, marked "archived").
Json getPosCashAccountSelectionsInTransaction(TransactionContext& tx, int64_t registerId);

// The stored register row (archived ones included); pos.register_not_found when there is none.
Json requirePosRegisterRow(TransactionContext& tx, int64_t id);
// The id of the register's open session, if any.
std::optional<int64_t> openPosSessionOfRegister(TransactionContext& tx, int64_t registerId);

}  // namespace kestrova::app
