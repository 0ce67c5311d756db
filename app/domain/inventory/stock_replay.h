// The first-in-first-out replay: a pure function from stock facts (movements, in their stock
// order) to receipt layers, issue allocations and unresolved issues. No database, no clock;
// thread-safe as long as one ReplayState is used by one thread.
//
// Rules (layers are kept per product and location, oldest first):
// - A receipt (opening stock, purchase, manual in, return, transfer in, production output) opens a
//   layer; before anything stays on hand it fills the quantities issued earlier without valued
//   stock at that product and location, oldest first, which turns those unresolved issues into
//   allocations of this layer. This is how a short sale is costed from the purchase that arrives
//   after it, in short-sale mode or not: a unit's cost never stays pending once stock has come in.
// - An issue (sale, delivery, purchase return, manual out, transfer out, production component)
//   takes from the open layers oldest first, each at takeInventoryCost of the layer's remaining
//   cost; what no layer covers becomes an unresolved issue (its cost pending, never zero). A
//   purchase return that names its bill takes only from that bill's layers.
// - A sale return that names its invoice restores the invoice's own allocations in order at their
//   original cost; any excess comes back at unknown cost.
// - A transfer in restores the allocations of its paired transfer out, each at its cost; a
//   production output costs the sum of its entry's components (unknown when any part is).
// - A landed charge adds its on-hand share to the purchase layer it names, after checking that the
//   layer is still what the charge was allocated against (received quantity, cost, currency, and
//   the quantity on hand at the charge); issues then take the landed part in proportion, as they
//   take the layer's own cost. A layer that carries landed cost cannot be returned to its
//   supplier. Both failures are InventoryAccountingError (landed_cost_evidence,
//   landed_cost_correction). A sale return restores the landed part of what it returns onto the
//   restored layer, which then also cannot go back to a supplier.
// - A net-realisable-value assessment (write-down to the valuation allowance, or a recovery)
//   spreads its amount over the layers on hand at its product and location: a write-down in
//   proportion to their carrying value (cost less allowance), a recovery in proportion to the
//   allowance each holds. A sale or manual issue releases the allowance of the units it takes, in
//   proportion to quantity; a supplier return, transfer or production cannot take stock that
//   carries an allowance, and an assessment that no longer fits the stock on hand (nothing on
//   hand, a cost unknown or in another currency, a write-down beyond the carrying value, a
//   recovery beyond the allowance) fails. Both failures are InventoryAccountingError
//   allowance_provenance.
// Cost is known per layer or unknown (nullopt); an allocation of an unknown-cost layer is unknown.
// Quantities are exact decimals, so what an issue takes from a layer leaves exactly what is left:
// a layer is used up exactly when its last unit is taken, never with a sliver of rounding noise.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "app/domain/money/quantity.h"

namespace kestrova::app {

// A freight charge allocated onto one purchase layer, with the evidence it was allocated against.
struct LandedCharge {
  int64_t id = 0;  // inventory_landed_costs.id
  int64_t receiptBillId = 0;
  Quantity receivedQty;
  Quantity onHandQty;
  int64_t receiptCost = 0;  // the layer's own base cost
  int64_t amount = 0;       // the whole charge
  int64_t onHandShare = 0;  // the part of it that stays on hand
  std::string currency;
};

// One movement (or landed charge) as the replay sees it.
struct StockFact {
  int64_t eventId = 0;
  int64_t productId = 0;
  int64_t locationId = 0;  // 0: no location
  std::string sortKey;     // the stock order (stock_order.h)
  std::string eventKind;   // inventory_events.event_kind
  std::string sourceKind;
  int64_t sourceId = 0;
  std::optional<int64_t> sourceItemId;
  Quantity quantity;                     // signed, never 0
  std::optional<int64_t> baseTotalCost;  // a receipt's own cost, when known
  std::string baseCurrency;
  std::string effectiveAt;                // business date (or instant) of the movement
  std::optional<int64_t> pairedEventId;   // transfer in: its transfer out
  std::optional<int64_t> returnSourceId;  // sale return: invoice; purchase return: bill
  std::optional<LandedCharge> landed;     // a landed charge (eventKind landed_charge, quantity 0)
  // A net-realisable-value assessment (eventKind nrv_assessment, quantity 0): the change of the
  // allowance, positive for a write-down and negative for a recovery.
  std::optional<int64_t> allowanceChange;
};

struct ReplayLayer {
  int64_t id = 0;  // stored id; 0 for a layer the replay opened
  int64_t productId = 0;
  int64_t locationId = 0;
  int64_t eventId = 0;
  std::string eventKind;
  std::string sourceKind;
  int64_t sourceId = 0;
  std::optional<int64_t> sourceItemId;
  Quantity receivedQty;
  Quantity remainingQty;
  std::optional<int64_t> baseTotalCost;  // nullopt: unknown
  std::optional<int64_t>
      remainingBaseCost;            // own cost on hand (landed part apart); nullopt: unknown
  int64_t remainingLandedCost = 0;  // landed cost on hand
  bool carriesLandedCost = false;   // a landed charge was added to it (or to what it restores)
  int64_t remainingAllowance = 0;   // valuation allowance still on the layer
  std::string baseCurrency;
  std::string effectiveAt;
  std::string replayKey;  // stock order key of the fact that opened it
  bool changed = true;    // opened or reduced by this replay
};

struct ReplayAllocation {
  int64_t productId = 0;
  int64_t locationId = 0;
  int64_t eventId = 0;
  std::string sourceKind;
  int64_t sourceId = 0;
  std::optional<int64_t> sourceItemId;
  size_t layer = 0;  // index into ReplayState::layers
  Quantity quantity;
  std::optional<int64_t> baseTotalCost;  // landed part included
  int64_t landedCost = 0;                // the landed part of it
  bool carriesLandedCost = false;        // taken from a layer that carries landed cost
  int64_t allowanceRelease = 0;          // valuation allowance released with it
  std::string baseCurrency;
  std::string effectiveAt;
  std::string replayKey;  // stock order key of the fact that made it
};

struct ReplayShortage {
  int64_t id = 0;  // stored id of the unresolved issue; 0 when new
  int64_t productId = 0;
  int64_t locationId = 0;
  int64_t eventId = 0;
  std::string sourceKind;
  int64_t sourceId = 0;
  std::optional<int64_t> sourceItemId;
  Quantity quantity;  // still unresolved (> 0 while open)
  std::string effectiveAt;
  std::string replayKey;  // stock order key of the issue that left it
  bool changed = true;
};

// Where the replay stands: every layer it knows (open or not), the allocations it made, the open
// shortages, and the bookkeeping that pairs later facts with earlier ones. A full replay starts
// from an empty state; an append starts from the stored open layers and shortages.
struct ReplayState {
  std::vector<ReplayLayer> layers;
  std::vector<ReplayAllocation> allocations;
  std::vector<ReplayShortage> shortages;
  // The sources whose inventory journal may have changed: (product, source kind, source id).
  std::set<std::tuple<int64_t, std::string, int64_t>> touchedSources;

  // Applies one fact (facts must come in stock order).
  void apply(const StockFact& fact);

  // True unless a production entry has issued components whose output has not come yet: only
  // then does the state hold nothing that a checkpoint could not keep.
  bool betweenProductions() const { return openProductions_.empty(); }

 private:
  using Place = std::pair<int64_t, int64_t>;  // product, location
  void receive(const StockFact& fact, const Quantity& quantity, std::optional<int64_t> cost);
  void issue(const StockFact& fact);
  void restoreSale(const StockFact& fact);
  void restoreTransfer(const StockFact& fact);
  void produce(const StockFact& fact);
  void chargeLanded(const StockFact& fact);
  void assessAllowance(const StockFact& fact);
  // landed: the part of cost that is landed cost (a restored layer keeps it apart).
  size_t openLayer(const StockFact& fact, const Quantity& quantity, std::optional<int64_t> cost,
                   int64_t landed = 0);
  void fillShortages(size_t layer);
  void allocate(const ReplayShortage& owner, size_t layer, const Quantity& quantity);
  std::vector<size_t>& openLayers(const Place& place);
  void touch(int64_t productId, const std::string& sourceKind, int64_t sourceId);

  std::map<Place, std::vector<size_t>> open_;       // open layer indices, oldest first
  std::map<int64_t, std::vector<size_t>> byEvent_;  // event id -> its allocation indices
  std::map<int64_t, bool> eventShort_;              // event id -> had an unresolved part
  std::map<std::tuple<int64_t, int64_t>, std::vector<size_t>> saleAllocations_;  // invoice, product
  std::map<size_t, Quantity> returned_;  // allocation index -> quantity restored by sale returns
  std::map<int64_t, std::optional<int64_t>> productionCost_;  // entry id -> components' cost
  std::set<int64_t> openProductions_;  // entries whose output has not come yet
  std::string currentKey_;             // the stock order key of the fact being applied

 public:
  // Loads a stored open layer / open shortage (append mode), in stock order.
  void adoptLayer(ReplayLayer layer);
  void adoptShortage(ReplayShortage shortage);
  // Marks every adopted layer and shortage as changed, so that writing the state stores their
  // values as they are now (resuming from a checkpoint rewinds stored rows to it).
  void markAllChanged();
};

// The full replay of facts already in stock order.
ReplayState replayFacts(const std::vector<StockFact>& facts);

}  // namespace kestrova::app
