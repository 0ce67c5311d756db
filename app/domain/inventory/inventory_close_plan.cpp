#include "app/domain/inventory/inventory_close_plan.h"

#include "app/domain/inventory/inventory_errors.h"
#include "base/canonical_json.h"
#include "base/sha256.h"

namespace kestrova::app {
namespace {

void addPair(ClosePlan& plan, const std::string& debitRole, const std::string& creditRole,
             int64_t amount) {
  if (amount == 0)
    return;
  const bool positive = amount > 0;
  const int64_t magnitude = positive ? amount : -amount;
  plan.lines.push_back({positive ? debitRole : creditRole, "debit", magnitude});
  plan.lines.push_back({positive ? creditRole : debitRole, "credit", magnitude});
}

}  // namespace

ClosePlan planPeriodicInventoryClose(const CloseAmounts& a) {
  if (a.openingMinor < 0 || a.closingMinor < 0 || a.shortageMinor < 0 || a.gainMinor < 0 ||
      a.writeDownMinor < 0)
    throw InventoryAccountingError("invalid_close_amounts",
                                   "Inventory close amounts must not be negative");
  ClosePlan plan;
  addPair(plan, "cost_of_sales", "inventory", a.openingMinor);
  addPair(plan, "cost_of_sales", "purchase_holding", a.purchasesGrossMinor);
  addPair(plan, "cost_of_sales", "inward_freight", a.inwardFreightMinor);
  addPair(plan, "purchase_discounts", "cost_of_sales", a.discountsMinor);
  addPair(plan, "inventory", "cost_of_sales", a.closingMinor + a.allowanceEndMinor);
  addPair(plan, "inventory_shortages", "cost_of_sales", a.shortageMinor);
  addPair(plan, "cost_of_sales", "inventory_gains", a.gainMinor);
  addPair(plan, "inventory_write_downs", "cost_of_sales", a.writeDownMinor);
  addPair(plan, "inventory_allowance", "cost_of_sales", a.allowanceSaleReleaseMinor);
  addPair(plan, "inventory_allowance", "inventory_shortages", a.allowanceShortageReleaseMinor);
  plan.costOfSalesMinor = a.openingMinor + a.purchasesGrossMinor + a.inwardFreightMinor -
                          a.discountsMinor - (a.closingMinor + a.allowanceEndMinor) -
                          a.shortageMinor + a.gainMinor - a.writeDownMinor -
                          a.allowanceSaleReleaseMinor;
  return plan;
}

ClosePlan planPerpetualInventoryClose(int64_t writeDownReleaseMinor) {
  ClosePlan plan;
  addPair(plan, "inventory", "cost_of_sales", writeDownReleaseMinor);
  plan.costOfSalesMinor = -writeDownReleaseMinor;
  return plan;
}

Json closeAmountsJson(const CloseAmounts& a) {
  Json json = Json::object();
  json["allowanceEndMinor"] = a.allowanceEndMinor;
  json["allowanceSaleReleaseMinor"] = a.allowanceSaleReleaseMinor;
  json["allowanceShortageReleaseMinor"] = a.allowanceShortageReleaseMinor;
  json["closingMinor"] = a.closingMinor;
  json["discountsMinor"] = a.discountsMinor;
  json["endingGrossMinor"] = a.endingGrossMinor;
  json["gainMinor"] = a.gainMinor;
  json["inventoryGlMinor"] = a.inventoryGlMinor;
  json["inwardFreightMinor"] = a.inwardFreightMinor;
  json["openingMinor"] = a.openingMinor;
  json["purchasesGrossMinor"] = a.purchasesGrossMinor;
  json["shortageMinor"] = a.shortageMinor;
  json["writeDownMinor"] = a.writeDownMinor;
  json["writeDownReleaseMinor"] = a.writeDownReleaseMinor;
  return json;
}

Json plannedLinesJson(const std::vector<PlannedCloseLine>& lines) {
  Json json = Json::array();
  for (const PlannedCloseLine& line : lines)
    json.push_back({{"accountRole", line.accountRole},
                    {"amountMinor", line.amountMinor},
                    {"direction", line.direction}});
  return json;
}

std::string closeEvidencePageText(const CloseEvidenceHeader& header, size_t pageIndex,
                                  const std::vector<CloseEvidenceRow>& rows) {
  Json page = Json::object();
  page["countRevision"] = header.countRevision;
  page["countSyncId"] = header.countSyncId;
  page["endDate"] = header.endDate;
  page["format"] = "inventory-close-evidence-v1";
  page["pageIndex"] = static_cast<int64_t>(pageIndex);
  Json list = Json::array();
  for (const CloseEvidenceRow& row : rows)
    list.push_back({{"amountMinor", row.amountMinor ? Json(*row.amountMinor) : Json()},
                    {"locationSyncId", row.locationSyncId},
                    {"productSyncId", row.productSyncId},
                    {"quantity", row.quantity}});
  page["rows"] = std::move(list);
  page["startDate"] = header.startDate;
  return canonicalJson(page);
}

std::string closeSourceDigest(const std::vector<std::string>& pageDigests) {
  Json digests = Json::array();
  for (const std::string& digest : pageDigests)
    digests.push_back(digest);
  return sha256Hex(canonicalJson(Json::array({"inventory-close-evidence-v1", digests})));
}

std::string closeReviewDigest(const std::string& sourceDigest,
                              const std::optional<std::string>& policyRevisionSyncId,
                              const std::string& method, const std::string& currency,
                              const CloseAmounts& amounts, const ClosePlan& plan) {
  Json review = Json::object();
  review["amounts"] = closeAmountsJson(amounts);
  review["costOfSalesMinor"] = plan.costOfSalesMinor;
  review["currency"] = currency;
  review["method"] = method;
  review["plannedLines"] = plannedLinesJson(plan.lines);
  review["policyRevisionSyncId"] = policyRevisionSyncId ? Json(*policyRevisionSyncId) : Json();
  review["sourceDigest"] = sourceDigest;
  return sha256Hex(canonicalJson(Json::array({"inventory-close-review-v1", review})));
}

}  // namespace kestrova::app
