#include "app/domain/openings/party_opening_balance.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "app/domain/calendar/business_date.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/catalog_services.h"
#include "app/domain/catalog/party_balances.h"
#include "app/domain/ledger/linked_reversal.h"
#include "app/domain/ledger/period_end_texts.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/money/money_error.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// Every code raised here has its English and Arabic texts in the period-end catalogue.
[[noreturn]] void fail(std::string_view code) {
  const std::string key = std::string(kOpeningBalanceTextPrefix) + std::string(code);
  if (const PeriodEndText* text = findPeriodEndText(key))
    throw CatalogError(std::string(text->english), key);
  throw CatalogError("Opening balance failed: " + std::string(code));
}

// One currency's opening, checked and valued.
struct CheckedAmount {
  std::string currency;
  // Neither units nor baseUnits is zero once checkAmounts has filled them. postStoredLines depends
  // on this when it divides one by the other.
  int64_t units = 0;      // signed, in the currency
  int64_t baseUnits = 0;  // signed, in the business currency
};

// Zero and text the money parser rejects end in the same invalid_input. Only MoneyError is caught,
// so an exception of another type passes through unchanged.
int64_t openingUnits(const PartyOpeningAmount& amount, const std::string& currency) {
  try {
    const int64_t units = parseMoneyAmount(amount.amount, currency).units;
    if (units != 0)
      return units;
  } catch (const MoneyError&) {
  }
  fail("invalid_input");
}

Ratio openingRate(TransactionContext& tx, const PartyOpeningAmount& amount,
                  const std::string& currency, const std::string& base, const std::string& day) {
  // A rate typed by the user wins over the stored one. An empty text counts as no rate, as a blank
  // form field would give.
  if (amount.rate && !amount.rate->empty()) {
    try {
      const Ratio rate = decimalRatio(*amount.rate);
      if (ratioSign(rate) > 0)
        return rate;
    } catch (const MoneyError&) {
    }
    // Reached when the typed rate is unreadable, zero or negative. It is refused instead of
    // replaced by the stored rate, because the user would otherwise get a book value they did not
    // ask for.
    fail("invalid_input");
  }
  const std::optional<Ratio> stored = rateToBase(tx, currency, base, day, false);
  if (!stored)
    fail("exchange_rate_required");
  return *stored;
}

std::vector<CheckedAmount> checkAmounts(TransactionContext& tx, const PartyOpeningInput& input,
                                        const std::string& day) {
  // An empty list and one with more than kMaxOpeningCurrencies entries are both refused, before
  // the currency is looked up.
  if (input.amounts.empty() || input.amounts.size() > kMaxOpeningCurrencies)
    fail("invalid_input");
  const std::string base = applicationCurrency(tx);
  std::set<std::string> seen;
  std::vector<CheckedAmount> checked;
  for (const PartyOpeningAmount& amount : input.amounts) {
    const std::string currency = supportedCurrency(amount.currency);
    // The set holds what supportedCurrency returned, not the raw input, so two spellings that it
    // maps to one code count as a duplicate.
    if (!seen.insert(currency).second)
      fail("duplicate_currency");
    assertCatalogCurrencyEnabled(tx, currency);
    const int64_t units = openingUnits(amount, currency);
    // An amount in the business currency is its own book value; a rate sent with it is not read.
    int64_t baseUnits = units;
    if (currency != base) {
      const Ratio value =
          multiplyRatios(Ratio{units, 1}, openingRate(tx, amount, currency, base, day));
      // Halves round away from zero, so amounts of 5 and -5 at the same rate get book values of
      // the same size and opposite sign.
      baseUnits = quantizeRatio(value, postingPrecision(base), Rounding::HalfAwayFromZero);
      // A small amount at a low rate can be non-zero and still round to a book value of zero. It
      // is refused here, since its ledger lines would carry no value.
      if (baseUnits == 0)
        fail("invalid_input");
    }
    checked.push_back({currency, units, baseUnits});
  }
  return checked;
}

// The two lines of one currency's opening, as stored in posting_json.
Json postingLinesJson(const CheckedAmount& amount, const std::string& base, int64_t partyId) {
  // From here on the sign lives only in the choice of account and direction; the stored line
  // amounts are magnitudes. With units -500 and baseUnits -600 the party line is a credit of 500
  // (base 600) to accounts_payable, and the equity line a debit of 600.
  const bool owesUs = amount.units > 0;
  const int64_t native = std::llabs(amount.units);
  const int64_t baseUnits = std::llabs(amount.baseUnits);
  // The equity line is in the business currency, with the base value as both of its amounts, so
  // the pair balances in that currency whatever the party's currency is. It carries a null
  // partyId: only the first line belongs to the party.
  return Json::array({{{"accountCode", owesUs ? "accounts_receivable" : "accounts_payable"},
                       {"direction", owesUs ? "debit" : "credit"},
                       {"currency", amount.currency},
                       {"amountMinor", native},
                       {"baseAmountMinor", baseUnits},
                       {"partyId", partyId}},
                      {{"accountCode", "opening_balance_equity"},
                       {"direction", owesUs ? "credit" : "debit"},
                       {"currency", base},
                       {"amountMinor", baseUnits},
                       {"baseAmountMinor", baseUnits},
                       {"partyId", nullptr}}});
}

// The two lines of a money account's opening, as stored in posting_json.
Json moneyAccountLinesJson(const CheckedAmount& amount, const std::string& base,
                           int64_t moneyAccountId, const std::string& role) {
  const bool held = amount.units > 0;
  const int64_t native = std::llabs(amount.units);
  const int64_t baseUnits = std::llabs(amount.baseUnits);
  return Json::array({{{"accountCode", role},
                       {"direction", held ? "debit" : "credit"},
                       {"currency", amount.currency},
                       {"amountMinor", native},
                       {"baseAmountMinor", baseUnits},
                       {"partyId", nullptr},
                       {"moneyAccountId", moneyAccountId}},
                      {{"accountCode", "opening_balance_equity"},
                       {"direction", held ? "credit" : "debit"},
                       {"currency", base},
                       {"amountMinor", baseUnits},
                       {"baseAmountMinor", baseUnits},
                       {"partyId", nullptr}}});
}

std::string moneyAccountRole(const std::string& kind) {
  return kind == "bank" ? "bank_account" : kind == "wallet" ? "wallet_account" : "cash_on_hand";
}

// The balance lines of a stored opening document (none for a zero balance).
Json balanceLinesOf(TransactionContext& tx, const Json& document) {
  const CheckedAmount amount{rows::text(document, "currency"),
                             rows::integer(document, "amount_minor"),
                             rows::integer(document, "base_amount_minor")};
  if (amount.units == 0)
    return Json::array();
  const std::string base = rows::text(document, "base_currency");
  if (rows::text(document, "target") != "money_account")
    return postingLinesJson(amount, base, rows::integer(document, "party_id"));
  const int64_t moneyAccountId = rows::integer(document, "money_account_id");
  const auto account =
      tx.getFirstAsync("SELECT kind FROM money_accounts WHERE id = ?", {moneyAccountId});
  return moneyAccountLinesJson(amount, base, moneyAccountId,
                               moneyAccountRole(account ? rows::text(*account, "kind") : "cash"));
}

Json swappedLines(const Json& lines) {
  Json swapped = Json::array();
  for (Json line : lines) {
    line["direction"] = line.at("direction") == "debit" ? "credit" : "debit";
    swapped.push_back(std::move(line));
  }
  return swapped;
}

void postStoredLines(TransactionContext& tx, int64_t openingId, const std::string& effectiveOn,
                     const std::string& description, const std::string& base,
                     const Json& postingJson) {
  std::vector<PostingLine> lines;
  for (const Json& stored : postingJson) {
    PostingLine line;
    line.accountCode = stored.at("accountCode").get<std::string>();
    line.direction = stored.at("direction").get<std::string>();
    line.currency = stored.at("currency").get<std::string>();
    line.baseCurrency = base;
    const int64_t native = stored.at("amountMinor").get<int64_t>();
    const int64_t baseUnits = stored.at("baseAmountMinor").get<int64_t>();
    line.exactUnits = ExactUnits{native, baseUnits};
    line.exchangeRate = static_cast<double>(baseUnits) / static_cast<double>(native);
    if (stored.at("partyId").is_number_integer())
      line.partyId = stored.at("partyId").get<int64_t>();
    if (stored.contains("moneyAccountId") && stored.at("moneyAccountId").is_number_integer())
      line.moneyAccountId = stored.at("moneyAccountId").get<int64_t>();
    lines.push_back(std::move(line));
  }
  PostingSource source;
  source.sourceKind = "opening_balance_document";
  source.sourceId = openingId;
  source.sourceEvent = "opening_balance";
  source.effectiveAt = effectiveOn;
  source.description = description;
  source.purpose = "opening";
  replacePosting(tx, source, std::move(lines));
}

Json openingJson(const Json& row) {
  const std::string currency = rows::text(row, "currency");
  const std::string base = rows::text(row, "base_currency");
  return {{"id", rows::integer(row, "id")},
          {"syncId", rows::text(row, "sync_id")},
          {"target", rows::text(row, "target")},
          {"partyId", rows::integer(row, "party_id")},
          {"effectiveOn", rows::text(row, "effective_on")},
          {"currency", currency},
          {"amount",
           moneyToDecimalString(moneyFromUnits(rows::integer(row, "amount_minor"), currency))},
          {"baseCurrency", base},
          {"baseAmount",
           moneyToDecimalString(moneyFromUnits(rows::integer(row, "base_amount_minor"), base))},
          {"status", rows::text(row, "status")},
          {"postedAt", row.at("posted_at")}};
}

// The legacy opening journal of a party or money account and its lines as stored in
// posting_json; nullopt when there is none.
struct LegacyJournal {
  int64_t entryId = 0;
  std::string day;
  Json lines = Json::array();
};

std::optional<LegacyJournal> readLegacyJournal(TransactionContext& tx, bool money,
                                               int64_t targetId) {
  const auto entry = tx.getFirstAsync(
      "SELECT id, substr(effective_at, 1, 10) AS day FROM journal_entries WHERE source_kind = ? "
      "AND source_id = ? ORDER BY id LIMIT 1",
      {money ? "money_account_opening_balance" : "party_opening_balance", targetId});
  if (!entry)
    return std::nullopt;
  LegacyJournal journal{rows::integer(*entry, "id"), rows::text(*entry, "day")};
  for (const Json& line : tx.getAllAsync(
           "SELECT line.direction, line.amount_minor, line.base_amount_minor, line.currency, "
           "line.party_id, line.money_account_id, account.code FROM journal_lines AS line JOIN "
           "accounts AS account ON account.id = line.account_id WHERE line.journal_entry_id = ? "
           "ORDER BY line.line_index",
           {journal.entryId}))
    journal.lines.push_back({{"accountCode", rows::text(line, "code")},
                             {"direction", rows::text(line, "direction")},
                             {"currency", rows::text(line, "currency")},
                             {"amountMinor", rows::integer(line, "amount_minor")},
                             {"baseAmountMinor", rows::integer(line, "base_amount_minor")},
                             {"partyId", line.at("party_id")},
                             {"moneyAccountId", line.at("money_account_id")}});
  return journal;
}

// The legacy journal an adopted document records; legacy_changed when it no longer says what the
// document does (its lines, or its date).
LegacyJournal requireUnchangedLegacyJournal(TransactionContext& tx, const Json& document) {
  const bool money = rows::text(document, "target") == "money_account";
  const int64_t targetId = rows::integer(document, money ? "money_account_id" : "party_id");
  const std::optional<LegacyJournal> journal = readLegacyJournal(tx, money, targetId);
  const Json stored = Json::parse(rows::text(document, "posting_json"), nullptr, false);
  if (!journal || journal->lines != stored || journal->day != rows::text(document, "effective_on"))
    fail("legacy_changed");
  return *journal;
}

// The columns openingJson reads. One used there must be listed here too, or the lookup in the row
// fails.
constexpr const char* kOpeningColumns =
    "id, sync_id, target, party_id, effective_on, currency, base_currency, amount_minor, "
    "base_amount_minor, status, posted_at";

}  // namespace

Json postPartyOpeningBalance(TransactionContext& tx, const DomainServices& services, PartyRole role,
                             int64_t partyId, const PartyOpeningInput& input) {
  requireCatalogAudit(services, "Opening balance");
  // The document is stored as posted straight away, with no draft stage, so the caller needs the
  // right to create and the right to submit.
  requirePermission(services, "opening-balances", "create");
  requirePermission(services, "opening-balances", "submit");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::optional<Party> party = findParty(sp, role, partyId);
    if (!party || party->archivedAt)
      fail("target_unavailable");
    // Tested once, ahead of the loop. The first currency's posting gives the party a balance, so
    // the same test inside the loop would refuse the second currency.
    if (!canAddOpeningBalance(readPartyStatementBalance(sp, partyId)))
      fail("opening_exists");
    const std::string now = catalogNow(services);
    const std::string day = input.effectiveOn.value_or(now.substr(0, 10));
    if (!parseBusinessDate(day))
      fail("invalid_date");
    const std::vector<CheckedAmount> amounts = checkAmounts(sp, input, day);
    const std::string base = applicationCurrency(sp);
    const std::string target = role == PartyRole::Customer ? "customer" : "vendor";
    const std::string reason = input.reason.value_or("");
    // repostOpeningBalanceDocument builds the same wording from the stored reason and target_name.
    // Change both together, or a repost alters the description.
    const std::string description =
        (reason.empty() ? std::string("Opening balance") : reason) + " · " + party->name;
    Json result = Json::array();
    for (const CheckedAmount& amount : amounts) {
      const std::string syncId = createSyncId("opening", *services.clock);
      // Keeps the sign, unlike the posting lines, and is stored in both balance_json and
      // amounts_json.
      const Json balance = Json::array({{{"currency", amount.currency},
                                         {"amountMinor", amount.units},
                                         {"baseAmountMinor", amount.baseUnits}}});
      const Json posting = postingLinesJson(amount, base, partyId);
      const int64_t id =
          sp.runAsync(
                "INSERT INTO opening_balances (sync_id, target, party_id, target_name, "
                "effective_on, currency, base_currency, amount_minor, base_amount_minor, reason, "
                "status, balance_json, amounts_json, posting_json, posted_at, created_at, "
                "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'posted', ?, ?, ?, ?, ?, ?)",
                {syncId, target, partyId, party->name, day, amount.currency, base, amount.units,
                 amount.baseUnits, reason.empty() ? Json() : Json(reason), balance.dump(),
                 balance.dump(), posting.dump(), now, now, now})
              .lastInsertRowId;
      // Needs the new row's id as the source of the posting, so it follows the insert.
      postStoredLines(sp, id, day, description, base, posting);
      // One head per party and currency names the current document; on a conflict the pointer
      // moves to the new one.
      sp.runAsync(
          "INSERT INTO opening_balance_heads (target_type, target_id, currency, document_id) "
          "VALUES ('party', ?, ?, ?) ON CONFLICT (target_type, target_id, currency) DO UPDATE SET "
          "document_id = excluded.document_id",
          {partyId, amount.currency, id});
      recordCatalogMutation(sp, services, "opening-balances", "submit", syncId);
      queueCatalogUpsert(sp, services, "opening_balance", syncId);
      // Read back from the table so the result has the same form as getPartyOpeningBalances. The
      // row was inserted just above in this savepoint, which is why the result is dereferenced
      // untested.
      result.push_back(openingJson(*sp.getFirstAsync(
          std::string("SELECT ") + kOpeningColumns + " FROM opening_balances WHERE id = ?", {id})));
    }
    return result;
  });
}

Json postMoneyAccountOpeningBalance(TransactionContext& tx, const DomainServices& services,
                                    int64_t moneyAccountId, const PartyOpeningAmount& amount,
                                    const std::optional<std::string>& effectiveOn,
                                    const std::optional<std::string>& reasonText) {
  requireCatalogAudit(services, "Opening balance");
  requirePermission(services, "opening-balances", "create");
  requirePermission(services, "opening-balances", "submit");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto account = sp.getFirstAsync(
        "SELECT name, kind, currency, archived_at FROM money_accounts WHERE id = ?",
        {moneyAccountId});
    if (!account || !account->at("archived_at").is_null() ||
        rows::text(*account, "kind") == "other")
      fail("target_unavailable");
    if (rows::text(*account, "currency") != supportedCurrency(amount.currency))
      fail("invalid_input");
    // One opening per money account, and only before anything moved its money.
    if (sp.getFirstAsync(
            "SELECT 1 AS found FROM opening_balance_heads WHERE target_type = 'money_account' AND "
            "target_id = ?1 UNION ALL SELECT 1 FROM journal_lines WHERE money_account_id = ?1 "
            "LIMIT 1",
            {moneyAccountId}))
      fail("opening_exists");
    const std::string now = catalogNow(services);
    const std::string day = effectiveOn.value_or(now.substr(0, 10));
    if (!parseBusinessDate(day))
      fail("invalid_date");
    PartyOpeningInput input;
    input.amounts = {amount};
    const CheckedAmount checked = checkAmounts(sp, input, day).front();
    const std::string base = applicationCurrency(sp);
    const std::string name = rows::text(*account, "name");
    const std::string kind = rows::text(*account, "kind");
    const std::string role = kind == "bank"     ? "bank_account"
                             : kind == "wallet" ? "wallet_account"
                                                : "cash_on_hand";
    const Json posting = moneyAccountLinesJson(checked, base, moneyAccountId, role);
    const Json balance = Json::array({{{"currency", checked.currency},
                                       {"amountMinor", checked.units},
                                       {"baseAmountMinor", checked.baseUnits}}});
    const std::string reason = reasonText.value_or("");
    const std::string syncId = createSyncId("opening", *services.clock);
    const int64_t id =
        sp.runAsync(
              "INSERT INTO opening_balances (sync_id, target, money_account_id, target_name, "
              "effective_on, currency, base_currency, amount_minor, base_amount_minor, reason, "
              "status, balance_json, amounts_json, posting_json, posted_at, created_at, "
              "updated_at) VALUES (?, 'money_account', ?, ?, ?, ?, ?, ?, ?, ?, 'posted', ?, ?, ?, "
              "?, ?, ?)",
              {syncId, moneyAccountId, name, day, checked.currency, base, checked.units,
               checked.baseUnits, reason.empty() ? Json() : Json(reason), balance.dump(),
               balance.dump(), posting.dump(), now, now, now})
            .lastInsertRowId;
    postStoredLines(sp, id, day,
                    (reason.empty() ? std::string("Opening balance") : reason) + " · " + name, base,
                    posting);
    sp.runAsync(
        "INSERT INTO opening_balance_heads (target_type, target_id, currency, document_id) VALUES "
        "('money_account', ?, ?, ?)",
        {moneyAccountId, checked.currency, id});
    recordCatalogMutation(sp, services, "opening-balances", "submit", syncId);
    queueCatalogUpsert(sp, services, "opening_balance", syncId);
    return *sp.getFirstAsync(
        "SELECT id, sync_id, target, money_account_id, effective_on, currency, base_currency, "
        "amount_minor, base_amount_minor, status, posted_at FROM opening_balances WHERE id = ?",
        {id});
  });
}

Json correctOpeningBalance(TransactionContext& tx, const DomainServices& services,
                           int64_t correctedId, const OpeningCorrection& correction) {
  requireCatalogAudit(services, "Opening balance");
  requirePermission(services, "opening-balances", "create");
  requirePermission(services, "opening-balances", "submit");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string reason(trimAscii(correction.reason));
    if (reason.empty())
      fail("reason_required");
    const auto previous = sp.getFirstAsync(
        "SELECT id, sync_id, target, party_id, money_account_id, target_name, effective_on, "
        "currency, base_currency, amount_minor, base_amount_minor, status FROM opening_balances "
        "WHERE id = ?",
        {correctedId});
    if (!previous || rows::text(*previous, "status") != "posted")
      fail("correction_required");
    const bool party = rows::text(*previous, "target") != "money_account";
    const int64_t targetId = rows::integer(*previous, party ? "party_id" : "money_account_id");
    const std::string currency = rows::text(*previous, "currency");
    if (!sp.getFirstAsync("SELECT 1 AS found FROM opening_balance_heads WHERE target_type = ? "
                          "AND target_id = ? AND currency = ? AND document_id = ?",
                          {party ? "party" : "money_account", targetId, currency, correctedId}))
      fail("changed");
    if (supportedCurrency(correction.amount.currency) != currency)
      fail("keep_original_currencies");
    const std::string day = correction.effectiveOn;
    if (!parseBusinessDate(day))
      fail("invalid_date");
    if (day < rows::text(*previous, "effective_on"))
      fail("date_before_opening");
    int64_t units = 0;
    try {
      units = parseMoneyAmount(correction.amount.amount, currency).units;
    } catch (const MoneyError&) {
      fail("invalid_input");
    }
    const std::string base = applicationCurrency(sp);
    CheckedAmount amount{currency, units, units};
    if (units != 0 && currency != base) {
      PartyOpeningInput input;
      input.amounts = {correction.amount};
      amount = checkAmounts(sp, input, day).front();
    }
    if (amount.units == rows::integer(*previous, "amount_minor") &&
        amount.baseUnits == rows::integer(*previous, "base_amount_minor"))
      fail("no_change");
    Json replacement = *previous;
    replacement["amount_minor"] = amount.units;
    replacement["base_amount_minor"] = amount.baseUnits;
    replacement["base_currency"] = base;
    Json posting = swappedLines(balanceLinesOf(sp, *previous));
    for (const Json& line : balanceLinesOf(sp, replacement))
      posting.push_back(line);
    const Json balance = Json::array({{{"currency", currency},
                                       {"amountMinor", amount.units},
                                       {"baseAmountMinor", amount.baseUnits}}});
    const std::string now = catalogNow(services);
    const std::string syncId = createSyncId("opening", *services.clock);
    const int64_t id =
        sp.runAsync(
              "INSERT INTO opening_balances (sync_id, target, party_id, money_account_id, "
              "target_name, effective_on, currency, base_currency, amount_minor, "
              "base_amount_minor, reason, status, corrects_id, balance_json, amounts_json, "
              "posting_json, posted_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
              "?, ?, ?, 'posted', ?, ?, ?, ?, ?, ?, ?)",
              {syncId, previous->at("target"), previous->at("party_id"),
               previous->at("money_account_id"), previous->at("target_name"), day, currency, base,
               amount.units, amount.baseUnits, reason, correctedId, balance.dump(), balance.dump(),
               posting.dump(), now, now, now})
            .lastInsertRowId;
    postStoredLines(sp, id, day, reason + " · " + rows::text(*previous, "target_name"), base,
                    posting);
    sp.runAsync(
        "UPDATE opening_balance_heads SET document_id = ? WHERE target_type = ? AND target_id = ? "
        "AND currency = ?",
        {id, party ? "party" : "money_account", targetId, currency});
    recordCatalogMutation(sp, services, "opening-balances", "submit", syncId);
    queueCatalogUpsert(sp, services, "opening_balance", syncId);
    return *sp.getFirstAsync(
        "SELECT id, sync_id, target, party_id, money_account_id, effective_on, currency, "
        "amount_minor, base_amount_minor, status, corrects_id FROM opening_balances WHERE id = ?",
        {id});
  });
}

Json cancelOpeningBalance(TransactionContext& tx, const DomainServices& services, int64_t openingId,
                          const std::string& reasonText) {
  requireCatalogAudit(services, "Opening balance");
  requirePermission(services, "opening-balances", "cancel");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const std::string reason(trimAscii(reasonText));
    if (reason.empty())
      fail("reason_required");
    const auto row = sp.getFirstAsync(
        "SELECT sync_id, status, target, party_id, money_account_id, legacy, target_name, "
        "effective_on, posting_json FROM opening_balances WHERE id = ?",
        {openingId});
    if (!row || rows::text(*row, "status") != "posted")
      fail("target_unavailable");
    if (sp.getFirstAsync("SELECT 1 AS found FROM opening_balances WHERE corrects_id = ? AND "
                         "status = 'posted'",
                         {openingId}))
      fail("dependent_correction");
    // An adopted legacy document posted nothing of its own: cancelling it reverses the legacy
    // journal it records, which must still say what the document says.
    std::optional<int64_t> entryId;
    if (rows::integer(*row, "legacy") == 1) {
      entryId = requireUnchangedLegacyJournal(sp, *row).entryId;
    } else if (const auto entry = sp.getFirstAsync(
                   "SELECT id FROM journal_entries WHERE source_kind = 'opening_balance_document' "
                   "AND source_id = ? AND source_event = 'opening_balance'",
                   {openingId})) {
      entryId = rows::integer(*entry, "id");
    }
    if (entryId)
      insertLinkedReversal(sp, *entryId,
                           {"opening_balance_document", openingId, rows::text(*row, "effective_on"),
                            reason + " · " + rows::text(*row, "target_name")});
    const std::string now = catalogNow(services);
    sp.runAsync(
        "UPDATE opening_balances SET status = 'cancelled', cancellation_reason = ?, "
        "cancelled_at = ?, updated_at = ?, revision = revision + 1 WHERE id = ?",
        {reason, now, now, openingId});
    sp.runAsync("DELETE FROM opening_balance_heads WHERE document_id = ?", {openingId});
    const std::string syncId = rows::text(*row, "sync_id");
    recordCatalogMutation(sp, services, "opening-balances", "cancel", syncId);
    queueCatalogUpsert(sp, services, "opening_balance", syncId);
    return *sp.getFirstAsync(
        "SELECT id, sync_id, target, party_id, money_account_id, effective_on, currency, "
        "amount_minor, base_amount_minor, status, cancellation_reason, cancelled_at FROM "
        "opening_balances WHERE id = ?",
        {openingId});
  });
}

Party createPartyWithOpeningBalance(TransactionContext& tx, const DomainServices& services,
                                    PartyRole role, const PartyInput& party,
                                    const std::optional<PartyOpeningInput>& opening) {
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Party created = createParty(sp, services, role, party);
    if (!opening)
      return created;
    // Runs in a savepoint nested in this one. If the opening is refused, the exception leaves the
    // outer savepoint too and the new party is undone with it.
    postPartyOpeningBalance(sp, services, role, created.id, *opening);
    return *findParty(sp, role, created.id);
  });
}

Json getPartyOpeningBalances(TransactionContext& tx, int64_t partyId) {
  Json result = Json::array();
  for (const Json& row : tx.getAllAsync(std::string("SELECT ") + kOpeningColumns +
                                            " FROM opening_balances WHERE party_id = ? ORDER BY id",
                                        {partyId}))
    result.push_back(openingJson(row));
  return result;
}

void repostOpeningBalanceDocument(TransactionContext& tx, int64_t openingId) {
  const auto row = tx.getFirstAsync(
      "SELECT target, party_id, money_account_id, legacy, effective_on, base_currency, reason, "
      "target_name, status, posting_json FROM opening_balances WHERE id = ?",
      {openingId});
  if (!row || rows::text(*row, "status") != "posted")
    return;
  if (rows::integer(*row, "legacy") == 1) {
    preserveLegacyOpening(tx, openingId);
    return;
  }
  const Json posting = Json::parse(rows::text(*row, "posting_json"), nullptr, false);
  if (!posting.is_array())
    throw CatalogError("Opening balance " + std::to_string(openingId) + " has no stored posting");
  const std::string reason = rows::text(*row, "reason");
  postStoredLines(tx, openingId, rows::text(*row, "effective_on"),
                  (reason.empty() ? std::string("Opening balance") : reason) + " · " +
                      rows::text(*row, "target_name"),
                  rows::text(*row, "base_currency"), posting);
}

namespace {

// What adopting a legacy opening journal records, read from the journal as it stands; problem
// names the refusal (target_unavailable, legacy_changed) when it cannot be adopted.
struct LegacyAdoption {
  std::string problem;
  int64_t journalEntryId = 0;
  bool money = false;
  int64_t targetId = 0;
  std::string targetKind;  // customer, vendor or money_account
  std::string targetName;
  std::string syncId;  // of the document that records it
  std::string day;
  std::string currency;
  std::string baseCurrency;
  int64_t units = 0;  // signed: positive when the target owes the business or holds money
  int64_t baseUnits = 0;
  Json posting = Json::array();
};

LegacyAdoption readLegacyAdoption(TransactionContext& tx, int64_t journalEntryId) {
  LegacyAdoption adoption;
  adoption.journalEntryId = journalEntryId;
  const auto entry = tx.getFirstAsync(
      "SELECT source_kind, source_id, substr(effective_at, 1, 10) AS day FROM journal_entries "
      "WHERE id = ? AND source_kind IN ('party_opening_balance', "
      "'money_account_opening_balance')",
      {journalEntryId});
  adoption.problem = "target_unavailable";
  if (!entry)
    return adoption;
  adoption.money = rows::text(*entry, "source_kind") == "money_account_opening_balance";
  adoption.targetId = rows::integer(*entry, "source_id");
  adoption.day = rows::text(*entry, "day");
  const auto target =
      tx.getFirstAsync(std::string("SELECT sync_id, name FROM ") +
                           (adoption.money ? "money_accounts" : "parties") + " WHERE id = ?",
                       {adoption.targetId});
  if (!target)
    return adoption;
  adoption.targetName = rows::text(*target, "name");
  adoption.syncId = std::string("opening:") + (adoption.money ? "money_account" : "party") + ":" +
                    rows::text(*target, "sync_id");
  adoption.problem = "legacy_changed";
  // One journal per target: a second one is not the opening the first already says.
  const std::optional<LegacyJournal> journal =
      readLegacyJournal(tx, adoption.money, adoption.targetId);
  if (!journal || journal->entryId != journalEntryId)
    return adoption;
  adoption.posting = journal->lines;
  // The journal is adopted only as it was written: two lines, one of them naming the target.
  const char* link = adoption.money ? "moneyAccountId" : "partyId";
  const auto targetLine =
      std::find_if(adoption.posting.begin(), adoption.posting.end(), [&](const Json& line) {
        return line.at(link).is_number_integer() &&
               line.at(link).get<int64_t>() == adoption.targetId;
      });
  if (adoption.posting.size() != 2 || targetLine == adoption.posting.end())
    return adoption;
  const int64_t sign = targetLine->at("direction") == "debit" ? 1 : -1;
  adoption.units = sign * targetLine->at("amountMinor").get<int64_t>();
  adoption.baseUnits = sign * targetLine->at("baseAmountMinor").get<int64_t>();
  adoption.currency = targetLine->at("currency").get<std::string>();
  adoption.baseCurrency = rows::text(
      *tx.getFirstAsync("SELECT base_currency FROM journal_lines WHERE journal_entry_id = ? "
                        "ORDER BY line_index LIMIT 1",
                        {journalEntryId}),
      "base_currency");
  adoption.targetKind =
      adoption.money
          ? "money_account"
          : (targetLine->at("accountCode") == "accounts_payable" ? "vendor" : "customer");
  adoption.problem.clear();
  return adoption;
}

// The document that already records the adoption, when there is one.
std::optional<Json> adoptedDocument(TransactionContext& tx, const LegacyAdoption& adoption) {
  if (adoption.syncId.empty())
    return std::nullopt;
  return tx.getFirstAsync(
      "SELECT id, currency, amount_minor, base_amount_minor, effective_on FROM opening_balances "
      "WHERE sync_id = ?",
      {adoption.syncId});
}

// Whether the adopted document still records what the journal says.
bool recordsAdoption(const Json& adopted, const LegacyAdoption& adoption) {
  return rows::text(adopted, "currency") == adoption.currency &&
         rows::integer(adopted, "amount_minor") == adoption.units &&
         rows::integer(adopted, "base_amount_minor") == adoption.baseUnits &&
         rows::text(adopted, "effective_on") == adoption.day;
}

// The adoption read from the journal, and the document already recording it: a journal changed
// since it was adopted is legacy_changed.
struct CheckedAdoption {
  LegacyAdoption adoption;
  std::optional<Json> adopted;
};

CheckedAdoption checkedLegacyAdoption(TransactionContext& tx, int64_t journalEntryId) {
  CheckedAdoption checked{readLegacyAdoption(tx, journalEntryId), std::nullopt};
  checked.adopted = adoptedDocument(tx, checked.adoption);
  if (checked.adoption.problem.empty() && checked.adopted &&
      !recordsAdoption(*checked.adopted, checked.adoption))
    checked.adoption.problem = "legacy_changed";
  return checked;
}

// The adoption as the screens show it before it is made (see previewLegacyOpening).
Json legacyAdoptionJson(TransactionContext& tx, const CheckedAdoption& checked) {
  const LegacyAdoption& adoption = checked.adoption;
  const char* state = !adoption.problem.empty() ? "changed"
                      : checked.adopted         ? "adopted"
                                                : "eligible";
  Json result = {
      {"journalEntryId", adoption.journalEntryId},
      {"targetName", adoption.targetName},
      {"effectiveOn", adoption.day},
      {"state", state},
      {"openingBalanceId", checked.adopted ? Json(rows::integer(*checked.adopted, "id")) : Json()}};
  if (!adoption.problem.empty())
    return result;
  result["target"] = adoption.targetKind;
  result["currency"] = adoption.currency;
  result["amountMinor"] = adoption.units;
  result["baseCurrency"] = adoption.baseCurrency;
  result["baseAmountMinor"] = adoption.baseUnits;
  Json lines = Json::array();
  for (const Json& line : adoption.posting) {
    const auto account =
        tx.getFirstAsync("SELECT names FROM accounts WHERE code = ?", {line.at("accountCode")});
    lines.push_back(
        {{"accountNames",
          account ? Json::parse(rows::text(*account, "names"), nullptr, false) : Json()},
         {"direction", line.at("direction")},
         {"amountMinor", line.at("amountMinor")}});
  }
  result["lines"] = std::move(lines);
  return result;
}

}  // namespace

Json listLegacyOpeningJournals(TransactionContext& tx) {
  Json journals = Json::array();
  for (const Json& entry : tx.getAllAsync(
           "SELECT id FROM journal_entries WHERE source_kind IN ('party_opening_balance', "
           "'money_account_opening_balance') ORDER BY effective_at, id"))
    journals.push_back(
        legacyAdoptionJson(tx, checkedLegacyAdoption(tx, rows::integer(entry, "id"))));
  return journals;
}

Json previewLegacyOpening(TransactionContext& tx, int64_t journalEntryId) {
  const CheckedAdoption checked = checkedLegacyAdoption(tx, journalEntryId);
  if (!checked.adoption.problem.empty())
    fail(checked.adoption.problem);
  return legacyAdoptionJson(tx, checked);
}

Json adoptLegacyOpening(TransactionContext& tx, const DomainServices& services,
                        int64_t journalEntryId) {
  requireCatalogAudit(services, "Opening balance");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const CheckedAdoption checked = checkedLegacyAdoption(sp, journalEntryId);
    const LegacyAdoption& adoption = checked.adoption;
    if (!adoption.problem.empty())
      fail(adoption.problem);
    if (checked.adopted)
      return openingJson(*sp.getFirstAsync(
          std::string("SELECT ") + kOpeningColumns + " FROM opening_balances WHERE id = ?",
          {rows::integer(*checked.adopted, "id")}));
    const Json balance = Json::array({{{"currency", adoption.currency},
                                       {"amountMinor", adoption.units},
                                       {"baseAmountMinor", adoption.baseUnits}}});
    const std::string now = catalogNow(services);
    const int64_t id =
        sp.runAsync(std::string("INSERT INTO opening_balances (sync_id, target, ") +
                        (adoption.money ? "money_account_id" : "party_id") +
                        ", target_name, effective_on, currency, base_currency, amount_minor, "
                        "base_amount_minor, status, legacy, balance_json, amounts_json, "
                        "posting_json, posted_at, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
                        "?, ?, ?, ?, 'posted', 1, ?, ?, ?, ?, ?, ?)",
                    {adoption.syncId, adoption.targetKind, adoption.targetId, adoption.targetName,
                     adoption.day, adoption.currency, adoption.baseCurrency, adoption.units,
                     adoption.baseUnits, balance.dump(), balance.dump(), adoption.posting.dump(),
                     now, now, now})
            .lastInsertRowId;
    sp.runAsync(
        "INSERT INTO opening_balance_heads (target_type, target_id, currency, document_id) VALUES "
        "(?, ?, ?, ?) ON CONFLICT (target_type, target_id, currency) DO NOTHING",
        {adoption.money ? "money_account" : "party", adoption.targetId, adoption.currency, id});
    recordCatalogMutation(sp, services, "opening-balances", "submit", adoption.syncId);
    return openingJson(*sp.getFirstAsync(
        std::string("SELECT ") + kOpeningColumns + " FROM opening_balances WHERE id = ?", {id}));
  });
}

void preserveLegacyOpening(TransactionContext& tx, int64_t openingId) {
  const auto row = tx.getFirstAsync(
      "SELECT target, party_id, money_account_id, legacy, effective_on, posting_json FROM "
      "opening_balances WHERE id = ?",
      {openingId});
  if (row && rows::integer(*row, "legacy") == 1)
    requireUnchangedLegacyJournal(tx, *row);
}

namespace {

constexpr const char* kDraftColumns =
    "id, sync_id, target, party_id, money_account_id, target_name, effective_on, currency, "
    "base_currency, amount_minor, base_amount_minor, reason, status, revision, legacy, "
    "corrects_id, amended_from_id, posting_json, posted_at";

Json draftRow(TransactionContext& tx, int64_t id) {
  return *tx.getFirstAsync(
      std::string("SELECT ") + kDraftColumns + " FROM opening_balances WHERE id = ?", {id});
}

// The target of a draft, active: {name, party (true for customers and vendors)}.
struct DraftTarget {
  std::string name;
  bool party = true;
};

DraftTarget activeTarget(TransactionContext& tx, const std::string& target, int64_t targetId,
                         const std::string& currency) {
  if (target == "money_account") {
    const auto account = tx.getFirstAsync(
        "SELECT name, kind, currency, archived_at FROM money_accounts WHERE id = ?", {targetId});
    if (!account || !account->at("archived_at").is_null() ||
        rows::text(*account, "kind") == "other")
      fail("target_unavailable");
    if (rows::text(*account, "currency") != currency)
      fail("invalid_input");
    return {rows::text(*account, "name"), false};
  }
  if (target != "customer" && target != "vendor")
    fail("target_unavailable");
  const std::optional<Party> party =
      findParty(tx, target == "customer" ? PartyRole::Customer : PartyRole::Vendor, targetId);
  if (!party || party->archivedAt)
    fail("target_unavailable");
  return {party->name, true};
}

// The amount of a draft, checked and valued on its day.
CheckedAmount draftAmount(TransactionContext& tx, const PartyOpeningAmount& amount,
                          const std::string& day) {
  PartyOpeningInput input;
  input.amounts = {amount};
  return checkAmounts(tx, input, day).front();
}

}  // namespace

Json saveOpeningBalanceDraft(TransactionContext& tx, const DomainServices& services,
                             const OpeningDraftInput& input) {
  requireCatalogAudit(services, "Opening balance");
  requirePermission(services, "opening-balances", "create");
  return tx.withSavepoint([&](TransactionContext& sp) {
    std::optional<Json> stored;
    if (input.id) {
      stored = sp.getFirstAsync(
          std::string("SELECT ") + kDraftColumns + " FROM opening_balances WHERE id = ?",
          {*input.id});
      if (!stored)
        fail("changed");
      if (rows::text(*stored, "status") != "draft")
        fail("immutable");
      if (!input.expectedRevision || *input.expectedRevision != rows::integer(*stored, "revision"))
        fail("changed");
      if (rows::text(*stored, "target") != input.target ||
          rows::integer(*stored, input.target == "money_account" ? "money_account_id"
                                                                 : "party_id") != input.targetId)
        fail("target_unavailable");
    }
    const std::string currency = supportedCurrency(input.amount.currency);
    const DraftTarget target = activeTarget(sp, input.target, input.targetId, currency);
    const std::string reason(trimAscii(input.reason.value_or("")));
    // The cancelled opening this draft amends; 0 when it amends none (ids start at 1).
    const int64_t amends = input.id ? (stored->at("amended_from_id").is_null()
                                           ? 0
                                           : rows::integer(*stored, "amended_from_id"))
                                    : input.amendedFromId.value_or(0);
    if (amends != 0) {
      const auto original = sp.getFirstAsync(
          "SELECT status, target, party_id, money_account_id FROM opening_balances WHERE id = ?",
          {amends});
      if (!original || rows::text(*original, "target") != input.target ||
          rows::integer(*original, target.party ? "party_id" : "money_account_id") !=
              input.targetId)
        fail("target_unavailable");
      if (rows::text(*original, "status") != "cancelled")
        fail("immutable");
      if (sp.getFirstAsync("SELECT 1 AS found FROM opening_balances WHERE amended_from_id = ? AND "
                           "status != 'cancelled' AND id != ?",
                           {amends, input.id.value_or(0)}))
        fail("changed");
      if (reason.empty())
        fail("reason_required");
    }
    const std::string now = catalogNow(services);
    const std::string day = input.effectiveOn.value_or(now.substr(0, 10));
    if (!parseBusinessDate(day))
      fail("invalid_date");
    const CheckedAmount amount = draftAmount(sp, input.amount, day);
    const std::string base = applicationCurrency(sp);
    const Json balance = Json::array({{{"currency", amount.currency},
                                       {"amountMinor", amount.units},
                                       {"baseAmountMinor", amount.baseUnits}}});
    const Json rate = input.amount.rate ? Json(*input.amount.rate) : Json();
    const Json amounts = Json::array(
        {{{"currency", amount.currency}, {"amount", input.amount.amount}, {"rate", rate}}});
    if (stored) {
      sp.runAsync(
          "UPDATE opening_balances SET target_name = ?, effective_on = ?, currency = ?, "
          "base_currency = ?, amount_minor = ?, base_amount_minor = ?, reason = ?, balance_json = "
          "?, amounts_json = ?, revision = revision + 1, updated_at = ? WHERE id = ?",
          {target.name, day, amount.currency, base, amount.units, amount.baseUnits,
           reason.empty() ? Json() : Json(reason), balance.dump(), amounts.dump(), now, *input.id});
      recordCatalogMutation(sp, services, "opening-balances", "update",
                            rows::text(*stored, "sync_id"));
      return draftRow(sp, *input.id);
    }
    const std::string syncId = createSyncId("opening", *services.clock);
    const int64_t id =
        sp.runAsync(std::string("INSERT INTO opening_balances (sync_id, target, ") +
                        (target.party ? "party_id" : "money_account_id") +
                        ", target_name, effective_on, currency, base_currency, amount_minor, "
                        "base_amount_minor, reason, status, amended_from_id, balance_json, "
                        "amounts_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                        "?, ?, 'draft', ?, ?, ?, ?, ?)",
                    {syncId, input.target, input.targetId, target.name, day, amount.currency, base,
                     amount.units, amount.baseUnits, reason.empty() ? Json() : Json(reason),
                     amends != 0 ? Json(amends) : Json(), balance.dump(), amounts.dump(), now, now})
            .lastInsertRowId;
    recordCatalogMutation(sp, services, "opening-balances", "create", syncId);
    return draftRow(sp, id);
  });
}

Json postOpeningBalanceDraft(TransactionContext& tx, const DomainServices& services,
                             int64_t draftId, int64_t expectedRevision) {
  requireCatalogAudit(services, "Opening balance");
  requirePermission(services, "opening-balances", "submit");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const auto draft = sp.getFirstAsync(std::string("SELECT ") + kDraftColumns +
                                            ", amounts_json FROM opening_balances WHERE id = ?",
                                        {draftId});
    if (!draft)
      fail("changed");
    if (rows::text(*draft, "status") != "draft")
      fail("immutable");
    if (rows::integer(*draft, "revision") != expectedRevision)
      fail("changed");
    const std::string targetKind = rows::text(*draft, "target");
    const bool party = targetKind != "money_account";
    const int64_t targetId = rows::integer(*draft, party ? "party_id" : "money_account_id");
    const std::string currency = rows::text(*draft, "currency");
    const DraftTarget target = activeTarget(sp, targetKind, targetId, currency);
    if (sp.getFirstAsync("SELECT 1 AS found FROM opening_balance_heads WHERE target_type = ? AND "
                         "target_id = ? AND currency = ?",
                         {party ? "party" : "money_account", targetId, currency}))
      fail("correction_required");
    const bool amendment = !draft->at("amended_from_id").is_null();
    if (!amendment) {
      // A first opening goes in before anything else has posted to its target.
      const bool posted = party
                              ? !sp.getFirstAsync(
                                    "SELECT 1 AS found FROM opening_balance_heads WHERE "
                                    "target_type = 'party' AND target_id = ?",
                                    {targetId}) &&
                                    !canAddOpeningBalance(readPartyStatementBalance(sp, targetId))
                              : sp.getFirstAsync(
                                      "SELECT 1 AS found FROM journal_lines WHERE money_account_id "
                                      "= ? LIMIT 1",
                                      {targetId})
                                    .has_value();
      if (posted)
        fail("opening_exists");
    }
    // The amount is valued again on its day: a business currency or rate that changed since the
    // draft was saved must be reviewed first.
    const std::string day = rows::text(*draft, "effective_on");
    const Json saved = Json::parse(rows::text(*draft, "amounts_json")).at(0);
    const PartyOpeningAmount input{
        currency, saved.at("amount").get<std::string>(),
        saved.at("rate").is_string() ? std::optional<std::string>(saved.at("rate")) : std::nullopt};
    const CheckedAmount amount = draftAmount(sp, input, day);
    const std::string base = applicationCurrency(sp);
    if (base != rows::text(*draft, "base_currency") ||
        amount.baseUnits != rows::integer(*draft, "base_amount_minor") ||
        amount.units != rows::integer(*draft, "amount_minor"))
      fail("currency_changed");
    const Json posting =
        party
            ? postingLinesJson(amount, base, targetId)
            : moneyAccountLinesJson(
                  amount, base, targetId,
                  moneyAccountRole(rows::text(
                      *sp.getFirstAsync("SELECT kind FROM money_accounts WHERE id = ?", {targetId}),
                      "kind")));
    const std::string now = catalogNow(services);
    sp.runAsync(
        "UPDATE opening_balances SET target_name = ?, status = 'posted', posting_json = ?, "
        "posted_at = ?, updated_at = ?, revision = revision + 1 WHERE id = ?",
        {target.name, posting.dump(), now, now, draftId});
    const std::string reason = draft->at("reason").is_string() ? rows::text(*draft, "reason") : "";
    postStoredLines(
        sp, draftId, day,
        (reason.empty() ? std::string("Opening balance") : reason) + " · " + target.name, base,
        posting);
    sp.runAsync(
        "INSERT INTO opening_balance_heads (target_type, target_id, currency, document_id) VALUES "
        "(?, ?, ?, ?)",
        {party ? "party" : "money_account", targetId, currency, draftId});
    const std::string syncId = rows::text(*draft, "sync_id");
    recordCatalogMutation(sp, services, "opening-balances", "submit", syncId);
    queueCatalogUpsert(sp, services, "opening_balance", syncId);
    return draftRow(sp, draftId);
  });
}

}  // namespace kestrova::app
