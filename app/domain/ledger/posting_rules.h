// The posting rules of the sources, by source kind: each module that owns a source kind adds the
// rule that re-posts one of its rows (standardPostingRules), and rebuildPostingForSource runs it.
// A registry is built once and then only read; thread-safe for reading.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// Re-posts the source row with the given id through replacePosting.
using PostingRule = std::function<void(TransactionContext& tx, int64_t sourceId)>;

class PostingRuleRegistry {
 public:
  // Adds the rule of a source kind; a second rule for the same kind is a programming error
  // (std::logic_error).
  void add(std::string sourceKind, PostingRule rule);
  const PostingRule* find(std::string_view sourceKind) const;

 private:
  std::map<std::string, PostingRule, std::less<>> rules_;
};

// Every rule known so far (accountant journals; later modules add theirs here).
const PostingRuleRegistry& standardPostingRules();

// Re-posts one source through its rule; PostingError "No posting rule for source kind <kind>".
void rebuildPostingForSource(TransactionContext& tx, std::string_view sourceKind, int64_t sourceId,
                             const PostingRuleRegistry& rules = standardPostingRules());

}  // namespace kestrova::app
