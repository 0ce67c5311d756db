#include "app/domain/payments/allocation_actions.h"

#include <algorithm>

#include "app/domain/ledger/accounting_dates.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/payments/money_accounts.h"
#include "app/domain/payments/payment_journal.h"
#include "app/domain/payments/payment_texts.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

// Must cover the columns actionFromRow reads.
constexpr const char* kActionColumns =
    "id, sync_id, party_id, direction, effective_date, payload_json, status";
constexpr size_t kMaximumReasonCharacters = 1000;

AllocationAction actionFromRow(const Json& row) {
  AllocationAction action;
  action.id = integerMember(row, "id");
  action.syncId = textMember(row, "sync_id");
  if (!row.at("party_id").is_null())
    action.partyId = integerMember(row, "party_id");
  action.direction = textMember(row, "direction");
  action.effectiveDate = textMember(row, "effective_date");
  action.status = textMember(row, "status");
  // The payload is the full record; the other columns repeat parts of it for queries. The kind has
  // no column in this list and comes from the payload, as an empty string when absent.
  action.payload = Json::parse(textMember(row, "payload_json"));
  action.kind = action.payload.value("kind", "");
  return action;
}

// The condition is joined into the SQL as text, so callers pass fixed conditions and bind their
// values through params.
std::optional<AllocationAction> findAction(TransactionContext& tx, const std::string& where,
                                           const SqlParams& params) {
  const std::optional<Json> row = tx.getFirstAsync(
      std::string("SELECT ") + kActionColumns + " FROM payment_allocation_actions WHERE " + where,
      params);
  if (!row)
    return std::nullopt;
  return actionFromRow(*row);
}

std::string today(const DomainServices& services) {
  return nowIso(services).substr(0, 10);
}

// The action's business date: a real calendar day, not after today.
std::string actionDate(const std::optional<std::string>& date, const DomainServices& services) {
  if (!date)
    return today(services);
  try {
    assertBusinessDate(*date);
  } catch (const std::exception&) {
    // Whatever assertBusinessDate throws becomes one payment error, so callers handle a single
    // code for bad and for future dates.
    throw PaymentError("allocation.invalidDate");
  }
  // Plain text comparison works because year, month and day have fixed widths and stand in that
  // order: month 10 sorts after month 09.
  if (*date > today(services))
    throw PaymentError("allocation.invalidDate");
  return *date;
}

// Counts UTF-8 characters by skipping continuation bytes, which have the form 10xxxxxx. The letter
// é is the bytes C3 A9: C3 is counted and A9 is skipped, giving 1.
size_t characterCount(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }));
}

Json ratioJson(const Ratio& ratio) {
  // Written as decimal text because the two parts are arbitrary-precision integers and may not fit
  // a JSON number.
  return {{"numerator", ratio.numerator.get_str()}, {"denominator", ratio.denominator.get_str()}};
}

// linkLines reads these member names from stored payloads, so renaming one breaks the journals of
// actions already saved. The two allocated amounts come from the allocation and the rest from its
// plan.
Json planJson(const PlannedAllocation& planned) {
  const AllocationPlan& plan = planned.plan;
  return {{"document", planned.allocation.allocatedTargetUnits},
          {"payment", planned.allocation.allocatedPaymentUnits},
          {"historicalDocumentBase", plan.historicalDocumentBase},
          {"historicalPaymentBase", plan.historicalPaymentBase},
          {"currentDocumentBase", plan.currentDocumentBase},
          {"currentPaymentBase", plan.currentPaymentBase},
          {"documentFx", plan.documentFx},
          {"paymentFx", plan.paymentFx},
          {"rounding", plan.rounding}};
}

// The table name is joined into the SQL, so it must come from a literal or from
// settlementDocumentTable. A missing row gives an empty string, not an error.
std::string syncIdOf(TransactionContext& tx, const std::string& table, int64_t id) {
  const std::optional<Json> row =
      tx.getFirstAsync("SELECT sync_id FROM " + table + " WHERE id = ?", {id});
  return row ? textMember(*row, "sync_id") : std::string();
}

// The link an apply action records for one allocation of a source (a payment or a note, its
// currency and rate given as "payment").
Json applyLink(const std::string& sourceKind, const std::string& sourceSyncId,
               const std::string& baseCurrency, const std::string& sourceCurrency,
               const Ratio& sourceRate, const PlannedAllocation& planned) {
  const SettlementDocument& document = planned.document;
  return {
      {"allocationSyncId", planned.allocation.syncId},
      {"sourceKind", sourceKind},
      {"sourceSyncId", sourceSyncId},
      {"documentKind", document.kind},
      {"documentSyncId", document.syncId},
      {"sourceBalance",
       {{"native", planned.sourceOpenUnits}, {"base", planned.sourceOpenBaseUnits}}},
      {"targetBalance",
       {{"native", planned.targetOpen.units}, {"base", planned.targetOpen.baseUnits}}},
      {"baseCurrency", baseCurrency},
      {"payment", {{"currency", sourceCurrency}, {"quote", ratioJson(sourceRate)}}},
      {"document", {{"currency", document.currency}, {"quote", ratioJson(planned.documentRate)}}},
      {"documentBasis",
       {{"currency", document.currency},
        {"baseCurrency", document.baseCurrency},
        {"totalMinor", document.totalUnits},
        {"totalBaseMinor", document.totalBaseUnits},
        {"exchangeRate", document.exchangeRate},
        {"issuedAt", document.issuedAt}}},
      {"plan", planJson(planned)}};
}

// What an allocation settled, as a link: the one its apply action recorded, or (written with its
// payment) one read from the row, its exchange difference on the document side.
Json allocationFact(TransactionContext& tx, const PaymentAllocation& allocation) {
  // The recorded link is preferred because it keeps the two exchange parts separate. If the action
  // or its link is not found, the row is used instead.
  if (allocation.actionSyncId) {
    if (const std::optional<AllocationAction> action =
            findAction(tx, "sync_id = ?", {*allocation.actionSyncId}))
      for (const Json& link : action->payload.value("links", Json::array()))
        if (link.value("allocationSyncId", "") == allocation.syncId)
          return link;
  }
  const Payment payment = requirePayment(tx, allocation.paymentId);
  // Without a recorded current value the historical one stands in, as if the document's rate had
  // not moved.
  const int64_t currentDocumentBase =
      allocation.currentSettlementBaseUnits.value_or(allocation.targetBaseUnits);
  // The row stores one exchange total, so it goes whole into documentFx and paymentFx is 0. The
  // sum is unchanged; only the split between the two journal lines is lost.
  return {{"allocationSyncId", allocation.syncId},
          {"sourceKind", "payment"},
          {"sourceSyncId", payment.syncId},
          {"documentKind", allocation.targetKind},
          {"documentSyncId",
           syncIdOf(tx, *settlementDocumentTable(allocation.targetKind), allocation.targetId)},
          {"baseCurrency", payment.baseCurrency},
          {"payment", {{"currency", allocation.paymentCurrency}}},
          {"document", {{"currency", allocation.targetCurrency}}},
          {"plan",
           {{"document", allocation.allocatedTargetUnits},
            {"payment", allocation.allocatedPaymentUnits},
            {"historicalDocumentBase", allocation.targetBaseUnits},
            {"historicalPaymentBase", allocation.paymentBaseUnits},
            {"currentDocumentBase", currentDocumentBase},
            {"currentPaymentBase", allocation.paymentBaseUnits},
            {"documentFx", allocation.fxGainLossBaseUnits},
            {"paymentFx", 0},
            {"rounding", allocation.roundingBaseUnits}}}};
}

// The allocations the payment's own journal carries, as its basis: frozen the first time an
// action touches the payment, so later actions journal only their own changes.
Json adoptPaymentBasis(TransactionContext& tx, const Payment& payment) {
  // A basis once stored is returned as it is, even if allocations have changed since. Building it
  // again would count changes that actions have already journalled.
  if (const std::optional<Json> stored =
          tx.getFirstAsync("SELECT allocation_basis_json FROM payments WHERE id = ? AND "
                           "allocation_basis_json IS NOT NULL",
                           {payment.id}))
    return Json::parse(textMember(*stored, "allocation_basis_json"));
  // Callers run this before they write or archive allocations. Otherwise the change in hand would
  // slip into the basis as well as into its own action.
  Json allocations = Json::array();
  for (const PaymentAllocation& allocation : journalAllocationsOfPayment(tx, payment.id))
    allocations.push_back(allocationFact(tx, allocation));
  const Json basis = {{"schema_version", 1},
                      {"paymentSyncId", payment.syncId},
                      {"currency", payment.currency},
                      {"amountMinor", payment.amountUnits},
                      {"baseAmountMinor", payment.baseAmountUnits},
                      {"allocations", allocations}};
  tx.runAsync("UPDATE payments SET allocation_basis_json = ? WHERE id = ?",
              {basis.dump(), payment.id});
  return basis;
}

// The latest action touching a member (or the party, for kind "party"), in the agreed order:
// baseline actions first by their baseline order, then by server sequence with unsequenced ones
// last, then by id.
std::optional<std::string> latestAction(TransactionContext& tx, const std::string& join,
                                        const std::string& where, const SqlParams& params) {
  // A true IS NULL test sorts as 1, so with DESC the rows without a value come first. Actions
  // outside a baseline therefore beat baseline ones, and unsequenced actions beat sequenced ones:
  // among server_seq 7, 9 and none, the one with none is the latest, and without it 9 is. The id
  // settles ties.
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT action.sync_id FROM payment_allocation_actions AS action " + join + " WHERE " +
          where +
          " AND action.status IN ('local', 'pending', 'admitted') ORDER BY "
          "action.baseline_sync_id IS NULL DESC, action.baseline_order DESC, "
          "action.server_seq IS NULL DESC, action.server_seq DESC, action.id DESC LIMIT 1",
      params);
  if (!row)
    return std::nullopt;
  return textMember(*row, "sync_id");
}

struct ActionMember {
  std::string kind;  // payment, credit_note, debit_note or document
  std::string syncId;
};

// What an action's money comes from: a payment (with its allocation basis) or a note applied to
// documents. Its party and direction are the action's.
struct ActionSource {
  ActionMember member;
  int64_t partyId = 0;
  std::string direction;
  Json bases = Json::object();  // payment sync id → allocation basis
};

ActionSource paymentSource(const Payment& payment, const Json& basis) {
  return {{"payment", payment.syncId},
          *payment.partyId,
          payment.direction,
          Json{{payment.syncId, basis}}};
}

Json predecessorsOf(TransactionContext& tx, const std::vector<ActionMember>& members,
                    const ActionSource& source) {
  std::vector<std::string> found;
  const std::string memberJoin =
      "JOIN payment_allocation_action_members AS member ON member.action_id = action.id";
  for (const ActionMember& member : members)
    if (std::optional<std::string> latest =
            latestAction(tx, memberJoin, "member.member_kind = ? AND member.member_sync_id = ?",
                         {member.kind, member.syncId}))
      found.push_back(*latest);
  if (std::optional<std::string> latest =
          latestAction(tx, "", "action.party_id = ? AND action.direction = ?",
                       {source.partyId, source.direction}))
    found.push_back(*latest);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// A workspace in business mode shares its actions through the server; a personal one keeps them.
bool isSharedBusiness(TransactionContext& tx) {
  // A missing state row counts as not shared.
  const std::optional<Json> row =
      tx.getFirstAsync("SELECT mode FROM business_context_state WHERE id = 1");
  return row && textMember(*row, "mode") == "business";
}

struct ActionDraft {
  std::string syncId;
  std::string kind;
  std::string date;
  Json links = Json::array();
  // Merged into the top level of the payload, where a member with the same name as a standard one
  // would replace it.
  Json extra = Json::object();  // removal / reason / cancellation
  std::vector<ActionMember> members;
};

// Writes the action row with its payload, members and dependencies, and queues it.
AllocationAction insertAction(TransactionContext& tx, const ActionSource& source, ActionDraft draft,
                              const DomainServices& services) {
  draft.members.insert(draft.members.begin(), source.member);
  const Json predecessors = predecessorsOf(tx, draft.members, source);
  Json payload = {{"schema_version", 1},
                  {"sync_id", draft.syncId},
                  {"kind", draft.kind},
                  {"party_sync_id", syncIdOf(tx, "parties", source.partyId)},
                  {"direction", source.direction},
                  {"effective_date", draft.date},
                  {"occurred_at", nowIso(services)},
                  {"links", draft.links},
                  {"bases", source.bases},
                  {"predecessors", predecessors}};
  payload.update(draft.extra);
  const std::string status = isSharedBusiness(tx) ? "pending" : "local";
  const int64_t id =
      tx.runAsync(
            "INSERT INTO payment_allocation_actions (sync_id, party_id, direction, "
            "effective_date, payload_json, status) VALUES (?, ?, ?, ?, ?, ?)",
            {draft.syncId, source.partyId, source.direction, draft.date, payload.dump(), status})
          .lastInsertRowId;
  for (const ActionMember& member : draft.members)
    tx.runAsync(
        "INSERT OR IGNORE INTO payment_allocation_action_members (action_id, member_kind, "
        "member_sync_id) VALUES (?, ?, ?)",
        {id, member.kind, member.syncId});
  for (const Json& predecessor : predecessors)
    tx.runAsync(
        "INSERT INTO payment_allocation_action_dependencies (action_id, dependency_sync_id) "
        "VALUES (?, ?)",
        {id, predecessor});
  services.audit->record(
      tx, {"payment-allocation-actions", "create", draft.syncId, {{"kind", draft.kind}}});
  if (services.sync != nullptr)
    services.sync->enqueueUpsert(tx, "payment-allocation-actions", draft.syncId);
  return *findAction(tx, "id = ?", {id});
}

// An earlier action recorded under the key: returned when it did the same, else refused.
std::optional<AllocationAction> actionForKey(
    TransactionContext& tx, const std::optional<std::string>& key,
    const std::function<bool(const AllocationAction&)>& same) {
  // Without a key nothing is compared and the request counts as new.
  if (!key)
    return std::nullopt;
  // A blank key or one of more than 200 bytes is refused with the same error as a key reused for
  // something else. The limit is in bytes, unlike the one on the reason text.
  if (key->find_first_not_of(" \t\n") == std::string::npos || key->size() > 200)
    throw PaymentError("allocation.keyChanged");
  std::optional<AllocationAction> existing = findAction(tx, "sync_id = ?", {*key});
  if (existing && !same(*existing))
    throw PaymentError("allocation.keyChanged");
  return existing;
}

std::string newActionSyncId(const std::optional<std::string>& key, const DomainServices& services) {
  // Using the key as the sync id is what lets actionForKey find the action again.
  return key ? *key : createSyncId("paa", *services.clock);
}

std::vector<PostingLine> linkLines(const Json& link, const std::string& direction,
                                   std::optional<int64_t> partyId) {
  const Json& plan = link.at("plan");
  const std::string base = link.at("baseCurrency").get<std::string>();
  const std::string kind = link.at("documentKind").get<std::string>();
  const bool inflow = direction == "inflow";
  std::vector<PostingLine> lines;
  // Takes the settled part out of the party's payment account: a debit for an inflow, a credit for
  // an outflow. It carries the payment's historical base value, the one the payment was booked at,
  // so a payment used up completely leaves no base remainder.
  PostingLine paymentSide = exactUnitsLine(
      partyPaymentAccount(direction, false), inflow ? "debit" : "credit",
      plan.at("payment").get<int64_t>(), link.at("payment").at("currency").get<std::string>(),
      plan.at("historicalPaymentBase").get<int64_t>(), base);
  paymentSide.partyId = partyId;
  // Closes the document's account at the document's own historical base value. Where that differs
  // from the payment's, the exchange and rounding lines below make up the difference.
  PostingLine documentSide = exactUnitsLine(
      settledDocumentAccount(kind), settlingCreditsDocument(kind) ? "credit" : "debit",
      plan.at("document").get<int64_t>(), link.at("document").at("currency").get<std::string>(),
      plan.at("historicalDocumentBase").get<int64_t>(), base);
  documentSide.partyId = partyId;
  lines.push_back(std::move(paymentSide));
  lines.push_back(std::move(documentSide));
  // Adds a line only when realizedExchangeLine returns one. The exchange on the document and on
  // the payment stay separate lines with their own texts.
  const auto exchange = [&](const char* member, const char* textKey) {
    if (std::optional<PostingLine> line =
            realizedExchangeLine(plan.at(member).get<int64_t>(), base)) {
      line->description = paymentText(textKey);
      lines.push_back(std::move(*line));
    }
  };
  exchange("documentFx", "journal.documentRealizedFx");
  exchange("paymentFx", "journal.unusedPaymentRealizedFx");
  const int64_t rounding = plan.at("rounding").get<int64_t>();
  // The sign picks the side and the amount is posted as a magnitude. For an inflow worth 500 that
  // settles no document value, the payment side is a debit of 500 and a rounding of 500 becomes
  // the matching credit.
  if (rounding != 0) {
    PostingLine line = exactUnitsLine("settlement_rounding", rounding > 0 ? "credit" : "debit",
                                      std::llabs(rounding), base, std::llabs(rounding), base);
    line.description = paymentText("journal.provenAllocationRounding");
    lines.push_back(std::move(line));
  }
  return lines;
}

// The note an allocation applies, as the source of an action: a credit note settles invoices (an
// inflow side), a debit note bills (an outflow side).
ActionSource noteSource(TransactionContext& tx, const PaymentAllocation& allocation) {
  const bool credit = allocation.creditNoteId.has_value();
  const std::string kind = credit ? "credit_note" : "debit_note";
  const int64_t id = credit ? *allocation.creditNoteId : *allocation.debitNoteId;
  return {{kind, syncIdOf(tx, *settlementDocumentTable(kind), id)},
          allocation.partyId.value_or(0),
          credit ? "inflow" : "outflow",
          Json::object()};
}

// A submitted, live credit-terms document of the kind; allocation.ineligible otherwise.
SettlementDocument liveCreditDocument(TransactionContext& tx, const std::string& kind, int64_t id) {
  const std::optional<SettlementDocument> document = readSettlementDocument(tx, kind, id);
  if (!document || document->docstatus != 1 || document->archived || document->cancelled ||
      !document->partyId)
    throw PaymentError("allocation.ineligible");
  // A cash document is settled at once by its own payments.
  if (document->paymentType == "cash")
    throw PaymentError("documents.cash_payment_owned");
  return *document;
}

// The latest date of a removal that closed an allocation of the note (noteColumn: credit_note_id
// or debit_note_id, our own names) or one settling the document.
std::optional<std::string> latestRemovalDate(TransactionContext& tx, const std::string& noteColumn,
                                             int64_t noteId, const SettlementDocument& document) {
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT max(action.effective_date) AS removed FROM payment_allocations AS allocation "
      "JOIN payment_allocation_actions AS action ON action.sync_id = "
      "allocation.removed_by_action_sync_id WHERE allocation." +
          noteColumn + " = ? OR (allocation.target_kind = ? AND allocation.target_id = ?)",
      {noteId, document.kind, document.id});
  return row ? optionalTextMember(*row, "removed") : std::nullopt;
}

// The note as it stood when applied; a later change of any of these makes the application stale.
Json noteBasis(const SettlementDocument& note) {
  return {{"kind", note.kind},
          {"syncId", note.syncId},
          {"currency", note.currency},
          {"baseCurrency", note.baseCurrency},
          {"totalMinor", note.totalUnits},
          {"totalBaseMinor", note.totalBaseUnits},
          {"exchangeRate", note.exchangeRate},
          {"issuedAt", note.issuedAt}};
}

}  // namespace

PaymentAllocation requireAllocationWrittenBy(TransactionContext& tx,
                                             const std::string& actionSyncId) {
  // Takes the lowest id if the action wrote more than one allocation.
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT id FROM payment_allocations WHERE action_sync_id = ? ORDER BY id LIMIT 1",
      {actionSyncId});
  if (!row)
    throw PaymentError("allocation.notFound");
  return *findAllocation(tx, integerMember(*row, "id"));
}

AllocationAction saveAllocation(TransactionContext& tx, const AllocationRequest& request,
                                const AllocationActionOptions& options,
                                const DomainServices& services) {
  requirePermission(services, "treasury.payments", "allocate");
  AllocationAction action;
  tx.withSavepoint([&](TransactionContext& tx) {
    const Payment payment = requirePayment(tx, request.paymentId);
    const std::string date = actionDate(options.date, services);
    const auto same = [&](const AllocationAction& existing) {
      if (existing.kind != "apply" || existing.payload.at("links").size() != 1 ||
          existing.effectiveDate != date)
        return false;
      const Json& link = existing.payload.at("links").at(0);
      const std::optional<std::string> table = settlementDocumentTable(request.targetKind);
      return link.at("sourceSyncId") == payment.syncId &&
             link.at("documentKind") == request.targetKind && table &&
             link.at("documentSyncId") == syncIdOf(tx, *table, request.targetId) &&
             link.at("plan").at("document") == request.allocatedTargetUnits &&
             (!request.allocatedPaymentUnits ||
              link.at("plan").at("payment") == *request.allocatedPaymentUnits);
    };
    if (std::optional<AllocationAction> existing = actionForKey(tx, options.key, same)) {
      action = std::move(*existing);
      return;
    }
    const std::string syncId = newActionSyncId(options.key, services);
    const Json basis = adoptPaymentBasis(tx, payment);
    const PlannedAllocation planned =
        writePlannedAllocation(tx, payment, request, services, syncId, date);
    ActionDraft draft{syncId, "apply", date, Json::array(), Json::object(), {}};
    draft.links.push_back(applyLink("payment", payment.syncId, payment.baseCurrency,
                                    payment.currency, payment.rate(), planned));
    draft.members.push_back({"document", planned.document.syncId});
    action = insertAction(tx, paymentSource(payment, basis), std::move(draft), services);
    postAllocationActionJournal(tx, action.id);
  });
  return action;
}

AllocationAction saveNoteAllocation(TransactionContext& tx, const NoteAllocationRequest& request,
                                    const AllocationActionOptions& options,
                                    const DomainServices& services) {
  requirePermission(services, "treasury.payments", "allocate");
  if (request.noteKind != "credit_note" && request.noteKind != "debit_note")
    throw PaymentError("allocation.ineligible");
  const bool credit = request.noteKind == "credit_note";
  const std::string targetKind = credit ? "invoice" : "bill";
  AllocationAction action;
  tx.withSavepoint([&](TransactionContext& tx) {
    const SettlementDocument note = liveCreditDocument(tx, request.noteKind, request.noteId);
    const SettlementDocument target = liveCreditDocument(tx, targetKind, request.targetId);
    const std::string date = actionDate(options.date, services);
    const auto same = [&](const AllocationAction& existing) {
      if (existing.kind != "apply" || existing.payload.at("links").size() != 1 ||
          existing.effectiveDate != date)
        return false;
      const Json& link = existing.payload.at("links").at(0);
      return link.at("sourceKind") == note.kind && link.at("sourceSyncId") == note.syncId &&
             link.at("documentSyncId") == target.syncId &&
             link.at("plan").at("document") == request.allocatedUnits;
    };
    if (std::optional<AllocationAction> existing = actionForKey(tx, options.key, same)) {
      action = std::move(*existing);
      return;
    }
    // A price allowance already reduces its own invoice; a note and a document of another party
    // or currency do not offset each other.
    const std::optional<Json> purpose =
        credit ? tx.getFirstAsync("SELECT credit_note_purpose FROM credit_notes WHERE id = ?",
                                  {note.id})
               : std::nullopt;
    if ((purpose && !purpose->at("credit_note_purpose").is_null()) ||
        note.partyId != target.partyId || note.currency != target.currency ||
        note.baseCurrency != target.baseCurrency)
      throw PaymentError("allocation.ineligible");
    if (date < note.issuedAt.substr(0, 10) || date < target.issuedAt.substr(0, 10))
      throw PaymentError("allocation.invalidDate");
    // Dated before an earlier removal on either side, the note or the document would count as
    // settled twice between the two dates.
    const std::optional<std::string> removed =
        latestRemovalDate(tx, credit ? "credit_note_id" : "debit_note_id", note.id, target);
    if (removed && date < *removed)
      throw PaymentError("allocation.backdated");
    const OpenBalance noteOpen = documentOpenBalance(tx, note);
    const OpenBalance targetOpen = documentOpenBalance(tx, target);
    // Both sides are valued at the document's rate: what the note was worth beyond that is its
    // realised exchange difference.
    const Ratio rate =
        target.currency == target.baseCurrency ? Ratio{1, 1} : decimalRatio(target.exchangeRate);
    AllocationPlanInput input;
    input.sign = target.sign();
    input.baseCurrency = target.baseCurrency;
    input.documentUnits = request.allocatedUnits;
    input.documentOpenUnits = targetOpen.units;
    input.documentOpenBaseUnits = targetOpen.baseUnits;
    input.documentRate = rate;
    input.paymentUnits = request.allocatedUnits;
    input.paymentOpenUnits = noteOpen.units;
    input.paymentOpenBaseUnits = noteOpen.baseUnits;
    input.paymentRate = rate;
    const AllocationPlan plan = planAllocation(input);

    const std::string syncId = newActionSyncId(options.key, services);
    PaymentAllocation allocation;
    if (credit)
      allocation.creditNoteId = note.id;
    else
      allocation.debitNoteId = note.id;
    allocation.noteBasisJson = noteBasis(note).dump();
    allocation.targetKind = target.kind;
    allocation.targetId = target.id;
    allocation.partyId = target.partyId;
    allocation.targetCurrency = target.currency;
    allocation.allocatedTargetUnits = request.allocatedUnits;
    allocation.paymentCurrency = note.currency;
    allocation.allocatedPaymentUnits = request.allocatedUnits;
    allocation.targetBaseUnits = plan.historicalDocumentBase;
    allocation.paymentBaseUnits = plan.historicalPaymentBase;
    allocation.fxGainLossBaseUnits = plan.documentFx + plan.paymentFx;
    allocation.settlementKind = "receivable";
    allocation.currentSettlementBaseUnits = plan.currentDocumentBase;
    allocation.roundingBaseUnits = plan.rounding;
    allocation.actionSyncId = syncId;
    allocation.effectiveDate = date;
    const int64_t allocationId = insertAllocationRow(
        tx, allocation, mpq_class(rate.numerator, rate.denominator).get_d(), services);
    PlannedAllocation planned;
    planned.allocation = *findAllocation(tx, allocationId);
    planned.plan = plan;
    planned.document = target;
    planned.documentRate = rate;
    planned.sourceOpenUnits = noteOpen.units;
    planned.sourceOpenBaseUnits = noteOpen.baseUnits;
    planned.targetOpen = targetOpen;
    Json link =
        applyLink(note.kind, note.syncId, target.baseCurrency, note.currency, rate, planned);
    link["noteBasis"] = noteBasis(note);
    ActionDraft draft{syncId, "apply", date, Json::array(), Json::object(), {}};
    draft.links.push_back(std::move(link));
    draft.members.push_back({"document", target.syncId});
    action = insertAction(tx, {{note.kind, note.syncId}, *note.partyId, target.settlingDirection()},
                          std::move(draft), services);
    postAllocationActionJournal(tx, action.id);
  });
  return action;
}

AllocationAction removeAllocation(TransactionContext& tx, const AllocationRemoval& removal,
                                  const DomainServices& services) {
  requirePermission(services, "treasury.payments", "unallocate");
  AllocationAction action;
  tx.withSavepoint([&](TransactionContext& tx) {
    const std::optional<PaymentAllocation> allocation = findAllocation(tx, removal.allocationId);
    if (!allocation)
      throw PaymentError("allocation.notFound");
    const std::string date = actionDate(removal.date, services);
    const auto same = [&](const AllocationAction& existing) {
      return existing.kind == "remove" && existing.effectiveDate == date &&
             existing.payload.at("removal").at("allocationSyncId") == allocation->syncId &&
             existing.payload.value("reason", "") == removal.reason;
    };
    if (std::optional<AllocationAction> existing = actionForKey(tx, removal.key, same)) {
      action = std::move(*existing);
      return;
    }
    if (allocation->archivedAt)
      throw PaymentError("allocation.alreadyRemoved");
    const bool note = allocation->creditNoteId || allocation->debitNoteId;
    if (allocation->settlementKind == "immediate" || (allocation->paymentId == 0 && !note))
      throw PaymentError("documents.cash_payment_owned");
    if (allocation->settlementAdjustmentKind ||
        (allocation->targetKind != "invoice" && allocation->targetKind != "bill"))
      throw PaymentError("allocation.ownedAdjustment");
    if (characterCount(removal.reason) > kMaximumReasonCharacters)
      throw PaymentError("allocation.reasonTooLong");
    // A note's settlement cannot be undone before it was made.
    if (note && allocation->effectiveDate && date < *allocation->effectiveDate)
      throw PaymentError("allocation.backdated");
    const std::string syncId = newActionSyncId(removal.key, services);
    const auto paymentSide = [&] {
      const Payment payment = requirePayment(tx, allocation->paymentId);
      return paymentSource(payment, adoptPaymentBasis(tx, payment));
    };
    const ActionSource source = note ? noteSource(tx, *allocation) : paymentSide();
    const Json fact = allocationFact(tx, *allocation);
    tx.runAsync(
        "UPDATE payment_allocations SET archived_at = ?1, updated_at = ?1, "
        "removed_by_action_sync_id = ?2 WHERE id = ?3",
        {nowIso(services), syncId, allocation->id});
    ActionDraft draft{syncId, "remove", date, Json::array(), Json::object(), {}};
    draft.extra = {{"removal", {{"allocationSyncId", allocation->syncId}, {"fact", fact}}},
                   {"reason", removal.reason}};
    draft.members.push_back({"document", fact.at("documentSyncId").get<std::string>()});
    action = insertAction(tx, source, std::move(draft), services);
    postAllocationActionJournal(tx, action.id);
  });
  return action;
}

bool isOrdinaryPaymentWithAllocationHistory(TransactionContext& tx, const Payment& payment) {
  // Rules out payments without a party, those tied to a treasury item or a special posting
  // treatment, and those not submitted.
  if (!payment.partyId || payment.treasuryItemId || payment.partyPostingTreatment ||
      payment.docstatus != 1)
    return false;
  // Archived allocations are counted as well, since the question is about history and not about
  // what is open now.
  const std::optional<Json> history = tx.getFirstAsync(
      "SELECT (SELECT COUNT(*) FROM payment_allocations WHERE payment_id = ?1) AS allocations, "
      "(SELECT COUNT(*) FROM payment_allocations WHERE payment_id = ?1 "
      "AND settlement_kind = 'immediate') AS immediate, "
      "(SELECT COUNT(*) FROM payment_allocation_action_members WHERE member_kind = 'payment' "
      "AND member_sync_id = ?2) AS actions",
      {payment.id, payment.syncId});
  // No allocations but two actions gives true; three allocations of which one is immediate gives
  // false, and so does a payment with neither allocations nor actions.
  return integerMember(*history, "immediate") == 0 &&
         (integerMember(*history, "allocations") > 0 || integerMember(*history, "actions") > 0);
}

AllocationAction cancelOrdinaryPayment(TransactionContext& tx, int64_t paymentId,
                                       const std::string& mode, const DomainServices& services) {
  if (mode != "void" && mode != "archive")
    throw PaymentError("paymentEntry.invalid");
  AllocationAction action;
  tx.withSavepoint([&](TransactionContext& tx) {
    const Payment payment = requirePayment(tx, paymentId);
    if (payment.receiptGroupSyncId && payment.receiptGroupSize > 1) {
      const std::optional<Json> present = tx.getFirstAsync(
          "SELECT COUNT(*) AS members FROM payments WHERE receipt_group_sync_id = ?",
          {*payment.receiptGroupSyncId});
      if (integerMember(*present, "members") < payment.receiptGroupSize)
        throw PaymentError("allocation.incompleteReceipt");
    }
    const std::string date = today(services);
    const std::string now = nowIso(services);
    const std::string syncId = createSyncId("paa", *services.clock);
    const Json basis = adoptPaymentBasis(tx, payment);
    ActionDraft draft{syncId, "cancel_payment", date, Json::array(), Json::object(), {}};
    for (const PaymentAllocation& closed : activeAllocationsOfPayment(tx, paymentId))
      draft.members.push_back(
          {"document", syncIdOf(tx, *settlementDocumentTable(closed.targetKind), closed.targetId)});
    Json cancellation = {{"paymentSyncId", payment.syncId}, {"mode", mode}};
    if (payment.partyPostingTreatment)
      cancellation["partyPostingTreatment"] = *payment.partyPostingTreatment;
    draft.extra = {{"cancellation", cancellation}};
    tx.runAsync(
        "UPDATE payment_allocations SET archived_at = ?1, updated_at = ?1, "
        "removed_by_action_sync_id = ?2 WHERE payment_id = ?3 AND archived_at IS NULL",
        {now, syncId, paymentId});
    tx.runAsync(mode == "void"
                    ? "UPDATE payments SET status = 'voided', voided_at = ?1, updated_at = ?1, "
                      "allocation_cancellation_date = ?2, "
                      "allocation_cancellation_action_sync_id = ?3 WHERE id = ?4"
                    : "UPDATE payments SET archived_at = ?1, updated_at = ?1, "
                      "allocation_cancellation_date = ?2, "
                      "allocation_cancellation_action_sync_id = ?3 WHERE id = ?4",
                {now, date, syncId, paymentId});
    action = insertAction(tx, paymentSource(payment, basis), std::move(draft), services);
    postPaymentJournal(tx, paymentId);
  });
  return action;
}

void postAllocationActionJournal(TransactionContext& tx, int64_t actionId) {
  const std::optional<AllocationAction> action = findAction(tx, "id = ?", {actionId});
  // An action that is missing or has another status produces no lines, so calling this again after
  // a status change takes its posting out of the ledger.
  const bool effective = action && (action->status == "local" || action->status == "pending" ||
                                    action->status == "admitted");
  std::vector<PostingLine> lines;
  std::string description = paymentText("journal.paymentAllocation");
  if (effective && action->kind == "apply") {
    for (const Json& link : action->payload.at("links"))
      for (PostingLine& line : linkLines(link, action->direction, action->partyId))
        lines.push_back(std::move(line));
  } else if (effective && action->kind == "remove") {
    // A removal posts the opposite of the stored fact on its own effective date. The posting of
    // the original apply stays as it is.
    lines = reversedLines(
        linkLines(action->payload.at("removal").at("fact"), action->direction, action->partyId));
    description =
        paymentText("journal.removeAllocation") + ": " + action->payload.value("reason", "");
  }
  // Covers an action that is no longer effective and kinds without lines here. An earlier posting
  // is taken away, not left standing.
  if (lines.empty()) {
    removePostingIfAny(tx, "payment_allocation_action", actionId, "allocation");
    return;
  }
  replacePosting(tx,
                 postingSourceOf("payment_allocation_action", actionId, "allocation",
                                 action->effectiveDate, description),
                 std::move(lines));
}

void postPaymentCancellationJournal(TransactionContext& tx, const Payment& payment) {
  // Both fields are needed: the action to find the closed allocations and the date to post on. If
  // either is missing the payment is not cancelled this way, and a reversal posted earlier is
  // removed.
  if (!payment.allocationCancellationActionSyncId || !payment.allocationCancellationDate) {
    removePostingIfAny(tx, "payment", payment.id, "allocation");
    return;
  }
  const bool inflow = payment.direction == "inflow";
  const MoneyAccount account = requireMoneyAccount(tx, payment.moneyAccountId);
  // The first two lines undo the payment itself: for an inflow the money account is credited and
  // the party's payment account debited, at the amounts the payment was booked with.
  PostingLine money = exactUnitsLine(moneyPostingRole(account.kind), inflow ? "credit" : "debit",
                                     payment.amountUnits, payment.currency, payment.baseAmountUnits,
                                     payment.baseCurrency);
  money.moneyAccountId = account.id;
  PostingLine party = exactUnitsLine(
      partyPaymentAccount(payment.direction, false), inflow ? "debit" : "credit",
      payment.amountUnits, payment.currency, payment.baseAmountUnits, payment.baseCurrency);
  party.partyId = payment.partyId;
  std::vector<PostingLine> lines = {std::move(money), std::move(party)};
  // Then each allocation the cancellation closed is reversed. For an inflow of 100 fully applied
  // to an invoice, the payment account gets a debit of 100 above and a credit of 100 here and ends
  // level, while the invoice is open again for 100.
  for (const PaymentAllocation& closed :
       allocationsClosedBy(tx, *payment.allocationCancellationActionSyncId))
    for (PostingLine& line :
         reversedLines(linkLines(allocationFact(tx, closed), payment.direction, closed.partyId)))
      lines.push_back(std::move(line));
  replacePosting(
      tx,
      postingSourceOf("payment", payment.id, "allocation", *payment.allocationCancellationDate,
                      paymentText("journal.cancelPayment") + " " + std::to_string(payment.id)),
      std::move(lines));
}

std::vector<AllocationAction> listAllocationActions(TransactionContext& tx,
                                                    std::optional<int64_t> partyId, int64_t page) {
  // Without a party the parameter is null, which makes the condition true for each row and lists
  // the actions of all parties.
  const Json party = partyId ? Json(*partyId) : Json();
  std::vector<AllocationAction> actions;
  // Pages count from 0 and hold up to 50 rows, so page 2 skips the first 100. Ordering by id keeps
  // rows in place between calls as new actions are added at the end.
  for (const Json& row : tx.getAllAsync(std::string("SELECT ") + kActionColumns +
                                            " FROM payment_allocation_actions "
                                            "WHERE ?1 IS NULL OR party_id = ?1 "
                                            "ORDER BY id LIMIT 50 OFFSET ?2",
                                        {party, page * 50}))
    actions.push_back(actionFromRow(row));
  return actions;
}

}  // namespace kestrova::app
