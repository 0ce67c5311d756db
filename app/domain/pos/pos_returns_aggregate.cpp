#include "app/domain/pos/pos_returns_aggregate.h"

#include <regex>
#include <set>
#include <string>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/pos/pos_checkout.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_numbering.h"
#include "base/canonical_json.h"
#include "base/js_number.h"

namespace kestrova::app {
namespace {

// Every check of the return goes through here: one failure refuses the whole return.
void holds(bool fact) {
  if (!fact)
    throw PosRuntimeError("invalid_sale_aggregate");
}

const Json& part(const Json& object, const char* name) {
  holds(object.is_object() && object.contains(name));
  return object[name];
}

int64_t whole(const Json& object, const char* name) {
  const Json& value = part(object, name);
  holds(value.is_number_integer());
  return value.get<int64_t>();
}

std::string textPart(const Json& object, const char* name) {
  const Json& value = part(object, name);
  holds(value.is_string());
  return value.get<std::string>();
}

const Json& listPart(const Json& object, const char* name, size_t size) {
  const Json& value = part(object, name);
  holds(value.is_array() && value.size() == size);
  return value;
}

bool sameJson(const Json& left, const Json& right) {
  return canonicalJson(left) == canonicalJson(right);
}

std::string rateDecimal(const Json& rate) {
  holds(rate.is_number() || rate.is_string());
  return rate.is_string() ? rate.get<std::string>() : formatJsNumber(rate.get<double>());
}

bool sameQuantity(const Json& left, const Json& right) {
  return left.is_number() && right.is_number() &&
         formatJsNumber(left.get<double>()) == formatJsNumber(right.get<double>());
}

// native × rate at the base currency's precision, exactly.
int64_t inBase(int64_t units, const std::string& from, const std::string& to, const Json& rate) {
  if (from == to)
    return units;
  return convertMoneyAmount({moneyFromUnits(units, from), to, rateDecimal(rate)}).units;
}

void requireReturnIdentities(const Json& aggregate) {
  std::set<std::string> seen;
  for (const std::string& identity :
       {textPart(aggregate, "return_sync_id"), textPart(aggregate, "operation_key"),
        textPart(aggregate, "installation_id"), textPart(aggregate, "session_sync_id"),
        textPart(part(aggregate, "receipt"), "sync_id")})
    holds(!identity.empty() && identity.size() <= 200 && seen.insert(identity).second);
  holds(!textPart(aggregate, "sale_sync_id").empty());
  const Json& cashier = part(aggregate, "cashier_user_id");
  holds(cashier.is_null() || (cashier.is_string() && !cashier.get<std::string>().empty() &&
                              cashier.get<std::string>().size() <= 200));
  static const std::regex instant(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  holds(std::regex_match(textPart(aggregate, "completed_at"), instant));
}

void requireReturnIntent(const Json& aggregate, const Json& intent) {
  holds(intent.is_object() && whole(aggregate, "schema_version") == 1);
  holds(textPart(aggregate, "content_digest") == checkoutContentDigest(intent));
  holds(part(intent, "installationId") == aggregate["installation_id"]);
  holds(part(intent, "cashierUserId") == aggregate["cashier_user_id"]);
  holds(part(intent, "sessionSyncId") == aggregate["session_sync_id"]);
  holds(part(intent, "saleSyncId") == aggregate["sale_sync_id"]);
}

// What a planned refund settles of the credit note, in the sale currency.
int64_t refundTarget(const Json& refund) {
  return refund.contains("targetMinor") ? whole(refund, "targetMinor")
                                        : whole(refund, "refundMinor");
}

// The plan adds up: lines to its totals, refunds to its total.
void requirePlan(const Json& plan) {
  int64_t net = 0;
  int64_t gross = 0;
  holds(part(plan, "lines").is_array() && !plan["lines"].empty());
  for (const Json& line : plan["lines"]) {
    holds(whole(line, "netMinor") >= 0 && whole(line, "grossMinor") >= 0);
    net += line["netMinor"].get<int64_t>();
    gross += line["grossMinor"].get<int64_t>();
  }
  holds(net > 0 && whole(plan, "totalMinor") == net && whole(plan, "grossMinor") == gross);
  int64_t refunded = 0;
  holds(part(plan, "refunds").is_array());
  // A refund is in its tender's currency; what it settles of the note is in the sale currency
  // (the same amount when the two currencies are one).
  for (const Json& refund : plan["refunds"]) {
    holds(whole(refund, "refundMinor") > 0 && refundTarget(refund) > 0);
    refunded += refundTarget(refund);
  }
  holds(refunded == net);
}

void requireCreditNote(const Json& aggregate, const Json& intent) {
  const Json& plan = intent["plan"];
  const Json& sale = part(aggregate, "sale");
  const Json& note = part(aggregate, "credit_note");
  const Json& numbering = part(aggregate, "numbering");
  const PosNumbering number{textPart(numbering, "series"), whole(numbering, "sequence")};
  holds(validPosDocumentReference("return", number, textPart(note, "credit_note_number")));
  holds(whole(note, "id") == whole(aggregate, "credit_note_id"));
  const std::string currency = textPart(sale, "currency");
  const std::string base = textPart(sale, "base_currency");
  holds(textPart(note, "currency") == currency && textPart(note, "base_currency") == base);
  holds(rateDecimal(part(note, "exchange_rate")) == rateDecimal(part(sale, "exchange_rate")));
  holds(part(note, "customer_id") == part(sale, "customer_id"));
  holds(part(note, "location_id") == part(sale, "location_id"));
  holds(part(note, "payment_type") == part(sale, "payment_type"));
  holds(part(note, "source_invoice_id") == part(sale, "invoice_id"));
  holds(textPart(note, "issued_at") == textPart(intent, "rateDate"));
  holds(whole(note, "docstatus") == 1 && part(note, "archived_at").is_null());
  const int64_t total = plan["totalMinor"];
  const int64_t gross = plan["grossMinor"];
  holds(whole(note, "total_amount_minor") == total && whole(note, "subtotal_minor") == gross);
  holds(whole(note, "discount_amount_minor") == gross - total);
  holds(whole(note, "tax_amount_minor") == 0);
  // The note's base total is the plan's share of the sale's base total (not its total at the
  // rate, which could drift a cent from the sale's); its discount and tax are at the rate.
  for (const char* amount : {"discount_amount", "tax_amount"}) {
    const std::string native = std::string(amount) + "_minor";
    const std::string based = std::string(amount) + "_base_minor";
    holds(whole(note, based.c_str()) ==
          inBase(whole(note, native.c_str()), currency, base, note["exchange_rate"]));
  }
  holds(whole(note, "total_amount_base_minor") == whole(plan, "baseTotalMinor"));
  holds(whole(note, "subtotal_base_minor") ==
        whole(note, "total_amount_base_minor") + whole(note, "discount_amount_base_minor"));
  const Json& itemIds = part(sale, "item_ids");
  const Json& items = listPart(note, "items", plan["lines"].size());
  for (size_t index = 0; index < items.size(); ++index) {
    const Json& line = plan["lines"][index];
    const Json& item = items[index];
    const size_t ordinal = whole(line, "ordinal");
    holds(itemIds.is_array() && ordinal < itemIds.size());
    holds(part(item, "source_invoice_item_id") == itemIds[ordinal]);
    holds(part(item, "product_sync_id") == part(line, "productSyncId"));
    holds(sameQuantity(part(item, "quantity"), part(line, "quantity")));
    holds(whole(item, "line_total_minor") == whole(line, "grossMinor"));
  }
}

// The return's own rows: its lines and tender refunds are the plan's.
void requireReturnRows(const Json& aggregate, const Json& plan) {
  const Json& lines = listPart(aggregate, "lines", plan["lines"].size());
  for (size_t index = 0; index < lines.size(); ++index) {
    const Json& line = plan["lines"][index];
    holds(part(lines[index], "line_id") == line["lineId"]);
    holds(whole(lines[index], "ordinal") == line["ordinal"].get<int64_t>());
    holds(sameQuantity(part(lines[index], "quantity"), line["quantity"]));
    holds(whole(lines[index], "net_minor") == line["netMinor"].get<int64_t>());
  }
  const Json& refunds = listPart(aggregate, "refunds", plan["refunds"].size());
  for (size_t index = 0; index < refunds.size(); ++index) {
    const Json& refund = plan["refunds"][index];
    holds(whole(refunds[index], "tender_ordinal") == refund["ordinal"].get<int64_t>());
    holds(part(refunds[index], "currency") == refund["currency"]);
    holds(part(refunds[index], "money_account_sync_id") == refund["moneyAccountSyncId"]);
    holds(whole(refunds[index], "refunded_minor") == refund["refundMinor"].get<int64_t>());
  }
}

void requireRefundPayments(const Json& aggregate, const Json& plan) {
  const Json& note = aggregate["credit_note"];
  const std::string base = aggregate["sale"]["base_currency"];
  const size_t count = plan["refunds"].size();
  const Json& payments = listPart(aggregate, "payments", count);
  const Json& allocations = listPart(aggregate, "allocations", count);
  holds(listPart(aggregate, "payment_ids", count).is_array());
  int64_t targetBase = 0;
  for (size_t index = 0; index < count; ++index) {
    const Json& refund = plan["refunds"][index];
    const Json& payment = payments[index];
    const Json& allocation = allocations[index];
    const int64_t amount = refund["refundMinor"];
    holds(part(payment, "id") == aggregate["payment_ids"][index]);
    holds(textPart(payment, "status") == "posted" && textPart(payment, "direction") == "outflow");
    holds(part(payment, "archived_at").is_null() && part(payment, "voided_at").is_null());
    holds(part(payment, "money_account_sync_id") == refund["moneyAccountSyncId"]);
    holds(part(payment, "reference_kind") == "credit_note" &&
          part(payment, "reference_id") == note["id"]);
    holds(part(payment, "currency") == refund["currency"] &&
          whole(payment, "amount_minor") == amount);
    if (refund["currency"] == base)
      holds(whole(payment, "base_amount_minor") == amount);
    holds(part(allocation, "payment_id") == payment["id"]);
    holds(textPart(allocation, "target_kind") == "credit_note" &&
          part(allocation, "target_id") == note["id"]);
    holds(part(allocation, "archived_at").is_null());
    holds(whole(allocation, "allocated_payment_amount_minor") == amount);
    holds(whole(allocation, "allocated_target_amount_minor") == refundTarget(refund));
    // The note's base value is shared over the refunds; what the payment's own base differs by
    // is exchange difference and rounding, a loss (negative) when the refund cost more in base
    // than the part of the note it settles.
    holds(whole(allocation, "payment_base_amount_minor") == whole(payment, "base_amount_minor"));
    holds(whole(allocation, "fx_gain_loss_base_amount_minor") +
              whole(allocation, "rounding_base_amount_minor") ==
          whole(allocation, "target_base_amount_minor") - whole(payment, "base_amount_minor"));
    targetBase += whole(allocation, "target_base_amount_minor");
  }
  holds(targetBase == whole(note, "total_amount_base_minor"));
}

void requireReturnReceipt(const Json& aggregate, const Json& intent) {
  const Json& snapshot = part(part(aggregate, "receipt"), "snapshot");
  holds(sameJson(part(snapshot, "plan"), intent["plan"]));
  holds(part(snapshot, "completedAt") == aggregate["completed_at"]);
  holds(part(snapshot, "saleSyncId") == aggregate["sale_sync_id"]);
  holds(part(snapshot, "reference") == aggregate["credit_note"]["credit_note_number"]);
  holds(part(part(snapshot, "creditNote"), "id") == aggregate["credit_note"]["id"]);
}

}  // namespace

Json readPosReturnRecords(TransactionContext& tx, int64_t saleInvoiceId, int64_t returnId,
                          int64_t creditNoteId, const std::vector<int64_t>& paymentIds) {
  const auto invoice = tx.getFirstAsync(
      "SELECT id AS invoice_id, currency, base_currency, exchange_rate, customer_id, location_id, "
      "payment_type FROM invoices WHERE id = ?",
      {saleInvoiceId});
  const auto note = tx.getFirstAsync(
      "SELECT id, credit_note_number, customer_id, location_id, currency, base_currency, "
      "exchange_rate, payment_type, subtotal_minor, discount_amount_minor, tax_amount_minor, "
      "total_amount_minor, subtotal_base_minor, discount_amount_base_minor, "
      "tax_amount_base_minor, total_amount_base_minor, issued_at, docstatus, archived_at, "
      "source_invoice_id FROM credit_notes WHERE id = ?",
      {creditNoteId});
  if (!invoice || !note)
    throw PosRuntimeError("invalid_sale_aggregate");
  Json sale = *invoice;
  sale["item_ids"] = Json::array();
  for (const Json& item : tx.getAllAsync(
           "SELECT id FROM invoice_items WHERE invoice_id = ? ORDER BY id", {saleInvoiceId}))
    sale["item_ids"].push_back(item["id"]);
  Json creditNote = *note;
  creditNote["items"] = tx.getAllAsync(
      "SELECT product.sync_id AS product_sync_id, item.quantity, item.unit_price_minor, "
      "item.line_total_minor, item.source_invoice_item_id FROM credit_note_items AS item LEFT "
      "JOIN products AS product ON product.id = item.product_id WHERE item.credit_note_id = ? "
      "ORDER BY item.id",
      {creditNoteId});
  Json payments = Json::array();
  Json allocations = Json::array();
  for (const int64_t paymentId : paymentIds) {
    const auto payment = tx.getFirstAsync(
        "SELECT payment.id, payment.status, payment.direction, payment.archived_at, "
        "payment.voided_at, payment.reference_kind, payment.reference_id, payment.currency, "
        "payment.amount_minor, payment.base_amount_minor, account.sync_id AS "
        "money_account_sync_id FROM payments AS payment LEFT JOIN money_accounts AS account ON "
        "account.id = payment.money_account_id WHERE payment.id = ?",
        {paymentId});
    payments.push_back(payment ? *payment : Json());
    const auto allocation = tx.getFirstAsync(
        "SELECT payment_id, target_kind, target_id, archived_at, allocated_target_amount_minor, "
        "allocated_payment_amount_minor, target_base_amount_minor, payment_base_amount_minor, "
        "fx_gain_loss_base_amount_minor, rounding_base_amount_minor FROM payment_allocations "
        "WHERE payment_id = ? AND "
        "target_kind = 'credit_note' AND target_id = ? AND archived_at IS NULL ORDER BY id LIMIT "
        "1",
        {paymentId, creditNoteId});
    allocations.push_back(allocation ? *allocation : Json());
  }
  const Json lines = tx.getAllAsync(
      "SELECT line_id, ordinal, quantity, net_minor FROM pos_return_lines WHERE return_id = ? "
      "ORDER BY id",
      {returnId});
  const Json refunds = tx.getAllAsync(
      "SELECT refund.tender_ordinal, refund.currency, account.sync_id AS money_account_sync_id, "
      "refund.refunded_minor FROM pos_return_payments AS refund JOIN money_accounts AS account "
      "ON account.id = refund.money_account_id WHERE refund.return_id = ? ORDER BY refund.id",
      {returnId});
  return {{"sale", sale},         {"credit_note", creditNote},
          {"payments", payments}, {"allocations", allocations},
          {"lines", lines},       {"refunds", refunds}};
}

void validatePosReturnAggregate(const Json& aggregate) {
  try {
    holds(aggregate.is_object());
    requireReturnIdentities(aggregate);
    const Json& intent = part(aggregate, "intent");
    requireReturnIntent(aggregate, intent);
    requirePlan(part(intent, "plan"));
    requireCreditNote(aggregate, intent);
    requireReturnRows(aggregate, intent["plan"]);
    requireRefundPayments(aggregate, intent["plan"]);
    requireReturnReceipt(aggregate, intent);
  } catch (const PosRuntimeError&) {
    throw;
  } catch (const std::exception&) {
    // A malformed member (wrong JSON type, an amount out of range) is a refusal too.
    throw PosRuntimeError("invalid_sale_aggregate");
  }
}

}  // namespace kestrova::app
