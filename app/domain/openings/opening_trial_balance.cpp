#include "app/domain/openings/opening_trial_balance.h"

#include <algorithm>
#include <map>
#include <set>

#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/period_end_texts.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/platform/database/sql_rows.h"
#include "base/canonical_json.h"
#include "base/trim.h"

namespace kestrova::app {
namespace {

constexpr int64_t kMaxSafeInteger = 9007199254740991;
constexpr size_t kMaxOpeningLines = 100;

Json linesJson(const std::vector<OpeningTrialLine>& lines) {
  Json list = Json::array();
  for (const OpeningTrialLine& line : lines)
    list.push_back({{"accountSyncId", line.accountSyncId}, {"debitMinor", line.debitMinor}});
  return list;
}

// The opening balance equity balance in the currency (debits minus credits).
int64_t openingEquityBalance(TransactionContext& tx, const std::string& currency) {
  return integerMember(
      *tx.getFirstAsync(
          "SELECT coalesce(sum(CASE line.direction WHEN 'debit' THEN line.base_amount_minor ELSE "
          "-line.base_amount_minor END), 0) AS balance FROM journal_lines AS line JOIN accounts "
          "AS account ON account.id = line.account_id WHERE account.code = "
          "'opening_balance_equity' AND line.base_currency = ?",
          {currency}),
      "balance");
}

}  // namespace

OpeningTrialBalanceError::OpeningTrialBalanceError(const std::string& code)
    : AppError(periodEndText(std::string(kOpeningTrialTextPrefix) + code), code) {}

Json readOpeningSchedules(TransactionContext& tx, const std::string& effectiveOn,
                          const std::string& currency) {
  Json controls = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT sync_id, target, target_name, effective_on, base_currency, base_amount_minor "
           "FROM opening_balances WHERE status = 'posted' AND id IN (SELECT document_id FROM "
           "opening_balance_heads) ORDER BY sync_id LIMIT 1001")) {
    if (controls.size() >= 1000 || textMember(row, "effective_on") != effectiveOn ||
        textMember(row, "base_currency") != currency)
      throw OpeningTrialBalanceError("opening_schedule_invalid");
    controls.push_back({{"sourceSyncId", textMember(row, "sync_id")},
                        {"target", textMember(row, "target")},
                        {"name", textMember(row, "target_name")},
                        {"debitMinor", integerMember(row, "base_amount_minor")}});
  }
  Json stock = Json::array();
  for (const Json& row : tx.getAllAsync(
           "SELECT event.sync_id, product.sync_id AS product_sync_id, location.sync_id AS "
           "location_sync_id, event.quantity, event.unit_cost_minor, event.base_total_cost_minor, "
           "event.base_currency, coalesce(event.effective_on, substr(event.created_at, 1, 10)) AS "
           "day FROM inventory_events AS event JOIN products AS product ON product.id = "
           "event.product_id JOIN locations AS location ON location.id = event.location_id WHERE "
           "event.event_kind = 'opening_balance' AND event.archived_at IS NULL ORDER BY "
           "event.sync_id LIMIT 1001")) {
    if (stock.size() >= 1000 || textMember(row, "day") != effectiveOn ||
        optionalTextMember(row, "base_currency") != std::optional<std::string>(currency) ||
        row.at("base_total_cost_minor").is_null())
      throw OpeningTrialBalanceError("opening_schedule_invalid");
    stock.push_back({{"sourceSyncId", textMember(row, "sync_id")},
                     {"productSyncId", textMember(row, "product_sync_id")},
                     {"locationSyncId", textMember(row, "location_sync_id")},
                     {"quantity", row.at("quantity")},
                     {"unitMinor", row.at("unit_cost_minor")},
                     {"amountMinor", integerMember(row, "base_total_cost_minor")}});
  }
  return {{"controls", controls}, {"stock", stock}};
}

Json approveOpeningTrialBalance(TransactionContext& tx, const DomainServices& services,
                                const OpeningTrialBalanceInput& input) {
  requirePermission(services, "opening-trial-balances", "create");
  return tx.withSavepoint([&](TransactionContext& scoped) -> Json {
    const std::string reason(trimAscii(input.reason));
    const std::string evidence(trimAscii(input.evidenceRef));
    const std::string approver(trimAscii(input.approvedBy));
    try {
      assertBusinessDate(input.effectiveOn);
    } catch (const std::exception&) {
      throw OpeningTrialBalanceError("opening_approval_required");
    }
    if (!input.reviewed || reason.empty() || evidence.empty() || approver.empty())
      throw OpeningTrialBalanceError("opening_approval_required");
    std::vector<OpeningTrialLine> lines = input.lines;
    std::sort(lines.begin(), lines.end(),
              [](const auto& a, const auto& b) { return a.accountSyncId < b.accountSyncId; });
    std::set<std::string> accounts;
    if (lines.size() > kMaxOpeningLines)
      throw OpeningTrialBalanceError("opening_unbalanced");
    for (const OpeningTrialLine& line : lines)
      if (!accounts.insert(line.accountSyncId).second || line.debitMinor == 0 ||
          line.debitMinor > kMaxSafeInteger || line.debitMinor < -kMaxSafeInteger)
        throw OpeningTrialBalanceError("opening_unbalanced");
    const std::string linesText = canonicalJson(linesJson(lines));

    if (const auto existing = scoped.getFirstAsync("SELECT * FROM opening_trial_balances")) {
      if ((!input.syncId || textMember(*existing, "sync_id") == *input.syncId) &&
          textMember(*existing, "effective_on") == input.effectiveOn &&
          textMember(*existing, "lines_json") == linesText &&
          textMember(*existing, "reason") == reason &&
          textMember(*existing, "evidence_ref") == evidence &&
          textMember(*existing, "approved_by") == approver)
        return *existing;
      throw OpeningTrialBalanceError("opening_exists");
    }
    const auto settings = scoped.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
    if (!settings || settings->at("currency").is_null())
      throw OpeningTrialBalanceError("opening_schedule_invalid");
    const std::string currency = textMember(*settings, "currency");
    // Only openings may precede the approval: party and money-account openings and the
    // inventory journals of opening stock.
    if (integerMember(
            *scoped.getFirstAsync(
                "SELECT count(*) AS value FROM journal_entries AS entry WHERE entry.source_kind "
                "NOT IN ('opening_balance_document', 'party_opening_balance', "
                "'money_account_opening_balance') AND NOT (entry.source_kind = 'inventory_gl' "
                "AND EXISTS (SELECT 1 FROM inventory_gl_sources AS source WHERE source.id = "
                "entry.source_id AND source.source_kind = 'product'))"),
            "value") > 0)
      throw OpeningTrialBalanceError("opening_before_activity");
    if (input.stockLines > 0)
      throw OpeningTrialBalanceError("opening_schedule_invalid");

    const Json schedules = readOpeningSchedules(scoped, input.effectiveOn, currency);
    int64_t total = 0;
    for (const Json& control : schedules.at("controls"))
      total += integerMember(control, "debitMinor");
    for (const Json& row : schedules.at("stock"))
      total += integerMember(row, "amountMinor");

    std::vector<PostingLine> posting;
    int64_t lineSum = 0;
    for (const OpeningTrialLine& line : lines) {
      const auto account = scoped.getFirstAsync(
          "SELECT code FROM accounts WHERE sync_id = ? AND is_group = 0 AND category IN "
          "('asset', 'liability', 'equity') AND money_account_id IS NULL AND system_role IS NULL "
          "AND posting_role IS NULL",
          {line.accountSyncId});
      if (!account)
        throw OpeningTrialBalanceError("opening_schedule_invalid");
      PostingLine entry;
      entry.accountCode = textMember(*account, "code");
      entry.direction = line.debitMinor > 0 ? "debit" : "credit";
      entry.currency = currency;
      const int64_t units = line.debitMinor > 0 ? line.debitMinor : -line.debitMinor;
      entry.exactUnits = ExactUnits{units, units};
      posting.push_back(std::move(entry));
      lineSum += line.debitMinor;
    }
    if (openingEquityBalance(scoped, currency) != -total || lineSum + total != 0 ||
        (lines.empty() && schedules.at("controls").empty() && schedules.at("stock").empty()))
      throw OpeningTrialBalanceError("opening_unbalanced");
    if (total != 0) {
      PostingLine clearing;
      clearing.accountCode = "opening_balance_equity";
      clearing.direction = total > 0 ? "debit" : "credit";
      clearing.currency = currency;
      const int64_t units = total > 0 ? total : -total;
      clearing.exactUnits = ExactUnits{units, units};
      posting.push_back(std::move(clearing));
    }

    const std::string syncId =
        input.syncId.value_or(createSyncId("opening-trial", *services.clock));
    const int64_t id =
        scoped
            .runAsync(
                "INSERT INTO opening_trial_balances (sync_id, effective_on, currency, reason, "
                "evidence_ref, approved_by, approved_at, schedules_json, lines_json) VALUES (?, ?, "
                "?, ?, ?, ?, ?, ?, ?)",
                {syncId, input.effectiveOn, currency, reason, evidence, approver, nowIso(services),
                 canonicalJson(schedules), linesText})
            .lastInsertRowId;
    PostingSource source;
    source.sourceKind = "complete_opening";
    source.sourceId = id;
    source.sourceEvent = "opening_balance";
    source.effectiveAt = input.effectiveOn;
    source.description = reason;
    source.purpose = "opening";
    replacePosting(scoped, source, posting);
    if (services.audit != nullptr)
      services.audit->record(scoped, {"opening-trial-balances", "create", syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(scoped, "opening_trial_balances", syncId);
    return *scoped.getFirstAsync("SELECT * FROM opening_trial_balances WHERE id = ?", {id});
  });
}

}  // namespace kestrova::app
