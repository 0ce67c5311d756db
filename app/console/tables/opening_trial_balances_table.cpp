// opening-trial-balances.*: the one-time approval of the opening position (list and get of its
// one row, schedules, create = approve). opening-balances.*: the opening documents (list, get, a
// draft created, edited and posted at its revision, the amendment of a cancelled one), the
// opening of a money account, the correction and cancellation of a posted opening, and the
// adoption of an opening journal kept before opening documents.
#include "app/console/console_error.h"
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/money/money.h"
#include "app/domain/openings/opening_trial_balance.h"
#include "app/domain/openings/party_opening_balance.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

// The core has no identity of its own installation yet; approvals from the console name the
// console as their approver (the audit record keeps who ran it).
constexpr const char* kOpeningApprover = "console";

[[noreturn]] void badOpeningLines() {
  throw ConsoleError(kInvalidArgumentCode,
                     "Argument lines must be records with a text accountSyncId or an integer "
                     "accountId, and an integer debitMinor (negative for a credit) or integer "
                     "debitMinor and creditMinor");
}

int64_t lineInteger(const Json& row, const char* name, bool required) {
  const auto found = row.find(name);
  if (found == row.end() || found->is_null()) {
    if (required)
      badOpeningLines();
    return 0;
  }
  if (!found->is_number_integer())
    badOpeningLines();
  return found->get<int64_t>();
}

// A line names its account by sync id, or (on the screens) by id; its amount is the signed
// debit, or a debit and a credit column.
std::vector<OpeningTrialLine> readOpeningLines(TransactionContext& tx, const Json& rows) {
  std::vector<OpeningTrialLine> lines;
  for (const Json& row : rows) {
    if (!row.is_object())
      badOpeningLines();
    std::string account;
    if (row.contains("accountSyncId") && row.at("accountSyncId").is_string()) {
      account = row.at("accountSyncId").get<std::string>();
    } else {
      const auto found = tx.getFirstAsync("SELECT sync_id FROM accounts WHERE id = ?",
                                          {lineInteger(row, "accountId", true)});
      if (!found)
        badOpeningLines();
      account = found->at("sync_id").get<std::string>();
    }
    const bool columns = row.contains("creditMinor") && !row.at("creditMinor").is_null();
    const int64_t debit = lineInteger(row, "debitMinor", !columns);
    lines.push_back({account, debit - lineInteger(row, "creditMinor", false)});
  }
  return lines;
}

std::vector<ArgumentDefinition> approvalArguments() {
  return {field("syncId", FieldKind::Text),
          required(field("effectiveOn", FieldKind::Date)),
          required(field("reason", FieldKind::Text)),
          required(field("evidenceRef", FieldKind::Text)),
          required(field("reviewed", FieldKind::Boolean)),
          required(field("lines", FieldKind::Records))};
}

Json approveFrom(const Arguments& args, const OperationCall& call) {
  OpeningTrialBalanceInput input;
  input.syncId = args.optionalText("syncId");
  input.effectiveOn = args.text("effectiveOn");
  input.reason = args.text("reason");
  input.evidenceRef = args.text("evidenceRef");
  input.reviewed = args.boolean("reviewed", false);
  input.approvedBy = kOpeningApprover;
  input.lines = readOpeningLines(call.transaction, args.value("lines"));
  return approveOpeningTrialBalance(call.transaction, call.services, input);
}

// The approved row with its lines as the record screen shows them.
Json openingTrialRow(TransactionContext& tx) {
  const auto row = tx.getFirstAsync("SELECT * FROM opening_trial_balances");
  if (!row)
    return Json();
  Json result = *row;
  Json lines = Json::array();
  for (const Json& line : Json::parse(row->at("lines_json").get<std::string>())) {
    const auto account =
        tx.getFirstAsync("SELECT id FROM accounts WHERE sync_id = ?", {line.at("accountSyncId")});
    const int64_t debit = line.at("debitMinor").get<int64_t>();
    lines.push_back({{"accountSyncId", line.at("accountSyncId")},
                     {"accountId", account ? account->at("id") : Json()},
                     {"debitMinor", debit > 0 ? Json(debit) : Json()},
                     {"creditMinor", debit < 0 ? Json(-debit) : Json()}});
  }
  result["lines"] = std::move(lines);
  return result;
}

}  // namespace

ModuleTable openingTrialBalancesTable() {
  const std::string key = "opening-trial-balances";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      internal(readOnly(fromRow(field("syncId", FieldKind::Text), "sync_id"))),
      required(fromRow(field("effectiveOn", FieldKind::Date), "effective_on")),
      required(field("reason", FieldKind::Text)),
      required(fromRow(field("evidenceRef", FieldKind::Text), "evidence_ref")),
      recordOnly(internal(field("currency", FieldKind::Currency))),
      required(lines(field("lines", FieldKind::Records),
                     {required(reference("accountId", "chart-of-accounts")),
                      moneyMinor(field("debitMinor", FieldKind::Integer)),
                      moneyMinor(field("creditMinor", FieldKind::Integer))})),
      withDefault(field("reviewed", FieldKind::Boolean), false),
      readOnly(fromRow(instant(field("approvedAt", FieldKind::Text)), "approved_at"))};
  table.resource.listColumns = {"effectiveOn", "reason", "approvedAt"};
  table.resource.nameField = "effectiveOn";
  table.resource.actions = {"schedules", "approve"};
  table.operations = {
      // At most one row: the list holds it when it exists.
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            const Json row = openingTrialRow(call.transaction);
                            return row.is_null() ? Json::array() : Json::array({row});
                          }},
      OperationDefinition{key + ".get",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {reference("id", key)},
                          [](const Arguments&, const OperationCall& call) {
                            return openingTrialRow(call.transaction);
                          }},
      OperationDefinition{key + ".schedules",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {required(field("effectiveOn", FieldKind::Date)),
                           required(field("currency", FieldKind::Currency))},
                          [](const Arguments& args, const OperationCall& call) {
                            return readOpeningSchedules(call.transaction, args.text("effectiveOn"),
                                                        args.text("currency"));
                          }},
      // Approving the opening position creates its one row; the screens' form makes it.
      OperationDefinition{key + ".create", manifestPermission(key, "approve"), OperationKind::Write,
                          approvalArguments(), approveFrom},
      OperationDefinition{key + ".approve", manifestPermission(key, "approve"),
                          OperationKind::Write, approvalArguments(), approveFrom},
  };
  return table;
}

namespace {

constexpr const char* kOpeningBalances = "opening-balances";
constexpr const char* kOpeningRowColumns =
    "SELECT id, sync_id, target, party_id, money_account_id, target_name, effective_on, currency, "
    "base_currency, amount_minor, base_amount_minor, reason, status, revision, legacy, "
    "corrects_id, amended_from_id, cancellation_reason, posted_at FROM opening_balances";

// An opening document as the screens show and edit it: amounts as decimal text at their currency.
Json openingRow(const Json& row) {
  const std::string currency = textMember(row, "currency");
  const std::string base = textMember(row, "base_currency");
  Json result = row;
  result["syncId"] = row.at("sync_id");
  result["partyId"] = row.at("party_id");
  result["moneyAccountId"] = row.at("money_account_id");
  result["targetName"] = row.at("target_name");
  result["effectiveOn"] = row.at("effective_on");
  result["amount"] =
      moneyToDecimalString(moneyFromUnits(integerMember(row, "amount_minor"), currency));
  result["baseCurrency"] = base;
  result["baseAmount"] =
      moneyToDecimalString(moneyFromUnits(integerMember(row, "base_amount_minor"), base));
  result["expectedRevision"] = row.at("revision");
  result["amendedFromId"] = row.at("amended_from_id");
  result["correctsId"] = row.at("corrects_id");
  return result;
}

Json findOpeningRow(TransactionContext& tx, int64_t id) {
  const auto row = tx.getFirstAsync(std::string(kOpeningRowColumns) + " WHERE id = ?", {id});
  if (!row)
    throw ConsoleError(kInvalidArgumentCode, "No opening balance has id " + std::to_string(id));
  return openingRow(*row);
}

// The target of a draft: the party or money account picked, or the target id as given.
int64_t draftTargetId(const Arguments& args) {
  for (const char* name : {"targetId", "partyId", "moneyAccountId"})
    if (args.has(name))
      return args.integer(name);
  throw ConsoleError(kInvalidArgumentCode, "Argument partyId or moneyAccountId is required");
}

std::vector<ArgumentDefinition> draftArguments() {
  return {required(choice("target", {"customer", "vendor", "money_account"})),
          reference("partyId", "customers"),
          reference("moneyAccountId", "money-accounts"),
          internal(field("targetId", FieldKind::Integer)),
          field("effectiveOn", FieldKind::Date),
          required(field("currency", FieldKind::Currency)),
          required(field("amount", FieldKind::Text)),
          field("rate", FieldKind::Text),
          field("reason", FieldKind::Text)};
}

OpeningDraftInput draftInput(const Arguments& args) {
  OpeningDraftInput input;
  if (args.has("id"))
    input.id = args.integer("id");
  if (args.has("expectedRevision"))
    input.expectedRevision = args.integer("expectedRevision");
  input.target = args.text("target");
  input.targetId = draftTargetId(args);
  input.effectiveOn = args.optionalText("effectiveOn");
  input.amount = {args.text("currency"), args.text("amount"), args.optionalText("rate")};
  input.reason = args.optionalText("reason");
  if (args.has("amendedFromId"))
    input.amendedFromId = args.integer("amendedFromId");
  return input;
}

}  // namespace

ModuleTable openingBalancesTable() {
  const std::string key = kOpeningBalances;
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      internal(readOnly(field("syncId", FieldKind::Text))),
      required(choice("target", {"customer", "vendor", "money_account"})),
      readOnly(field("targetName", FieldKind::Text)),
      required(field("effectiveOn", FieldKind::Date)),
      required(field("currency", FieldKind::Currency)),
      required(money(field("amount", FieldKind::Text), "currency")),
      readOnly(money(field("baseAmount", FieldKind::Text), "baseCurrency")),
      internal(readOnly(field("baseCurrency", FieldKind::Currency))),
      field("reason", FieldKind::Text),
      readOnly(status(field("status", FieldKind::Text), {"draft", "posted", "cancelled"})),
      internal(readOnly(field("expectedRevision", FieldKind::Integer))),
      readOnly(field("revision", FieldKind::Integer))};
  table.resource.listColumns = {"targetName", "target", "effectiveOn",
                                "currency",   "amount", "status"};
  table.resource.nameField = "targetName";
  table.resource.actions = {"add-money-account", "save-draft",      "post",
                            "correct",           "cancel",          "amend",
                            "adopt-legacy",      "legacy-journals", "preview-legacy"};
  table.resource.actionPresentation = {{"post", true, true},
                                       {"correct", true, false},
                                       {"cancel", true, true},
                                       {"amend", true, false}};
  std::vector<ArgumentDefinition> update = draftArguments();
  update.insert(update.begin(), internal(field("expectedRevision", FieldKind::Integer)));
  update.insert(update.begin(), required(reference("id", key)));
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            Json rows = Json::array();
                            for (const Json& row : call.transaction.getAllAsync(
                                     std::string(kOpeningRowColumns) + " ORDER BY id"))
                              rows.push_back(openingRow(row));
                            return rows;
                          }},
      OperationDefinition{key + ".get",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {required(reference("id", key))},
                          [](const Arguments& args, const OperationCall& call) {
                            return findOpeningRow(call.transaction, args.integer("id"));
                          }},
      // A new opening is saved as a draft; posting it is its own step.
      OperationDefinition{key + ".create", manifestPermission(key, "create"), OperationKind::Write,
                          draftArguments(),
                          [](const Arguments& args, const OperationCall& call) {
                            return saveOpeningBalanceDraft(call.transaction, call.services,
                                                           draftInput(args));
                          }},
      OperationDefinition{
          key + ".update", manifestPermission(key, "update"), OperationKind::Write, update,
          [](const Arguments& args, const OperationCall& call) {
            return saveOpeningBalanceDraft(call.transaction, call.services, draftInput(args));
          }},
      OperationDefinition{
          key + ".amend",
          manifestPermission(key, "create"),
          OperationKind::Write,
          {required(reference("id", key)), field("effectiveOn", FieldKind::Date),
           required(field("currency", FieldKind::Currency)),
           required(field("amount", FieldKind::Text)), field("rate", FieldKind::Text),
           required(field("reason", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            const Json cancelled = findOpeningRow(call.transaction, args.integer("id"));
            OpeningDraftInput input;
            input.target = textMember(cancelled, "target");
            input.targetId = integerMember(
                cancelled, input.target == "money_account" ? "money_account_id" : "party_id");
            input.effectiveOn = args.optionalText("effectiveOn");
            input.amount = {args.text("currency"), args.text("amount"), args.optionalText("rate")};
            input.reason = args.optionalText("reason");
            input.amendedFromId = args.integer("id");
            return saveOpeningBalanceDraft(call.transaction, call.services, input);
          }},
      OperationDefinition{
          key + ".add-money-account",
          manifestPermission(key, "create"),
          OperationKind::Write,
          {required(reference("moneyAccountId", "money-accounts")),
           required(field("currency", FieldKind::Currency)),
           required(field("amount", FieldKind::Text)), field("rate", FieldKind::Text),
           field("effectiveOn", FieldKind::Date), field("reason", FieldKind::Text)},
          [](const Arguments& args, const OperationCall& call) {
            return postMoneyAccountOpeningBalance(
                call.transaction, call.services, args.integer("moneyAccountId"),
                {args.text("currency"), args.text("amount"), args.optionalText("rate")},
                args.optionalText("effectiveOn"), args.optionalText("reason"));
          }},
      OperationDefinition{
          key + ".save-draft", manifestPermission(key, "create"), OperationKind::Write,
          [] {
            std::vector<ArgumentDefinition> arguments = draftArguments();
            arguments.push_back(field("id", FieldKind::Integer));
            arguments.push_back(field("expectedRevision", FieldKind::Integer));
            arguments.push_back(field("amendedFromId", FieldKind::Integer));
            return arguments;
          }(),
          [](const Arguments& args, const OperationCall& call) {
            return saveOpeningBalanceDraft(call.transaction, call.services, draftInput(args));
          }},
      OperationDefinition{
          key + ".post",
          manifestPermission(key, "submit"),
          OperationKind::Write,
          {required(reference("id", key)), required(field("expectedRevision", FieldKind::Integer))},
          [](const Arguments& args, const OperationCall& call) {
            return postOpeningBalanceDraft(call.transaction, call.services, args.integer("id"),
                                           args.integer("expectedRevision"));
          }},
      OperationDefinition{
          key + ".correct",
          manifestPermission(key, "submit"),
          OperationKind::Write,
          {required(field("id", FieldKind::Integer)),
           required(field("effectiveOn", FieldKind::Date)),
           required(field("currency", FieldKind::Currency)),
           required(field("amount", FieldKind::Text)), field("rate", FieldKind::Text),
           required(field("reason", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return correctOpeningBalance(
                call.transaction, call.services, args.integer("id"),
                {args.text("effectiveOn"),
                 {args.text("currency"), args.text("amount"), args.optionalText("rate")},
                 args.text("reason")});
          }},
      OperationDefinition{
          key + ".cancel",
          manifestPermission(key, "cancel"),
          OperationKind::Write,
          {required(field("id", FieldKind::Integer)), required(field("reason", FieldKind::Text))},
          [](const Arguments& args, const OperationCall& call) {
            return cancelOpeningBalance(call.transaction, call.services, args.integer("id"),
                                        args.text("reason"));
          }},
      // The journals of the older books a legacy opening is adopted from, and what adopting one
      // would record; the adoption screen lists the first and shows the second before it asks.
      OperationDefinition{key + ".legacy-journals",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            return listLegacyOpeningJournals(call.transaction);
                          }},
      OperationDefinition{key + ".preview-legacy",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {required(field("journalEntryId", FieldKind::Integer))},
                          [](const Arguments& args, const OperationCall& call) {
                            return previewLegacyOpening(call.transaction,
                                                        args.integer("journalEntryId"));
                          }},
      OperationDefinition{key + ".adopt-legacy",
                          manifestPermission(key, "submit"),
                          OperationKind::Write,
                          {required(field("journalEntryId", FieldKind::Integer))},
                          [](const Arguments& args, const OperationCall& call) {
                            return adoptLegacyOpening(call.transaction, call.services,
                                                      args.integer("journalEntryId"));
                          }},
  };
  return table;
}

}  // namespace kestrova::app
