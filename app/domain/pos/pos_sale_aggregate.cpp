#include "app/domain/pos/pos_sale_aggregate.h"

#include <regex>
#include <set>
#include <string>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_checkout.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_numbering.h"
#include "app/domain/pos/pos_settlement.h"
#include "base/canonical_json.h"
#include "base/js_number.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

// Every check of the aggregate goes through here: one failure refuses the whole sale.
void expect(bool holds) {
  if (!holds)
    throw PosRuntimeError("invalid_sale_aggregate");
}

const Json& member(const Json& object, const char* name) {
  expect(object.is_object() && object.contains(name));
  return object[name];
}

int64_t integerOf(const Json& object, const char* name) {
  const Json& value = member(object, name);
  expect(value.is_number_integer());
  return value.get<int64_t>();
}

std::string textOf(const Json& object, const char* name) {
  const Json& value = member(object, name);
  expect(value.is_string());
  return value.get<std::string>();
}

bool same(const Json& left, const Json& right) {
  return canonicalJson(left) == canonicalJson(right);
}

// A rate as the decimal text the money module converts with (never a binary product).
std::string rateText(const Json& rate) {
  expect(rate.is_number() || rate.is_string());
  if (rate.is_string())
    return rate.get<std::string>();
  return formatJsNumber(rate.get<double>());
}

bool sameRate(const Json& stored, const Json& expected) {
  return rateText(stored) == rateText(expected);
}

// native × rate at the target currency's precision, exactly.
int64_t converted(int64_t units, const std::string& from, const std::string& to, const Json& rate) {
  if (from == to) {
    expect(rateText(rate) == "1");
    return units;
  }
  const Money result = convertMoneyAmount({moneyFromUnits(units, from), to, rateText(rate)});
  return result.units;
}

void requireIdentities(const Json& aggregate) {
  std::set<std::string> seen;
  const Json& receipt = member(aggregate, "receipt");
  for (const std::string& identity :
       {textOf(aggregate, "sale_sync_id"), textOf(aggregate, "checkout_key"),
        textOf(aggregate, "installation_id"), textOf(aggregate, "register_sync_id"),
        textOf(aggregate, "binding_sync_id"), textOf(aggregate, "session_sync_id"),
        textOf(receipt, "sync_id")}) {
    expect(!identity.empty() && identity.size() <= 200 && seen.insert(identity).second);
  }
  const Json& cashier = member(aggregate, "cashier_user_id");
  expect(cashier.is_null() || (cashier.is_string() && !cashier.get<std::string>().empty() &&
                               cashier.get<std::string>().size() <= 200));
  static const std::regex instant(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  expect(std::regex_match(textOf(aggregate, "completed_at"), instant));
}

void requireIntent(const Json& aggregate, const Json& intent) {
  expect(intent.is_object() && textOf(aggregate, "intent_json") == canonicalJson(intent));
  expect(textOf(aggregate, "content_digest") == checkoutContentDigest(intent));
  expect(integerOf(aggregate, "schema_version") == 1);
  expect(member(intent, "installationId") == member(aggregate, "installation_id"));
  expect(member(intent, "cashierUserId") == member(aggregate, "cashier_user_id"));
  expect(member(intent, "registerSyncId") == member(aggregate, "register_sync_id"));
  expect(member(intent, "bindingSyncId") == member(aggregate, "binding_sync_id"));
  expect(member(intent, "sessionSyncId") == member(aggregate, "session_sync_id"));
  const Json& snapshot = member(aggregate, "register");
  expect(member(snapshot, "register_sync_id") == member(intent, "registerSyncId"));
  const Json& content = member(intent, "content");
  if (const auto list = content.find("priceListSyncId");
      list != content.end() && !list->is_null()) {
    bool allowed = member(snapshot, "price_list_sync_id") == *list;
    for (const Json& additional : snapshot.value("additional_price_list_sync_ids", Json::array()))
      allowed = allowed || additional == *list;
    expect(allowed);
  }
}

void requireInvoice(const Json& aggregate, const Json& intent) {
  const Json& content = intent["content"];
  const Json& terms = member(intent, "terms");
  const Json& invoice = member(aggregate, "invoice");
  const Json& numbering = member(aggregate, "numbering");
  const PosNumbering number{textOf(numbering, "series"), integerOf(numbering, "sequence")};
  expect(validPosDocumentReference("sale", number, textOf(invoice, "invoice_number")));
  const std::string currency = textOf(content, "currency");
  const std::string base = textOf(terms, "baseCurrency");
  expect(textOf(invoice, "currency") == currency);
  const Json customer = content.value("customerSyncId", Json());
  expect(member(invoice, "customer_sync_id") == customer);
  expect(textOf(invoice, "payment_type") == (customer.is_null() ? "cash" : "credit"));
  expect(member(invoice, "archived_at").is_null() && member(invoice, "destination_id").is_null());
  expect(integerOf(invoice, "docstatus") == 1);
  const int64_t total = integerOf(terms, "totalMinor");
  expect(integerOf(invoice, "total_amount_minor") == total);
  expect(integerOf(invoice, "tax_amount_minor") == 0);
  expect(textOf(invoice, "base_currency") == base);
  expect(sameRate(member(invoice, "exchange_rate"), member(terms, "baseExchangeRate")));
  expect(textOf(invoice, "issued_at") == textOf(terms, "rateDate"));
  const int64_t subtotal = posCartSubtotal(content);
  expect(integerOf(invoice, "subtotal_minor") == subtotal);
  expect(integerOf(invoice, "discount_amount_minor") == subtotal - total);
  const Json& rate = terms["baseExchangeRate"];
  for (const char* amount : {"subtotal", "discount_amount", "tax_amount", "total_amount"}) {
    const std::string native = std::string(amount) + "_minor";
    const std::string inBase = std::string(amount) + "_base_minor";
    expect(integerOf(invoice, inBase.c_str()) ==
           converted(integerOf(invoice, native.c_str()), currency, base, rate));
  }
  const Json& items = member(invoice, "items");
  expect(items.is_array() && items.size() == content["lines"].size());
  for (size_t index = 0; index < items.size(); ++index) {
    const Json& line = content["lines"][index];
    const Json& item = items[index];
    expect(member(item, "product_sync_id") == line["productSyncId"] &&
           member(item, "unit_sync_id") == line["unitSyncId"]);
    expect(member(item, "quantity").is_number() &&
           formatJsNumber(item["quantity"].get<double>()) ==
               formatJsNumber(line["quantity"].get<double>()));
    expect(integerOf(item, "unit_price_minor") == line["unitPriceMinor"].get<int64_t>());
    expect(integerOf(item, "line_total_minor") == posCartLineAmount(line, currency));
  }
}

void requirePayments(const Json& aggregate, const Json& intent) {
  const Json& terms = intent["terms"];
  const Json& tenders = member(terms, "tenders");
  const Json& invoice = aggregate["invoice"];
  const Json& payments = member(aggregate, "payments");
  const Json& allocations = member(aggregate, "allocations");
  expect(tenders.is_array() && payments.is_array() && allocations.is_array());
  expect(payments.size() == tenders.size() && allocations.size() == tenders.size());
  const bool cash = invoice["payment_type"] == "cash";
  const bool accepted = terms.contains("acceptance") && !terms["acceptance"].is_null();
  const std::string saleCurrency = intent["content"]["currency"];
  const std::string base = terms["baseCurrency"];
  // What each tender settles of the invoice, derived again from the terms alone.
  const std::vector<TenderSettlementRow> rows = planPosSettlement(intent);
  expect(rows.size() == tenders.size());
  int64_t remainingBase = integerOf(invoice, "total_amount_base_minor");
  for (size_t index = 0; index < tenders.size(); ++index) {
    const Json& tender = tenders[index];
    const Json& payment = payments[index];
    const Json& allocation = allocations[index];
    const std::string tenderCurrency = textOf(tender, "currency");
    const int64_t applied = integerOf(tender, "appliedMinor");
    expect(textOf(payment, "status") == "posted" && textOf(payment, "direction") == "inflow");
    expect(member(payment, "archived_at").is_null() && member(payment, "voided_at").is_null());
    expect(member(payment, "treasury_item_id").is_null());
    expect(member(payment, "payment_method") == tender["accountKind"]);
    expect(member(payment, "money_account_sync_id") == tender["moneyAccountSyncId"]);
    expect(member(payment, "reference_kind") == "invoice" &&
           member(payment, "reference_id") == invoice["id"]);
    expect(textOf(payment, "currency") == tenderCurrency &&
           integerOf(payment, "amount_minor") == applied);
    const int64_t paymentBase =
        tenderCurrency == base ? applied : convertUnits(applied, posTenderBaseRate(tender), base);
    expect(integerOf(payment, "base_amount_minor") == paymentBase);
    // A payment outside the base currency keeps the quote it was converted at.
    const Json& quote = member(payment, "exchange_rate_quote_json");
    if (tenderCurrency == base) {
      expect(quote.is_null());
    } else {
      expect(quote.is_string());
      const Json stored = Json::parse(quote.get<std::string>());
      const Json& given = member(tender, "exchangeRateQuote");
      expect(stored.value("value", Json()) == given["value"] &&
             stored.value("inverse", Json()) == given["inverse"]);
    }

    expect(member(allocation, "payment_id") == payment["id"]);
    expect(textOf(allocation, "target_kind") == "invoice" &&
           allocation["target_id"] == invoice["id"]);
    expect((textOf(allocation, "settlement_kind") == "immediate") == cash);
    expect(member(allocation, "archived_at").is_null());
    const int64_t value = rows[index].allocatedUnits;
    expect(integerOf(allocation, "allocated_target_amount_minor") == value);
    expect(integerOf(allocation, "allocated_payment_amount_minor") == applied);
    expect(integerOf(allocation, "rounding_target_amount_minor") == rows[index].roundingUnits);
    expect(member(allocation, "settlement_adjustment_kind") ==
           (accepted ? Json("accepted_difference") : Json()));
    const bool last = index + 1 == tenders.size();
    const int64_t share = last ? remainingBase
                               : std::min(remainingBase, converted(value, saleCurrency, base,
                                                                   terms["baseExchangeRate"]));
    remainingBase -= share;
    expect(integerOf(allocation, "target_base_amount_minor") == share);
    expect(integerOf(allocation, "payment_base_amount_minor") == paymentBase);
    expect(integerOf(allocation, "fx_gain_loss_base_amount_minor") +
               integerOf(allocation, "rounding_base_amount_minor") ==
           paymentBase - share);
  }
}

void requireReceipt(const Json& aggregate, const Json& intent) {
  const Json& snapshot = member(member(aggregate, "receipt"), "snapshot");
  expect(same(member(snapshot, "content"), intent["content"]));
  expect(same(member(snapshot, "terms"), intent["terms"]));
  expect(member(snapshot, "completedAt") == aggregate["completed_at"]);
  const Json& invoice = member(snapshot, "invoice");
  expect(member(invoice, "id") == aggregate["invoice"]["id"]);
  expect(member(snapshot, "reference") == aggregate["invoice"]["invoice_number"]);
}

}  // namespace

Json readPosSaleRecords(TransactionContext& tx, int64_t invoiceId,
                        const std::vector<int64_t>& paymentIds) {
  const auto invoiceRow = tx.getFirstAsync(
      "SELECT invoice.id, invoice.invoice_number, invoice.currency, invoice.base_currency, "
      "invoice.exchange_rate, invoice.payment_type, "
      "invoice.destination_id, invoice.archived_at, invoice.docstatus, invoice.issued_at, "
      "invoice.subtotal_minor, invoice.discount_amount_minor, invoice.tax_amount_minor, "
      "invoice.total_amount_minor, invoice.subtotal_base_minor, "
      "invoice.discount_amount_base_minor, invoice.tax_amount_base_minor, "
      "invoice.total_amount_base_minor, party.sync_id AS customer_sync_id FROM invoices AS "
      "invoice LEFT JOIN parties AS party ON party.id = invoice.customer_id WHERE invoice.id = ?",
      {invoiceId});
  if (!invoiceRow)
    throw PosRuntimeError("invalid_sale_aggregate");
  Json invoice = *invoiceRow;
  invoice["items"] = tx.getAllAsync(
      "SELECT product.sync_id AS product_sync_id, unit.sync_id AS unit_sync_id, item.quantity, "
      "item.unit_price_minor, item.line_total_minor FROM invoice_items AS item LEFT JOIN "
      "products AS product ON product.id = item.product_id LEFT JOIN units AS unit ON unit.id = "
      "item.selling_unit_id WHERE item.invoice_id = ? ORDER BY item.id",
      {invoiceId});
  Json payments = Json::array();
  Json allocations = Json::array();
  for (const int64_t paymentId : paymentIds) {
    const auto payment = tx.getFirstAsync(
        "SELECT payment.id, payment.status, payment.direction, payment.archived_at, "
        "payment.voided_at, payment.treasury_item_id, payment.payment_method, "
        "payment.reference_kind, payment.reference_id, payment.currency, payment.amount_minor, "
        "payment.base_amount_minor, payment.exchange_rate_quote_json, account.sync_id AS "
        "money_account_sync_id FROM payments AS "
        "payment LEFT JOIN money_accounts AS account ON account.id = payment.money_account_id "
        "WHERE payment.id = ?",
        {paymentId});
    payments.push_back(payment ? *payment : Json());
    const auto allocation = tx.getFirstAsync(
        "SELECT payment_id, target_kind, target_id, settlement_kind, archived_at, "
        "allocated_target_amount_minor, allocated_payment_amount_minor, "
        "target_base_amount_minor, payment_base_amount_minor, fx_gain_loss_base_amount_minor, "
        "rounding_base_amount_minor, rounding_target_amount_minor, settlement_adjustment_kind "
        "FROM payment_allocations WHERE payment_id = ? AND "
        "target_kind = 'invoice' AND target_id = ? AND archived_at IS NULL ORDER BY id LIMIT 1",
        {paymentId, invoiceId});
    allocations.push_back(allocation ? *allocation : Json());
  }
  return {{"invoice", invoice}, {"payments", payments}, {"allocations", allocations}};
}

void validatePosSaleAggregate(const Json& aggregate) {
  try {
    expect(aggregate.is_object());
    requireIdentities(aggregate);
    const Json& intent = member(aggregate, "intent");
    requireIntent(aggregate, intent);
    requireInvoice(aggregate, intent);
    requirePayments(aggregate, intent);
    requireReceipt(aggregate, intent);
  } catch (const PosRuntimeError&) {
    throw;
  } catch (const std::exception&) {
    // A malformed member (wrong JSON type, an amount out of range) is a refusal too.
    throw PosRuntimeError("invalid_sale_aggregate");
  }
}

}  // namespace kestrova::app
