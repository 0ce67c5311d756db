// Random sequences of purchases (some backdated), sales (some short), returns of earlier sales,
// transfers between two locations and production of the product from a component (whose
// purchases may be backdated too), through the real documents, transfers, production and
// valuation on a real database, with replay checkpoints every few facts so that backdated
// purchases resume from one, for the product alone or for the two linked by production.
// After every step the stored (incrementally saved) valuation equals a full replay, and
// the cost of goods sold, the value on hand and the unresolved quantity equal those of a small
// first-in-first-out model written here, which shares no code with the product.
#include <deque>
#include <map>
#include <random>

#include "app/domain/inventory/recipes.h"
#include "app/domain/inventory/stock_checkpoints.h"
#include "app/domain/inventory/stock_transfers.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

// ---- the model ----------------------------------------------------------------------------------

// Component purchases and production concern the component product (one unit of it makes one
// unit of the product), always at the main location.
enum class Kind { Purchase, Sale, Return, Transfer, ComponentPurchase, Production };

struct Fact {
  Kind kind = Kind::Purchase;
  int day = 0;
  int location = 0;  // 0 main, 1 second; a transfer goes from 0 to 1
  int64_t quantity = 0;
  int64_t unitCost = 0;  // purchases, storage units
  int sale = -1;         // returns: the index of the returned sale fact
};

// round(cost × take ÷ remaining), half away from zero, all of it for the last take.
int64_t share(int64_t cost, int64_t take, int64_t remaining) {
  if (take == remaining)
    return cost;
  return (2 * cost * take + remaining) / (2 * remaining);
}

struct Piece {
  int64_t quantity;
  int64_t cost;
};

class FifoModel {
 public:
  explicit FifoModel(std::vector<Fact> facts) {
    // Date, then purchase 10 < transfer 30 < sale 40 < return of a named sale 50; one fact a day.
    std::vector<size_t> order(facts.size());
    for (size_t i = 0; i < order.size(); ++i)
      order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return facts[a].day < facts[b].day; });
    for (size_t index : order)
      apply(facts, static_cast<int>(index));
  }

  int64_t costOfSales = 0;
  int64_t value() const {
    int64_t sum = 0;
    for (const auto& lots : lots_)
      for (const Piece& lot : lots)
        sum += lot.cost;
    return sum;
  }
  int64_t unresolved() const {
    int64_t sum = 0;
    for (const auto& backlog : backlog_)
      for (const auto& [fact, quantity] : backlog)
        sum += quantity;
    return sum;
  }
  int64_t componentValue() const {
    int64_t sum = 0;
    for (const Piece& lot : components_)
      sum += lot.cost;
    return sum;
  }
  int64_t componentsOnHand() const {
    int64_t sum = 0;
    for (const Piece& lot : components_)
      sum += lot.quantity;
    return sum;
  }
  int64_t onHand(int location) const {
    int64_t sum = 0;
    for (const Piece& lot : lots_[location])
      sum += lot.quantity;
    for (const auto& [fact, quantity] : backlog_[location])
      sum -= quantity;
    return sum;
  }
  // Costed quantity of a sale not yet returned.
  int64_t returnable(int sale) const {
    int64_t sum = 0;
    const auto found = pieces_.find(sale);
    if (found == pieces_.end())
      return 0;
    for (size_t i = 0; i < found->second.size(); ++i)
      sum += found->second[i].quantity - returnedOf(sale, i);
    return sum;
  }

 private:
  int64_t returnedOf(int sale, size_t piece) const {
    const auto found = returned_.find({sale, piece});
    return found == returned_.end() ? 0 : found->second;
  }

  void receive(int location, int64_t quantity, int64_t cost) {
    Piece lot{quantity, cost};
    auto& backlog = backlog_[location];
    while (lot.quantity > 0 && !backlog.empty()) {
      auto& [fact, need] = backlog.front();
      const int64_t take = std::min(need, lot.quantity);
      const int64_t taken = share(lot.cost, take, lot.quantity);
      lot.cost -= taken;
      lot.quantity -= take;
      record(fact, take, taken);
      need -= take;
      if (need == 0)
        backlog.pop_front();
    }
    if (lot.quantity > 0)
      lots_[location].push_back(lot);
  }

  void record(int fact, int64_t quantity, int64_t cost) {
    pieces_[fact].push_back({quantity, cost});
    if (sales_.count(fact) > 0)
      costOfSales += cost;
    const auto transfer = transfers_.find(fact);
    if (transfer != transfers_.end())
      receive(1, quantity, cost);  // the paired transfer in restores the piece at the far end
  }

  void issue(int fact, int location, int64_t quantity) {
    auto& lots = lots_[location];
    while (quantity > 0 && !lots.empty()) {
      Piece& lot = lots.front();
      const int64_t take = std::min(quantity, lot.quantity);
      const int64_t taken = share(lot.cost, take, lot.quantity);
      lot.cost -= taken;
      lot.quantity -= take;
      record(fact, take, taken);
      quantity -= take;
      if (lot.quantity == 0)
        lots.pop_front();
    }
    if (quantity > 0)
      backlog_[location].push_back({fact, quantity});
  }

  void apply(const std::vector<Fact>& facts, int index) {
    const Fact& fact = facts[index];
    switch (fact.kind) {
      case Kind::Purchase:
        receive(fact.location, fact.quantity, fact.unitCost * fact.quantity);
        break;
      case Kind::Sale:
        sales_.insert(index);
        issue(index, fact.location, fact.quantity);
        break;
      case Kind::Transfer:
        transfers_.insert(index);
        issue(index, 0, fact.quantity);
        break;
      case Kind::ComponentPurchase:
        components_.push_back({fact.quantity, fact.unitCost * fact.quantity});
        break;
      case Kind::Production: {
        // The components are issued first in, first out; the output costs what they cost.
        int64_t need = fact.quantity;
        int64_t cost = 0;
        while (need > 0 && !components_.empty()) {
          Piece& lot = components_.front();
          const int64_t take = std::min(need, lot.quantity);
          const int64_t taken = share(lot.cost, take, lot.quantity);
          lot.cost -= taken;
          lot.quantity -= take;
          cost += taken;
          need -= take;
          if (lot.quantity == 0)
            components_.pop_front();
        }
        receive(0, fact.quantity, cost);
        break;
      }
      case Kind::Return: {
        int64_t need = fact.quantity;
        const auto& pieces = pieces_[fact.sale];
        for (size_t i = 0; i < pieces.size() && need > 0; ++i) {
          const int64_t done = returnedOf(fact.sale, i);
          const int64_t take = std::min(need, pieces[i].quantity - done);
          if (take <= 0)
            continue;
          // Cumulative split of the piece's cost.
          const int64_t cost =
              (2 * pieces[i].cost * (done + take) + pieces[i].quantity) / (2 * pieces[i].quantity) -
              (2 * pieces[i].cost * done + pieces[i].quantity) / (2 * pieces[i].quantity);
          returned_[{fact.sale, i}] = done + take;
          costOfSales -= cost;
          receive(0, take, cost);
          need -= take;
        }
        break;
      }
    }
  }

  std::deque<Piece> lots_[2];
  std::deque<Piece> components_;
  std::deque<std::pair<int, int64_t>> backlog_[2];
  std::map<int, std::vector<Piece>> pieces_;
  std::map<std::pair<int, size_t>, int64_t> returned_;
  std::set<int> sales_;
  std::set<int> transfers_;
};

// ---- the scenario -------------------------------------------------------------------------------

std::string dateOf(int day) {
  // Days after 2024-01-01, through the C library's calendar.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 0;
  tm.tm_mday = 1 + day;
  std::mktime(&tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

class StockPropertyTest : public InventoryTest {
 protected:
  int64_t productCosts(const char* sql) {
    int64_t value = 0;
    transaction(
        [&](TransactionContext& tx) { value = integerMember(*tx.getFirstAsync(sql), "v"); });
    return value;
  }

  void checkAgainst(const FifoModel& model, const std::string& step) {
    SCOPED_TRACE(step);
    expectStoredEqualsReplay();
    EXPECT_EQ(productCosts("SELECT coalesce(sum(base_total_cost_minor), 0) AS v FROM "
                           "inventory_issue_allocations WHERE source_kind = 'invoice'") -
                  productCosts("SELECT coalesce(sum(base_total_cost_minor), 0) AS v FROM "
                               "inventory_receipt_layers WHERE source_kind = 'credit_note'"),
              model.costOfSales);
    EXPECT_EQ(remainingCost(), model.value());
    EXPECT_EQ(remainingCost(component_), model.componentValue());
    EXPECT_DOUBLE_EQ(unresolvedQuantity(), static_cast<double>(model.unresolved()));
  }

  int64_t component_ = 0;
};

class StockPropertySeeds : public StockPropertyTest,
                           public ::testing::WithParamInterface<unsigned> {};

TEST_P(StockPropertySeeds, RandomSequencesAgreeWithAnIndependentFifo) {
  // Checkpoints every few facts, so that backdated purchases resume from one.
  setReplayCheckpointInterval(3);
  struct RestoreInterval {
    ~RestoreInterval() { setReplayCheckpointInterval(256); }
  } restore;
  setShortSales(true);
  const int64_t second = newLocation("Annex");
  component_ = newProduct("Leaf");
  int64_t recipe = 0;
  transaction([&](TransactionContext& tx) {
    recipe = saveRecipe(tx, fixture_.services, {productId_, 1, "batch", {{component_, 1}}})
                 .at("id")
                 .get<int64_t>();
  });
  std::mt19937 random(GetParam());
  std::map<Kind, int> made;
  std::vector<Fact> facts;
  std::map<int, Json> invoices;  // fact index -> invoice
  std::set<int> days;
  int today = 0;
  for (int step = 0; step < 48; ++step) {
    const FifoModel current(facts);
    Fact fact;
    const int roll = static_cast<int>(random() % 12);
    fact.quantity = 1 + static_cast<int64_t>(random() % 7);
    std::vector<int> returnable;
    for (const auto& [index, invoice] : invoices)
      if (current.returnable(index) > 0)
        returnable.push_back(index);
    if (roll >= 10) {
      fact.day = today += 10;
      fact.kind = roll == 10 ? Kind::ComponentPurchase : Kind::Production;
      if (fact.kind == Kind::ComponentPurchase) {
        fact.unitCost = 5000 + static_cast<int64_t>(random() % 4) * 2500;
        // Half of them backdated to a free day before today.
        if (random() % 2 == 0 && today > 20) {
          fact.day = static_cast<int>(random() % static_cast<unsigned>(today - 1)) + 1;
          while (days.count(fact.day) > 0)
            ++fact.day;
        }
      } else {
        // Production needs the components on hand.
        fact.quantity = std::min(fact.quantity, current.componentsOnHand());
        if (fact.quantity < 1)
          continue;
      }
    } else if (roll < 4) {
      fact.kind = Kind::Purchase;
      // Prices in whole cents, so that the bill's line total is exactly quantity × price.
      fact.unitCost = 10000 + static_cast<int64_t>(random() % 5) * 3300;
      // Some purchases are backdated to a free day before today.
      fact.day = today += 10;
      if (roll == 0 && today > 20) {
        fact.day = static_cast<int>(random() % static_cast<unsigned>(today - 1)) + 1;
        while (days.count(fact.day) > 0)
          ++fact.day;
      }
      fact.location = static_cast<int>(random() % 4 == 0);
    } else if (roll < 7) {
      fact.kind = Kind::Sale;
      fact.day = today += 10;
      fact.location = static_cast<int>(random() % 4 == 0);
    } else if (roll < 8 && !returnable.empty()) {
      fact.kind = Kind::Return;
      fact.day = today += 10;
      fact.sale = returnable[random() % returnable.size()];
      fact.quantity = std::min<int64_t>(fact.quantity, current.returnable(fact.sale));
    } else {
      fact.kind = Kind::Transfer;
      fact.day = today += 10;
      fact.quantity = 1 + static_cast<int64_t>(random() % 3);
      fact.quantity = std::min(fact.quantity, current.onHand(0));
      if (fact.quantity < 1)
        continue;  // posting a transfer needs valued stock at the source
    }
    if (days.count(fact.day) > 0)
      continue;
    days.insert(fact.day);
    const std::string date = dateOf(fact.day);
    const int64_t location = fact.location == 0 ? mainLocation_ : second;
    std::string step_text = "step " + std::to_string(step) + " on " + date;
    switch (fact.kind) {
      case Kind::Purchase: {
        char price[32];
        std::snprintf(price, sizeof price, "%lld.%04lld",
                      static_cast<long long>(fact.unitCost / 10000),
                      static_cast<long long>(fact.unitCost % 10000));
        bill(static_cast<double>(fact.quantity), price, date, 0, location);
        step_text += " purchase";
        break;
      }
      case Kind::Sale:
        invoices[static_cast<int>(facts.size())] =
            invoice(static_cast<double>(fact.quantity), date, 0, location);
        step_text += " sale";
        break;
      case Kind::Return:
        creditNote(invoices.at(fact.sale), static_cast<double>(fact.quantity), date);
        step_text += " return";
        break;
      case Kind::ComponentPurchase: {
        char price[32];
        std::snprintf(price, sizeof price, "%lld.%04lld",
                      static_cast<long long>(fact.unitCost / 10000),
                      static_cast<long long>(fact.unitCost % 10000));
        bill(static_cast<double>(fact.quantity), price, date, component_);
        step_text += " component purchase";
        break;
      }
      case Kind::Production:
        produce(recipe, static_cast<double>(fact.quantity), date);
        step_text += " production";
        break;
      case Kind::Transfer:
        transaction([&](TransactionContext& tx) {
          const Json draft = createInventoryTransfer(
              tx, fixture_.services,
              {mainLocation_, second, date, std::nullopt, {{productId_, double(fact.quantity)}}});
          postInventoryTransfer(tx, fixture_.services, draft.at("id").get<int64_t>());
        });
        step_text += " transfer";
        break;
    }
    facts.push_back(fact);
    ++made[fact.kind];
    checkAgainst(FifoModel(facts), step_text);
    if (HasFailure())
      return;
  }
  // Checkpoints were kept along the way, for the product linked by production too.
  EXPECT_GT(scalar("SELECT count(*) FROM inventory_replay_checkpoints WHERE product_id = ?",
                   {component_}),
            0);
  // The sequence exercised every kind of fact.
  EXPECT_EQ(made.size(), 6u) << made[Kind::Purchase] << " " << made[Kind::Sale] << " "
                             << made[Kind::Return] << " " << made[Kind::Transfer] << " "
                             << made[Kind::ComponentPurchase] << " " << made[Kind::Production];
}

INSTANTIATE_TEST_SUITE_P(Seeds, StockPropertySeeds, ::testing::Values(20240501u, 7u, 11u));

}  // namespace
}  // namespace kestrova::app::testing
