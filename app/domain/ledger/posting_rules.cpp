/*
 * Connects source kinds to the functions that re-post their rows. The standard registry is filled
 * once, on first use, and a rebuild looks up the kind and runs its rule inside the caller's
 * transaction. An unknown kind raises an error before any rule has run.
 */
#include "app/domain/ledger/posting_rules.h"

#include <stdexcept>

#include "app/domain/documents/document_posting.h"
#include "app/domain/ledger/accountant_journals.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/openings/party_opening_balance.h"
#include "app/domain/payments/allocation_actions.h"
#include "app/domain/payments/currency_conversions.h"
#include "app/domain/payments/payment_journal.h"

namespace kestrova::app {

void PostingRuleRegistry::add(std::string sourceKind, PostingRule rule) {
  // The kind is copied rather than moved, because the error message still needs it after emplace.
  if (!rules_.emplace(sourceKind, std::move(rule)).second)
    throw std::logic_error("Posting rule registered twice for " + sourceKind);
}

const PostingRule* PostingRuleRegistry::find(std::string_view sourceKind) const {
  // The map's transparent comparator accepts the view without building a string.
  const auto found = rules_.find(sourceKind);
  return found == rules_.end() ? nullptr : &found->second;
}

const PostingRuleRegistry& standardPostingRules() {
  static const PostingRuleRegistry kRules = [] {
    PostingRuleRegistry rules;
    rules.add("accountant_journal", repostAccountantJournal);
    addDocumentPostingRules(rules);
    rules.add("payment", postPaymentJournal);
    rules.add("payment_allocation_action", postAllocationActionJournal);
    // A rule takes just the transaction and the id, so the lambda fixes the third argument to
    // false.
    rules.add("currency_conversion", [](TransactionContext& tx, int64_t id) {
      postCurrencyConversionJournal(tx, id, false);
    });
    rules.add("opening_balance_document", repostOpeningBalanceDocument);
    return rules;
  }();
  return kRules;
}

void rebuildPostingForSource(TransactionContext& tx, std::string_view sourceKind, int64_t sourceId,
                             const PostingRuleRegistry& rules) {
  const PostingRule* rule = rules.find(sourceKind);
  if (rule == nullptr)
    throw PostingError("No posting rule for source kind " + std::string(sourceKind),
                       "no_posting_rule");
  (*rule)(tx, sourceId);
}

}  // namespace kestrova::app
