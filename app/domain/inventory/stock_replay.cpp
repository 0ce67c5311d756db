#include "app/domain/inventory/stock_replay.h"

#include <algorithm>
#include <cmath>

#include "app/domain/inventory/cost_arithmetic.h"
#include "app/domain/inventory/inventory_errors.h"

namespace kestrova::app {
namespace {

// An unknown cost is not zero: once one part is unknown, the sum stays unknown.
std::optional<int64_t> plus(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a || !b)
    return std::nullopt;
  return *a + *b;
}

bool isReturnOfSale(const StockFact& fact) {
  return fact.eventKind == "sale_return" && fact.returnSourceId.has_value();
}

// Sales and manual issues carry the allowance of what they take into their journal; the other
// issues move stock on at cost, where an allowance could not follow.
bool releasesAllowance(const StockFact& fact) {
  return fact.eventKind == "sale" || fact.eventKind == "manual" || fact.eventKind == "adjustment";
}

[[noreturn]] void refuseAllowance() {
  throw InventoryAccountingError(
      "allowance_provenance", "Inventory movement needs supported valuation allowance provenance");
}

}  // namespace

std::vector<size_t>& ReplayState::openLayers(const Place& place) {
  return open_[place];
}

void ReplayState::touch(int64_t productId, const std::string& sourceKind, int64_t sourceId) {
  touchedSources.insert({productId, sourceKind, sourceId});
}

void ReplayState::adoptLayer(ReplayLayer layer) {
  layer.changed = false;
  layers.push_back(std::move(layer));
  const ReplayLayer& adopted = layers.back();
  if (adopted.remainingQty.sign() > 0)
    openLayers({adopted.productId, adopted.locationId}).push_back(layers.size() - 1);
}

void ReplayState::adoptShortage(ReplayShortage shortage) {
  shortage.changed = false;
  shortages.push_back(std::move(shortage));
}

void ReplayState::markAllChanged() {
  for (ReplayLayer& layer : layers)
    layer.changed = true;
  for (ReplayShortage& shortage : shortages)
    shortage.changed = true;
}

void ReplayState::apply(const StockFact& fact) {
  currentKey_ = fact.sortKey;
  if (fact.allowanceChange) {
    assessAllowance(fact);
    return;
  }
  touch(fact.productId, fact.sourceKind, fact.sourceId);
  if (fact.landed) {
    chargeLanded(fact);
    return;
  }
  if (fact.quantity.sign() < 0) {
    issue(fact);
    return;
  }
  if (isReturnOfSale(fact))
    restoreSale(fact);
  else if (fact.eventKind == "transfer_in" && fact.pairedEventId)
    restoreTransfer(fact);
  else if (fact.eventKind == "production_in")
    produce(fact);
  else
    receive(fact, fact.quantity, fact.baseTotalCost);
}

size_t ReplayState::openLayer(const StockFact& fact, const Quantity& quantity,
                              std::optional<int64_t> cost, int64_t landed) {
  ReplayLayer layer;
  layer.productId = fact.productId;
  layer.locationId = fact.locationId;
  layer.eventId = fact.eventId;
  layer.eventKind = fact.eventKind;
  layer.sourceKind = fact.sourceKind;
  layer.sourceId = fact.sourceId;
  layer.sourceItemId = fact.sourceItemId;
  layer.receivedQty = quantity;
  layer.remainingQty = quantity;
  layer.baseTotalCost = cost;
  layer.remainingBaseCost = cost ? std::optional<int64_t>(*cost - landed) : std::nullopt;
  layer.remainingLandedCost = cost ? landed : 0;
  layer.carriesLandedCost = cost && landed > 0;
  layer.baseCurrency = fact.baseCurrency;
  layer.effectiveAt = fact.effectiveAt;
  layer.replayKey = currentKey_;
  layers.push_back(std::move(layer));
  const size_t index = layers.size() - 1;
  openLayers({fact.productId, fact.locationId}).push_back(index);
  fillShortages(index);
  return index;
}

void ReplayState::receive(const StockFact& fact, const Quantity& quantity,
                          std::optional<int64_t> cost) {
  if (quantity.sign() > 0)
    openLayer(fact, quantity, cost);
}

void ReplayState::allocate(const ReplayShortage& owner, size_t index, const Quantity& quantity) {
  ReplayLayer& layer = layers[index];
  std::optional<int64_t> cost;
  int64_t landed = 0;
  if (layer.remainingBaseCost) {
    const int64_t own = takeInventoryCost(*layer.remainingBaseCost, quantity, layer.remainingQty);
    landed = takeInventoryCost(layer.remainingLandedCost, quantity, layer.remainingQty);
    layer.remainingBaseCost = *layer.remainingBaseCost - own;
    layer.remainingLandedCost -= landed;
    cost = own + landed;
  }
  const int64_t release =
      layer.remainingAllowance > 0
          ? takeInventoryCost(layer.remainingAllowance, quantity, layer.remainingQty)
          : 0;
  layer.remainingAllowance -= release;
  layer.remainingQty -= quantity;
  if (layer.remainingQty.isZero() && layer.remainingBaseCost) {
    layer.remainingBaseCost = 0;
    layer.remainingLandedCost = 0;
  }
  layer.changed = true;
  ReplayAllocation allocation;
  allocation.productId = owner.productId;
  allocation.locationId = owner.locationId;
  allocation.eventId = owner.eventId;
  allocation.sourceKind = owner.sourceKind;
  allocation.sourceId = owner.sourceId;
  allocation.sourceItemId = owner.sourceItemId;
  allocation.layer = index;
  allocation.quantity = quantity;
  allocation.baseTotalCost = cost;
  allocation.landedCost = landed;
  allocation.carriesLandedCost = layer.carriesLandedCost;
  allocation.allowanceRelease = release;
  allocation.baseCurrency = layer.baseCurrency;
  allocation.effectiveAt = owner.effectiveAt;
  allocation.replayKey = currentKey_;
  allocations.push_back(std::move(allocation));
  const size_t made = allocations.size() - 1;
  byEvent_[owner.eventId].push_back(made);
  if (owner.sourceKind == "invoice")
    saleAllocations_[{owner.sourceId, owner.productId}].push_back(made);
  touch(owner.productId, owner.sourceKind, owner.sourceId);
}

void ReplayState::fillShortages(size_t index) {
  for (ReplayShortage& shortage : shortages) {
    if (layers[index].remainingQty.sign() <= 0)
      break;
    if (shortage.quantity.sign() <= 0 || shortage.productId != layers[index].productId ||
        shortage.locationId != layers[index].locationId)
      continue;
    const Quantity take = std::min(shortage.quantity, layers[index].remainingQty);
    allocate(shortage, index, take);
    shortage.quantity -= take;
    shortage.changed = true;
  }
  auto& open = openLayers({layers[index].productId, layers[index].locationId});
  open.erase(std::remove_if(open.begin(), open.end(),
                            [&](size_t i) { return layers[i].remainingQty.sign() <= 0; }),
             open.end());
}

void ReplayState::issue(const StockFact& fact) {
  ReplayShortage owner;
  owner.productId = fact.productId;
  owner.locationId = fact.locationId;
  owner.eventId = fact.eventId;
  owner.sourceKind = fact.sourceKind;
  owner.sourceId = fact.sourceId;
  owner.sourceItemId = fact.sourceItemId;
  owner.effectiveAt = fact.effectiveAt;
  owner.replayKey = currentKey_;
  Quantity need = -fact.quantity;
  const bool fromBill = fact.eventKind == "purchase_return" && fact.returnSourceId.has_value();
  auto& open = openLayers({fact.productId, fact.locationId});
  for (size_t index : open) {
    if (need.sign() <= 0)
      break;
    const ReplayLayer& layer = layers[index];
    if (fromBill && (layer.sourceKind != "bill" || layer.sourceId != *fact.returnSourceId))
      continue;
    if (fact.eventKind == "purchase_return" && layer.carriesLandedCost)
      throw InventoryAccountingError("landed_cost_correction",
                                     "Supplier return requires a landed-cost correction");
    if (layer.remainingAllowance > 0 && !releasesAllowance(fact))
      refuseAllowance();
    const Quantity take = std::min(need, layer.remainingQty);
    allocate(owner, index, take);
    need -= take;
  }
  open.erase(std::remove_if(open.begin(), open.end(),
                            [&](size_t i) { return layers[i].remainingQty.sign() <= 0; }),
             open.end());
  if (fact.eventKind == "production_out") {
    std::optional<int64_t> cost = productionCost_.count(fact.sourceId) > 0
                                      ? productionCost_[fact.sourceId]
                                      : std::optional<int64_t>(0);
    for (size_t made : byEvent_[fact.eventId])
      cost = plus(cost, allocations[made].baseTotalCost);
    if (need.sign() > 0)
      cost.reset();
    productionCost_[fact.sourceId] = cost;
    openProductions_.insert(fact.sourceId);
  }
  if (need.sign() > 0) {
    owner.quantity = need;
    shortages.push_back(owner);
    eventShort_[fact.eventId] = true;
  }
}

void ReplayState::restoreSale(const StockFact& fact) {
  Quantity need = fact.quantity;
  // A copy: restored layers may fill shortages of the same invoice, which adds allocations.
  const std::vector<size_t> sold = saleAllocations_[{*fact.returnSourceId, fact.productId}];
  for (size_t made : sold) {
    if (need.sign() <= 0)
      break;
    const ReplayAllocation& original = allocations[made];
    const Quantity left = original.quantity - returned_[made];
    if (left.sign() <= 0)
      continue;
    const Quantity take = std::min(need, left);
    std::optional<int64_t> cost;
    int64_t landed = 0;
    if (original.baseTotalCost) {
      // The cumulative share keeps the pieces of one allocation summing to its cost.
      cost = allocateInventoryAmount(*original.baseTotalCost, returned_[made],
                                     returned_[made] + take, original.quantity);
      landed = allocateInventoryAmount(original.landedCost, returned_[made], returned_[made] + take,
                                       original.quantity);
    }
    // The allocation may move once the restored layer fills shortages: read it first.
    const bool landedMark = original.carriesLandedCost && cost.has_value();
    returned_[made] += take;
    const size_t restored = openLayer(fact, take, cost, landed);
    // Stock that carried a landed charge keeps the mark even when its landed part rounds to 0.
    layers[restored].carriesLandedCost = layers[restored].carriesLandedCost || landedMark;
    need -= take;
  }
  receive(fact, need, std::nullopt);
}

void ReplayState::restoreTransfer(const StockFact& fact) {
  Quantity need = fact.quantity;
  const std::vector<size_t> taken = byEvent_[*fact.pairedEventId];  // a copy, as above
  for (size_t made : taken) {
    if (need.sign() <= 0)
      break;
    const ReplayAllocation& original = allocations[made];
    const Quantity take = std::min(need, original.quantity);
    const std::optional<int64_t> cost = original.baseTotalCost
                                            ? std::optional<int64_t>(takeInventoryCost(
                                                  *original.baseTotalCost, take, original.quantity))
                                            : std::nullopt;
    openLayer(fact, take, cost);
    need -= take;
  }
  receive(fact, need, std::nullopt);
}

// Closes the entry and gives the output the total its components gathered. An output whose entry
// issued no components gets an unknown cost, not 0.
void ReplayState::produce(const StockFact& fact) {
  openProductions_.erase(fact.sourceId);
  const auto found = productionCost_.find(fact.sourceId);
  receive(fact, fact.quantity, found == productionCost_.end() ? std::nullopt : found->second);
}

void ReplayState::chargeLanded(const StockFact& fact) {
  const LandedCharge& charge = *fact.landed;
  const auto matches = [&](const ReplayLayer& layer) {
    return layer.productId == fact.productId && layer.locationId == fact.locationId &&
           layer.sourceKind == "bill" && layer.sourceId == charge.receiptBillId &&
           layer.eventKind == "purchase";
  };
  const auto found = std::find_if(layers.rbegin(), layers.rend(), matches);
  const auto within = [](const Quantity& a, const Quantity& b) {
    return std::fabs((a - b).toNumber()) <= kStockTolerance;
  };
  if (found == layers.rend() || found->baseTotalCost != charge.receiptCost ||
      found->baseCurrency != charge.currency || !within(found->receivedQty, charge.receivedQty) ||
      !within(found->remainingQty, charge.onHandQty))
    throw InventoryAccountingError("landed_cost_evidence", "Landed-cost receipt evidence changed");
  found->remainingLandedCost += charge.onHandShare;
  found->carriesLandedCost = true;
  found->changed = true;
}

// A positive change is a write-down, a negative one a recovery. The checks all run before the
// first layer is changed. A write-down of 100 over layers carrying 300 and 100 gives them 75 and
// 25.
void ReplayState::assessAllowance(const StockFact& fact) {
  const int64_t change = *fact.allowanceChange;
  const bool writeDown = change > 0;
  const int64_t amount = writeDown ? change : -change;
  std::vector<size_t>& open = openLayers({fact.productId, fact.locationId});
  // Write-downs spread by carrying value, recoveries by the allowance each layer holds.
  std::vector<double> weights;
  double sum = 0;
  for (size_t index : open) {
    const ReplayLayer& layer = layers[index];
    if (!layer.remainingBaseCost || layer.baseCurrency != fact.baseCurrency)
      refuseAllowance();
    const int64_t weight =
        writeDown ? *layer.remainingBaseCost + layer.remainingLandedCost - layer.remainingAllowance
                  : layer.remainingAllowance;
    weights.push_back(static_cast<double>(weight));
    sum += static_cast<double>(weight);
  }
  // A write-down cannot exceed the carrying value of the open layers, nor a recovery the allowance
  // they hold.
  if (open.empty() || sum < static_cast<double>(amount))
    refuseAllowance();
  double cumulative = 0;
  for (size_t i = 0; i < open.size(); ++i) {
    // Taking shares between running totals keeps rounding from making the pieces differ from the
    // amount.
    const int64_t share = allocateInventoryAmount(amount, cumulative, cumulative + weights[i], sum);
    cumulative += weights[i];
    ReplayLayer& layer = layers[open[i]];
    layer.remainingAllowance += writeDown ? share : -share;
    layer.changed = true;
  }
}

// Starts from an empty state and does not sort, so the facts must be complete and already in stock
// order.
ReplayState replayFacts(const std::vector<StockFact>& facts) {
  ReplayState state;
  for (const StockFact& fact : facts)
    state.apply(fact);
  return state;
}

}  // namespace kestrova::app
