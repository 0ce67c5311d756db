#include "app/domain/ledger/fiscal_transfers.h"

#include <algorithm>
#include <map>

#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/period_end_texts.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/platform/database/sql_rows.h"
#include "base/canonical_json.h"
#include "base/sha256.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

constexpr const char* kRetainedEarningsCode = "chart:general-trading:retained_earnings";

int64_t countOf(TransactionContext& tx, const std::string& sql, const SqlParams& params) {
  return integerMember(*tx.getFirstAsync(sql, params), "value");
}

// The inventory side of the period: no issue waiting for stock at the end, and under the periodic
// method every day of it inside a closed inventory close; no close of it left half done.
void requireInventoryComplete(TransactionContext& tx, const std::string& startsOn,
                              const std::string& endsOn) {
  if (countOf(tx,
              "SELECT count(*) AS value FROM inventory_unresolved_issues WHERE "
              "substr(effective_at, 1, 10) <= ?",
              {endsOn}) > 0)
    throw FiscalTransferError("inventory_cost_pending");
  if (countOf(tx,
              "SELECT count(*) AS value FROM accounting_closes AS close JOIN accounting_periods "
              "AS period ON period.id = close.period_id WHERE close.kind = 'inventory' AND "
              "close.state IN ('draft', 'reviewed') AND period.starts_on <= ? AND period.ends_on "
              ">= ? AND NOT EXISTS (SELECT 1 FROM accounting_closes AS other WHERE "
              "other.period_id = close.period_id AND other.state = 'closed')",
              {endsOn, startsOn}) > 0)
    throw FiscalTransferError("inventory_incomplete");
  const auto method = tx.getFirstAsync(
      "SELECT method FROM inventory_policy_revisions WHERE effective_from <= ? ORDER BY "
      "effective_from DESC LIMIT 1",
      {endsOn});
  const bool periodic = method && textMember(*method, "method") == "periodic";
  const bool stock = countOf(tx,
                             "SELECT count(*) AS value FROM inventory_events WHERE archived_at IS "
                             "NULL AND coalesce(effective_on, substr(created_at, 1, 10)) <= ?",
                             {endsOn}) > 0;
  if (periodic && stock &&
      countOf(tx,
              "SELECT count(*) AS value FROM accounting_closes AS close JOIN accounting_periods "
              "AS period ON period.id = close.period_id WHERE close.kind = 'inventory' AND "
              "close.state = 'closed' AND period.ends_on >= ?",
              {endsOn}) == 0)
    throw FiscalTransferError("inventory_incomplete");
}

Json balancesJson(const std::vector<FiscalTransferBalance>& balances) {
  Json list = Json::array();
  for (const FiscalTransferBalance& balance : balances)
    list.push_back({{"accountSyncId", balance.accountSyncId},
                    {"debitBalanceMinor", balance.debitBalanceMinor}});
  return list;
}

}  // namespace

FiscalTransferError::FiscalTransferError(const std::string& code)
    : AppError(periodEndText(std::string(kFiscalTransferTextPrefix) + code), code) {}

Json toJson(const FiscalTransferReview& review) {
  Json accounts = Json::array();
  for (const FiscalTransferBalance& balance : review.balances)
    accounts.push_back({{"accountSyncId", balance.accountSyncId},
                        {"code", balance.code},
                        {"debitBalanceMinor", balance.debitBalanceMinor}});
  return {
      {"startsOn", review.startsOn},
      {"endsOn", review.endsOn},
      {"currency", review.currency},
      {"accounts", accounts},
      {"predecessorSyncId", review.predecessorSyncId ? Json(*review.predecessorSyncId) : Json()},
      {"retainedEarningsSyncId", review.retainedEarningsSyncId},
      {"digest", review.digest}};
}

std::string fiscalTransferDigestText(const FiscalTransferReview& review) {
  Json content = Json::array({1, review.startsOn, review.endsOn, review.currency,
                              review.retainedEarningsSyncId, balancesJson(review.balances)});
  if (review.predecessorSyncId)
    content.push_back(*review.predecessorSyncId);
  return canonicalJson(content);
}

FiscalTransferReview reviewFiscalTransfer(TransactionContext& tx, const std::string& startsOn,
                                          const std::string& endsOn) {
  try {
    assertClosingPeriod({startsOn, endsOn, std::nullopt});
  } catch (const std::exception&) {
    throw FiscalTransferError("invalid_date");
  }
  requireInventoryComplete(tx, startsOn, endsOn);
  FiscalTransferReview review;
  review.startsOn = startsOn;
  review.endsOn = endsOn;
  if (const auto latest = tx.getFirstAsync(
          "SELECT sync_id, starts_on, ends_on FROM fiscal_transfers WHERE starts_on <= ? AND "
          "ends_on >= ? ORDER BY id DESC LIMIT 1",
          {endsOn, startsOn})) {
    if (textMember(*latest, "starts_on") != startsOn || textMember(*latest, "ends_on") != endsOn)
      throw FiscalTransferError("period_overlap");
    review.predecessorSyncId = textMember(*latest, "sync_id");
  }
  const auto settings = tx.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  if (!settings || settings->at("currency").is_null())
    throw FiscalTransferError("review_stale");
  review.currency = textMember(*settings, "currency");

  for (const Json& row : tx.getAllAsync(
           "SELECT account.sync_id, account.code, account.category, account.report_role, "
           "coalesce(sum(CASE WHEN substr(entry.effective_at, 1, 10) < ?1 THEN CASE "
           "line.direction WHEN 'debit' THEN line.base_amount_minor ELSE -line.base_amount_minor "
           "END END), 0) AS prior, coalesce(sum(CASE WHEN substr(entry.effective_at, 1, 10) >= ?1 "
           "OR account.report_role = 'opening_clearing' THEN CASE line.direction WHEN 'debit' "
           "THEN line.base_amount_minor ELSE -line.base_amount_minor END END), 0) AS period FROM "
           "accounts AS account JOIN journal_lines AS line ON line.account_id = account.id JOIN "
           "journal_entries AS entry ON entry.id = line.journal_entry_id WHERE "
           "(account.category IN ('revenue', 'expense') OR account.report_role = "
           "'opening_clearing') AND line.base_currency = ?3 AND substr(entry.effective_at, 1, 10) "
           "<= ?2 GROUP BY account.id ORDER BY account.sync_id",
           {startsOn, endsOn, review.currency})) {
    const int64_t period = integerMember(row, "period");
    if (optionalTextMember(row, "report_role") == std::optional<std::string>("opening_clearing")) {
      if (period != 0)
        throw FiscalTransferError("clearing_nonzero");
      continue;
    }
    if (integerMember(row, "prior") != 0)
      throw FiscalTransferError("prior_nominal_balance");
    if (period != 0)
      review.balances.push_back({textMember(row, "sync_id"), textMember(row, "code"), period});
  }
  if (review.balances.empty())
    throw FiscalTransferError(review.predecessorSyncId ? "already_transferred" : "no_activity");
  const auto retained = tx.getFirstAsync(
      "SELECT sync_id FROM accounts WHERE code = ? AND category = 'equity' AND is_group = 0",
      {kRetainedEarningsCode});
  if (!retained)
    throw FiscalTransferError("retained_earnings_missing");
  review.retainedEarningsSyncId = textMember(*retained, "sync_id");
  review.digest = sha256Hex(fiscalTransferDigestText(review));
  return review;
}

Json approveFiscalTransfer(TransactionContext& tx, const DomainServices& services,
                           const FiscalTransferApproval& approval) {
  requirePermission(services, "fiscal-transfers", "create");
  return tx.withSavepoint([&](TransactionContext& scoped) -> Json {
    const std::string reason(trimAscii(approval.reason));
    const std::string evidence(trimAscii(approval.evidenceRef));
    if (reason.empty() || evidence.empty() || !approval.reconciled ||
        trimAscii(approval.approvedBy).empty())
      throw FiscalTransferError("approval_required");
    if (approval.syncId) {
      if (const auto existing = scoped.getFirstAsync(
              "SELECT * FROM fiscal_transfers WHERE sync_id = ?", {*approval.syncId})) {
        if (textMember(*existing, "starts_on") == approval.startsOn &&
            textMember(*existing, "ends_on") == approval.endsOn &&
            textMember(*existing, "review_digest") == approval.digest &&
            textMember(*existing, "reason") == reason &&
            textMember(*existing, "evidence_ref") == evidence)
          return *existing;
        throw FiscalTransferError("review_stale");
      }
    }
    const FiscalTransferReview review =
        reviewFiscalTransfer(scoped, approval.startsOn, approval.endsOn);
    if (review.digest != approval.digest)
      throw FiscalTransferError("review_stale");
    const std::string syncId =
        approval.syncId.value_or(createSyncId("fiscal-transfer", *services.clock));
    const int64_t id =
        scoped
            .runAsync(
                "INSERT INTO fiscal_transfers (sync_id, starts_on, ends_on, currency, reason, "
                "evidence_ref, approved_by, approved_at, nominal_balances_json, "
                "retained_earnings_sync_id, review_digest, predecessor_sync_id) VALUES (?, ?, ?, "
                "?, ?, ?, ?, ?, ?, ?, ?, ?)",
                {syncId, review.startsOn, review.endsOn, review.currency, reason, evidence,
                 std::string(trimAscii(approval.approvedBy)), nowIso(services),
                 canonicalJson(balancesJson(review.balances)), review.retainedEarningsSyncId,
                 review.digest,
                 review.predecessorSyncId ? Json(*review.predecessorSyncId) : Json()})
            .lastInsertRowId;
    std::vector<PostingLine> lines;
    int64_t net = 0;
    auto line = [&](const std::string& code, bool debit, int64_t units) {
      PostingLine posting;
      posting.accountCode = code;
      posting.direction = debit ? "debit" : "credit";
      posting.currency = review.currency;
      posting.exactUnits = ExactUnits{units, units};
      lines.push_back(std::move(posting));
    };
    for (const FiscalTransferBalance& balance : review.balances) {
      // A debit balance (expense) is cleared by a credit, a credit balance (revenue) by a debit.
      line(balance.code, balance.debitBalanceMinor < 0, std::llabs(balance.debitBalanceMinor));
      net += balance.debitBalanceMinor;
    }
    if (net != 0)
      line(kRetainedEarningsCode, net > 0, std::llabs(net));
    PostingSource source;
    source.sourceKind = "fiscal_transfer";
    source.sourceId = id;
    source.sourceEvent = "close";
    source.effectiveAt = review.endsOn;
    source.description = reason;
    source.purpose = "fiscal_transfer";
    replacePosting(scoped, source, lines);
    if (services.audit != nullptr)
      services.audit->record(scoped, {"fiscal-transfers", "create", syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "fiscal_transfers", syncId);
    return *scoped.getFirstAsync("SELECT * FROM fiscal_transfers WHERE id = ?", {id});
  });
}

Json listFiscalTransfers(TransactionContext& tx) {
  Json rows = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT id, sync_id, starts_on, ends_on, currency, review_digest, predecessor_sync_id, "
           "approved_at FROM fiscal_transfers ORDER BY ends_on DESC, id DESC"))
    rows.push_back(row);
  return rows;
}

}  // namespace kestrova::app
