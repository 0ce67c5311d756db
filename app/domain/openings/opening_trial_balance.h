// The opening trial balance: the one-time approval of a business's complete opening position on
// the day its books start here. The approver gives the remaining ledger balances (fixed assets,
// loans, capital, ...); the posted opening balances of parties and money accounts and the opening
// stock make up the control schedule, whose total O stands in opening balance equity. Approval
// posts the lines (source complete_opening, event opening_balance, purpose opening) and debits
// opening balance equity with O, which clears it.
//
// At most one approval exists. Approving the identical content again answers the stored row;
// anything else fails opening_exists. Runs in a savepoint of the caller's transaction; failures
// are OpeningTrialBalanceError with the codes of the texts below, PermissionDeniedError and the
// posting engine's errors; nothing is written on failure. Opening stock given with the approval
// is not taken yet (opening_schedule_invalid): enter it first as opening stock reconciliations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/store/domain_services.h"
#include "app/platform/app_error.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

class OpeningTrialBalanceError : public AppError {
 public:
  explicit OpeningTrialBalanceError(const std::string& code);
};

struct OpeningTrialLine {
  std::string accountSyncId;
  int64_t debitMinor = 0;  // signed: debit positive, credit negative; storage units
};

struct OpeningTrialBalanceInput {
  std::optional<std::string> syncId;
  std::string effectiveOn;
  std::string reason;
  std::string evidenceRef;
  std::string approvedBy;
  bool reviewed = false;
  std::vector<OpeningTrialLine> lines;
  size_t stockLines = 0;  // opening stock rows given with the approval (not taken yet)
};

// The control schedule on the date in the currency: {"controls": [...], "stock": [...]}: the
// opening documents in force (the heads of their targets' currencies) and the opening stock.
Json readOpeningSchedules(TransactionContext& tx, const std::string& effectiveOn,
                          const std::string& currency);

// Permission opening-trial-balances.create. Answers the stored row.
Json approveOpeningTrialBalance(TransactionContext& tx, const DomainServices& services,
                                const OpeningTrialBalanceInput& input);

}  // namespace kestrova::app
