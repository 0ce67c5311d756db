// Opening balances of customers and vendors entered with the party (and of money accounts, below):
// what the party owed or was owed on the day the books start, one posted opening document per
// currency, each posted through the posting engine (source kind opening_balance_document, event
// opening_balance).
//
// A positive amount means the party owes the business: Dr accounts_receivable, Cr
// opening_balance_equity. A negative one means the business owes the party: Cr accounts_payable,
// Dr opening_balance_equity. A foreign amount carries its value in the business currency at the
// given rate, else at the latest exchange rate dated on or before the opening day.
//
// Works inside the caller's transaction, in a savepoint: a failure writes nothing. Failures are
// CatalogError with the codes "resources.opening-balances.errors.<code>", CurrencySettingsError,
// PermissionDeniedError, PostingError and ClosedAccountingPeriodError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/domain/catalog/parties.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr size_t kMaxOpeningCurrencies = 8;  // MAX_OPENING_CURRENCIES

struct PartyOpeningAmount {
  std::string currency;
  std::string amount;               // signed decimal text at the currency's precision
  std::optional<std::string> rate;  // one unit of the currency in the business currency
};

struct PartyOpeningInput {
  std::optional<std::string> effectiveOn;   // "YYYY-MM-DD"; today when absent
  std::vector<PartyOpeningAmount> amounts;  // 1 to 8, one per currency
  std::optional<std::string> reason;
};

// Posts the party's opening documents; returns them as stored ([{id, syncId, currency, amount,
// baseAmount, effectiveOn, status}]).
Json postPartyOpeningBalance(TransactionContext& tx, const DomainServices& services, PartyRole role,
                             int64_t partyId, const PartyOpeningInput& input);

// Posts the opening of a cash, bank or wallet money account in its own currency: a positive
// amount debits the account's ledger, a negative one credits it, against opening balance equity
// (a foreign amount valued as for parties). One opening per money account, and only while nothing
// has posted to it (opening_exists). Answers the stored row.
Json postMoneyAccountOpeningBalance(TransactionContext& tx, const DomainServices& services,
                                    int64_t moneyAccountId, const PartyOpeningAmount& amount,
                                    const std::optional<std::string>& effectiveOn,
                                    const std::optional<std::string>& reason);

struct OpeningCorrection {
  std::string effectiveOn;    // on or after the corrected opening's date
  PartyOpeningAmount amount;  // the corrected document's currency; zero clears the balance
  std::string reason;
};

// Corrects the current opening document of a target's currency (permission
// opening-balances.create and submit): a new posted document that corrects it, whose entry
// reverses the previous balance lines and posts the new ones; the head then points at it.
// Failures: correction_required (not posted), changed (no longer current),
// keep_original_currencies, invalid_date, date_before_opening, invalid_input, no_change,
// reason_required.
Json correctOpeningBalance(TransactionContext& tx, const DomainServices& services,
                           int64_t correctedId, const OpeningCorrection& correction);

// Cancels a posted opening document (permission opening-balances.cancel, a reason:
// reason_required): its entry is reversed on its own date ("<reason> · <target name>", event
// reversal) and it no longer heads its target's currency. Refused while a posted correction
// depends on it (dependent_correction). Answers the stored row.
Json cancelOpeningBalance(TransactionContext& tx, const DomainServices& services, int64_t openingId,
                          const std::string& reason);

struct OpeningDraftInput {
  std::optional<int64_t> id;                // the draft to change; absent creates one
  std::optional<int64_t> expectedRevision;  // with id: the revision the caller last read
  std::string target;                       // "customer", "vendor" or "money_account"
  int64_t targetId = 0;                     // the party or money account
  std::optional<std::string> effectiveOn;   // "YYYY-MM-DD"; today when absent
  PartyOpeningAmount amount;                // one currency (a money account: its own)
  std::optional<std::string> reason;
  std::optional<int64_t> amendedFromId;  // the cancelled document this draft amends
};

// Saves an opening document as a draft (permission opening-balances.create): nothing posts; the
// amount is checked and valued now and again when it is posted. A new draft has revision 1; each
// save of an existing draft adds one and needs the revision the caller read (changed otherwise,
// also when it is no longer a draft: immutable). An amendment names a cancelled document of the
// same target (immutable when it is not cancelled, changed when it already has an amendment) and
// needs a reason (reason_required). Failures as for posting, and target_unavailable. Answers the
// stored row.
Json saveOpeningBalanceDraft(TransactionContext& tx, const DomainServices& services,
                             const OpeningDraftInput& input);

// Posts a draft (permission opening-balances.submit) at the revision the caller read (changed
// otherwise): the target must still be active (target_unavailable); its currency must have no
// opening in force (correction_required), and a new opening (not an amendment) needs a target
// with nothing posted yet (opening_exists); the business currency and the value in it must be
// those the draft was saved with (currency_changed). Posts through the engine (book-scope lock
// check) and heads the target's currency. Answers the stored row.
Json postOpeningBalanceDraft(TransactionContext& tx, const DomainServices& services,
                             int64_t draftId, int64_t expectedRevision);

// Creates the party and, when an opening is given, posts it in the same savepoint.
Party createPartyWithOpeningBalance(TransactionContext& tx, const DomainServices& services,
                                    PartyRole role, const PartyInput& party,
                                    const std::optional<PartyOpeningInput>& opening);

// The opening documents of the party, oldest first.
Json getPartyOpeningBalances(TransactionContext& tx, int64_t partyId);

// Adopts the opening journal of a business kept before opening documents (source kind
// party_opening_balance or money_account_opening_balance, one per party or money account) as a
// posted opening document marked legacy, sync id "opening:<party|money_account>:<target sync id>",
// heading its target's currency unless a document already does. The journal stays as it is; the
// document only records it. Adopting again answers the stored document. Failures:
// target_unavailable (no such journal or target), legacy_changed (the journal no longer has its
// two lines naming the target, or no longer says what the adopted document says).
Json adoptLegacyOpening(TransactionContext& tx, const DomainServices& services,
                        int64_t journalEntryId);

// What adopting the legacy opening journal records, without writing anything: {journalEntryId,
// target (customer, vendor or money_account), targetName, effectiveOn, currency, amountMinor and
// baseCurrency, baseAmountMinor (signed storage units: positive when the target owes the business
// or holds money), lines [{accountNames, direction, amountMinor}] (the journal as it stands),
// state (eligible, or adopted with the openingBalanceId of the document recording it)}. Fails as
// adoptLegacyOpening does.
Json previewLegacyOpening(TransactionContext& tx, int64_t journalEntryId);

// Every legacy opening journal, oldest first, as previewLegacyOpening answers it; one that cannot
// be adopted as it stands (its target gone, or no longer its two lines naming the target) has
// state changed and only its journalEntryId, targetName and effectiveOn.
Json listLegacyOpeningJournals(TransactionContext& tx);

// Keeps an adopted legacy document as it is: its legacy journal must still say what the
// document records (legacy_changed otherwise); nothing is posted. The legacy journal itself can
// no longer be rewritten through its old source (the posting engine refuses it: immutable).
// Does nothing for a document that is not legacy.
void preserveLegacyOpening(TransactionContext& tx, int64_t openingId);

// Re-posts one stored opening document from its stored posting (the engine's rebuild rule); an
// adopted legacy document posts nothing and is only checked (preserveLegacyOpening).
void repostOpeningBalanceDocument(TransactionContext& tx, int64_t openingId);

}  // namespace kestrova::app
