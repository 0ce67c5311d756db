// Money accounts (cash drawers, banks, wallets and others): creating and renaming them, and the
// default account of a currency and kind that a payment without an account uses. Each account's
// ledger is created and kept in step by the database's triggers; kind, currency and sync id are
// frozen by the database once the account has journal lines.
//
// Functions take the caller's transaction (safe from its thread only) and write in a savepoint;
// failures are PaymentError (moneyAccounts.invalid, moneyAccounts.notFound), MoneyError for a bad
// currency, PermissionDeniedError, or the database's own refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"

namespace kestrova::app {

struct MoneyAccount {
  int64_t id = 0;
  std::string syncId;
  std::string name;
  Json names = Json::object();
  std::string kind;  // cash, bank, wallet, other
  std::string currency;
  bool isDefault = false;
  std::optional<std::string> accountNumber;
  std::optional<std::string> archivedAt;
};

struct MoneyAccountInput {
  std::string name;
  Json names = Json::object();  // locale → name; the name is added under "en" when empty
  std::string kind = "cash";
  std::string currency;
  bool isDefault = false;
};

// Permission treasury.money_accounts.create. A default account clears the default flag of the
// other accounts of its currency and kind.
MoneyAccount createMoneyAccount(TransactionContext& tx, const MoneyAccountInput& input,
                                const DomainServices& services);
// Permission treasury.money_accounts.update: renames and re-flags (kind and currency cannot be
// changed here).
MoneyAccount renameMoneyAccount(TransactionContext& tx, int64_t id, const std::string& name,
                                const Json& names, bool isDefault, const DomainServices& services);

std::optional<MoneyAccount> findMoneyAccount(TransactionContext& tx, int64_t id);
MoneyAccount requireMoneyAccount(TransactionContext& tx, int64_t id);

// The live default account of the currency and kind (else the oldest live one of that pair);
// created as "<Kind> <CUR>" (English and Arabic names, named in the language the workspace was
// seeded in), flagged default, when there is none.
MoneyAccount defaultMoneyAccount(TransactionContext& tx, const std::string& currency,
                                 const std::string& kind, const DomainServices& services);

// The posting role of an account kind: bank_account, wallet_account, else cash_on_hand.
std::string moneyPostingRole(const std::string& kind);

}  // namespace kestrova::app
