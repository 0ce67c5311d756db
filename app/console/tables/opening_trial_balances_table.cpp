// opening-trial-balances.*: the one-time approval of the opening position (get, schedules,
// approve). opening-balances.*: the openings (list), the opening of a money account, and the
// correction and cancellation of a posted opening, and the adoption of an opening journal kept
// before opening documents.
#include "app/console/console_error.h"
#include "app/console/tables/catalog_console.h"
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/openings/opening_trial_balance.h"
#include "app/domain/openings/party_opening_balance.h"

namespace kestrova::app {
namespace {

// The core has no identity of its own installation yet; approvals from the console name the
// console as their approver (the audit record keeps who ran it).
constexpr const char* kOpeningApprover = "console";

std::vector<OpeningTrialLine> readOpeningLines(const Json& rows) {
  std::vector<OpeningTrialLine> lines;
  for (const Json& row : rows) {
    if (!row.is_object() || !row.contains("accountSyncId") ||
        !row.at("accountSyncId").is_string() || !row.contains("debitMinor") ||
        !row.at("debitMinor").is_number_integer())
      throw ConsoleError(kInvalidArgumentCode,
                         "Argument lines must be records with a text accountSyncId and an integer "
                         "debitMinor");
    lines.push_back(
        {row.at("accountSyncId").get<std::string>(), row.at("debitMinor").get<int64_t>()});
  }
  return lines;
}

}  // namespace

ModuleTable openingTrialBalancesTable() {
  const std::string key = "opening-trial-balances";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {internal(readOnly(field("syncId", FieldKind::Text))),
                           required(field("effectiveOn", FieldKind::Date)),
                           required(field("reason", FieldKind::Text)),
                           required(field("evidenceRef", FieldKind::Text)),
                           required(field("lines", FieldKind::Records)),
                           readOnly(instant(field("approvedAt", FieldKind::Text)))};
  table.resource.listColumns = {"effectiveOn", "reason", "approvedAt"};
  table.resource.actions = {"schedules", "approve"};
  table.operations = {
      OperationDefinition{key + ".get",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            const auto row = call.transaction.getFirstAsync(
                                "SELECT * FROM opening_trial_balances");
                            return row ? *row : Json();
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
      OperationDefinition{
          key + ".approve",
          manifestPermission(key, "approve"),
          OperationKind::Write,
          {field("syncId", FieldKind::Text), required(field("effectiveOn", FieldKind::Date)),
           required(field("reason", FieldKind::Text)),
           required(field("evidenceRef", FieldKind::Text)),
           required(field("reviewed", FieldKind::Boolean)),
           required(field("lines", FieldKind::Records))},
          [](const Arguments& args, const OperationCall& call) {
            OpeningTrialBalanceInput input;
            input.syncId = args.optionalText("syncId");
            input.effectiveOn = args.text("effectiveOn");
            input.reason = args.text("reason");
            input.evidenceRef = args.text("evidenceRef");
            input.reviewed = args.boolean("reviewed", false);
            input.approvedBy = kOpeningApprover;
            input.lines = readOpeningLines(args.value("lines"));
            return approveOpeningTrialBalance(call.transaction, call.services, input);
          }},
  };
  return table;
}

ModuleTable openingBalancesTable() {
  const std::string key = "opening-balances";
  ModuleTable table;
  table.resource.key = key;
  table.resource.module = "accounting";
  table.resource.fields = {
      internal(readOnly(field("syncId", FieldKind::Text))),
      readOnly(choice("target", {"customer", "vendor", "money_account"})),
      required(field("effectiveOn", FieldKind::Date)),
      required(field("currency", FieldKind::Currency)),
      required(money(field("amount", FieldKind::Text), "currency")),
      readOnly(status(field("status", FieldKind::Text), {"draft", "posted", "cancelled"}))};
  table.resource.listColumns = {"target", "effectiveOn", "currency", "amount", "status"};
  table.resource.actions = {"add-money-account", "correct", "cancel"};
  table.operations = {
      OperationDefinition{key + ".list",
                          manifestPermission(key, "view"),
                          OperationKind::Read,
                          {},
                          [](const Arguments&, const OperationCall& call) {
                            Json rows = Json::array();
                            for (const Json& row : call.transaction.getAllAsync(
                                     "SELECT id, sync_id, target, party_id, money_account_id, "
                                     "target_name, effective_on, currency, amount_minor, "
                                     "base_amount_minor, status FROM opening_balances ORDER BY id"))
                              rows.push_back(row);
                            return rows;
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
