// The journal an inventory close posts, worked out from its amounts (pure, thread-safe), and the
// exact bytes its evidence and review are sealed with.
//
// Periodic plan: each pair posts Dr first / Cr second for a positive amount (swapped when
// negative, nothing when zero), in this order:
//   cost of sales / inventory: opening          cost of sales / purchase holding: purchases
//   cost of sales / inward freight: freight     purchase discounts / cost of sales: discount
//   inventory / cost of sales: ending + allowance at the end
//   inventory shortages / cost of sales: shortage
//   cost of sales / inventory gains: gain       inventory write-downs / cost of sales: write-down
//   inventory allowance / cost of sales: allowance released through sales
//   inventory allowance / inventory shortages: allowance released through shortages
// Cost of sales = opening + purchases + freight - discount - (ending + allowance at the end)
//   - shortage + gain - write-down - allowance released through sales.
// Opening, ending, shortage, gain and write-down must be >= 0 (InventoryAccountingError
// invalid_close_amounts otherwise). Perpetual plan: inventory / cost of sales for the write-down
// release alone.
//
// Evidence page i is the canonical JSON of {"countRevision", "countSyncId", "endDate",
// "format": "inventory-close-evidence-v1", "pageIndex", "rows": [{"amountMinor" (or null),
// "locationSyncId", "productSyncId", "quantity"}], "startDate"}; its digest is SHA-256 hex of that
// text. The source digest is SHA-256 hex of the canonical JSON of
// ["inventory-close-evidence-v1", [page digests]]. The review digest (stored as the close's
// evidence digest) is SHA-256 hex of the canonical JSON of ["inventory-close-review-v1",
// {"amounts": {<member>: minor units}, "costOfSalesMinor", "currency", "method",
// "plannedLines": [{"accountRole", "amountMinor", "direction"}], "policyRevisionSyncId" (or null),
// "sourceDigest"}].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

struct CloseAmounts {
  int64_t openingMinor = 0;
  int64_t purchasesGrossMinor = 0;
  int64_t discountsMinor = 0;
  int64_t inwardFreightMinor = 0;
  int64_t closingMinor = 0;  // the ending value
  int64_t inventoryGlMinor = 0;
  int64_t shortageMinor = 0;
  int64_t gainMinor = 0;
  int64_t writeDownMinor = 0;
  int64_t writeDownReleaseMinor = 0;
  int64_t allowanceEndMinor = 0;
  int64_t allowanceSaleReleaseMinor = 0;
  int64_t allowanceShortageReleaseMinor = 0;
  int64_t endingGrossMinor = 0;
};

// Roles: inventory, cost_of_sales, purchase_holding, inward_freight, purchase_discounts,
// inventory_shortages, inventory_gains, inventory_write_downs, inventory_allowance.
struct PlannedCloseLine {
  std::string accountRole;
  std::string direction;  // "debit" / "credit"
  int64_t amountMinor = 0;
};

struct ClosePlan {
  std::vector<PlannedCloseLine> lines;
  int64_t costOfSalesMinor = 0;
};

ClosePlan planPeriodicInventoryClose(const CloseAmounts& amounts);
ClosePlan planPerpetualInventoryClose(int64_t writeDownReleaseMinor);

Json closeAmountsJson(const CloseAmounts& amounts);
Json plannedLinesJson(const std::vector<PlannedCloseLine>& lines);

struct CloseEvidenceRow {
  std::string productSyncId;
  std::string locationSyncId;
  double quantity = 0;
  std::optional<int64_t> amountMinor;
};

struct CloseEvidenceHeader {
  std::string startDate;
  std::string endDate;
  std::string countSyncId;
  std::string countRevision;
};

std::string closeEvidencePageText(const CloseEvidenceHeader& header, size_t pageIndex,
                                  const std::vector<CloseEvidenceRow>& rows);
std::string closeSourceDigest(const std::vector<std::string>& pageDigests);
std::string closeReviewDigest(const std::string& sourceDigest,
                              const std::optional<std::string>& policyRevisionSyncId,
                              const std::string& method, const std::string& currency,
                              const CloseAmounts& amounts, const ClosePlan& plan);

}  // namespace kestrova::app
