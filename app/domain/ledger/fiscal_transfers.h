// Fiscal transfers: the revenue and expense balances of a period carried to retained earnings.
// The review works out the balances and a digest over exactly what it shows; the approval
// re-reviews, requires the same digest, and posts the transfer (source fiscal_transfer, purpose
// fiscal_transfer, dated the period end): each transferred account debited or credited for its
// balance, retained earnings for the net. A period already transferred is reviewed again as a
// supplement: it transfers only what was posted after the transfer, and names the transfer as its
// predecessor.
//
// Review digest: SHA-256 hex of the canonical JSON of the array
//   [1, startsOn, endsOn, currency, retained earnings sync id,
//    [{"accountSyncId", "debitBalanceMinor"} in account sync id order]]
// with the predecessor's sync id appended as a sixth member when there is one.
//
// Failures are FiscalTransferError with the codes of the texts below; approval also
// PermissionDeniedError and the posting engine's errors. Nothing is written on failure.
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

class FiscalTransferError : public AppError {
 public:
  explicit FiscalTransferError(const std::string& code);
};

struct FiscalTransferBalance {
  std::string accountSyncId;
  std::string code;
  int64_t debitBalanceMinor = 0;  // signed: debit positive
};

struct FiscalTransferReview {
  std::string startsOn;
  std::string endsOn;
  std::string currency;
  std::vector<FiscalTransferBalance> balances;
  std::optional<std::string> predecessorSyncId;
  std::string retainedEarningsSyncId;
  std::string digest;
};
Json toJson(const FiscalTransferReview& review);

FiscalTransferReview reviewFiscalTransfer(TransactionContext& tx, const std::string& startsOn,
                                          const std::string& endsOn);

// The exact digest text hashed (for the golden vectors) and its SHA-256.
std::string fiscalTransferDigestText(const FiscalTransferReview& review);

struct FiscalTransferApproval {
  std::optional<std::string> syncId;  // a new identity when absent
  std::string startsOn;
  std::string endsOn;
  std::string digest;
  std::string reason;
  std::string evidenceRef;
  bool reconciled = false;
  std::string approvedBy;
};

// Permission fiscal-transfers.create (accounting.inventory_closes.finalize). Answers the stored
// transfer; the same sync id again answers the existing transfer.
Json approveFiscalTransfer(TransactionContext& tx, const DomainServices& services,
                           const FiscalTransferApproval& approval);

Json listFiscalTransfers(TransactionContext& tx);

}  // namespace kestrova::app
