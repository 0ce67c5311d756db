// A workspace with the default chart, the "ma-till" USD cash account, a customer and a vendor,
// and a small SQL fixture for submitted documents (the documents module is not used here): rows
// in invoices / bills with their receivable or payable posting through the engine. The ledger
// audit runs after every test (LedgerTest).
#pragma once

#include <string>

#include "app/domain/ledger/posting_engine.h"
#include "app/domain/payments/payment_journal.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/payments.h"
#include "tests/app/domain/ledger/ledger_test_support.h"

namespace kestrova::app::testing {

struct DocumentSpec {
  std::string kind = "invoice";  // invoice or bill
  std::string currency = "USD";
  std::string rate = "1";  // document → base
  int64_t totalUnits = 0;
  int64_t totalBaseUnits = 0;
  std::string paymentType = "credit";
  bool withParty = true;
  std::string issuedAt = "2024-05-01T10:00:00.000Z";
};

class PaymentsTest : public LedgerTest {
 protected:
  PaymentsTest() {
    transaction([&](TransactionContext& tx) {
      customerId_ = tx.runAsync(
                          "INSERT INTO parties (sync_id, name, is_customer) "
                          "VALUES ('party-customer', 'Customer', 1)")
                        .lastInsertRowId;
      vendorId_ = tx.runAsync(
                        "INSERT INTO parties (sync_id, name, is_vendor) "
                        "VALUES ('party-vendor', 'Vendor', 1)")
                      .lastInsertRowId;
    });
  }

  // Inserts a submitted document; a credit document also posts its receivable (or payable)
  // against revenue (or expense) as the documents module would.
  int64_t document(TransactionContext& tx, const DocumentSpec& given) {
    const bool invoice = given.kind == "invoice";
    const std::string table = invoice ? "invoices" : "bills";
    const std::string numberColumn = invoice ? "invoice_number" : "bill_number";
    const std::string partyColumn = invoice ? "customer_id" : "vendor_id";
    const Json party = given.withParty ? Json(invoice ? customerId_ : vendorId_) : Json();
    const int64_t base = given.totalBaseUnits != 0 ? given.totalBaseUnits : given.totalUnits;
    const int64_t id =
        tx.runAsync("INSERT INTO " + table + " (sync_id, " + numberColumn + ", " + partyColumn +
                        ", currency, base_currency, exchange_rate, payment_type, "
                        "subtotal_minor, total_amount_minor, subtotal_base_minor, "
                        "total_amount_base_minor, issued_at, docstatus) "
                        "VALUES (?, ?, ?, ?, 'USD', ?, ?, ?, ?, ?, ?, ?, 1)",
                    {"doc-" + std::to_string(++documents_), "D-" + std::to_string(documents_),
                     party, given.currency, std::stod(given.rate), given.paymentType,
                     given.totalUnits, given.totalUnits, base, base, given.issuedAt})
            .lastInsertRowId;
    postDocument(tx, given, id);
    return id;
  }

  // The document's own journal (Dr receivable / Cr revenue, or Dr expense / Cr payable); the
  // engine rewrites it for a settled cash document.
  void postDocument(TransactionContext& tx, const DocumentSpec& given, int64_t id) {
    const bool invoice = given.kind == "invoice";
    const int64_t base = given.totalBaseUnits != 0 ? given.totalBaseUnits : given.totalUnits;
    PostingLine party;
    party.accountCode = invoice ? "accounts_receivable" : "accounts_payable";
    party.direction = invoice ? "debit" : "credit";
    party.currency = given.currency;
    party.baseCurrency = "USD";
    party.exchangeRate = std::stod(given.rate);
    party.exactUnits = ExactUnits{given.totalUnits, base};
    if (given.withParty)
      party.partyId = invoice ? customerId_ : vendorId_;
    PostingLine other = party;
    other.accountCode = invoice ? "sales_revenue" : "other_expense";
    other.direction = invoice ? "credit" : "debit";
    other.partyId.reset();
    std::vector<PostingLine> lines = {party, other};
    if (!invoice)
      std::swap(lines[0], lines[1]);
    PostingSource source = postingSourceOf(given.kind, id, "document", given.issuedAt.substr(0, 10),
                                           given.kind + " " + std::to_string(id));
    replacePosting(tx, source, lines);
  }

  int64_t document(const DocumentSpec& given) {
    int64_t id = 0;
    transaction([&](TransactionContext& tx) { id = document(tx, given); });
    return id;
  }

  PaymentInput inflow(const std::string& amount, const std::string& currency = "USD",
                      const std::string& rate = "1") {
    PaymentInput input;
    input.partyId = customerId_;
    input.direction = "inflow";
    input.amount = amount;
    input.currency = currency;
    input.baseCurrency = "USD";
    input.exchangeRate = rate;
    input.paidAt = "2024-05-02T09:00:00.000Z";
    if (currency == "USD")
      input.moneyAccountId = moneyAccountId();
    return input;
  }

  Payment createPayment(const PaymentInput& input) {
    Payment payment;
    transaction([&](TransactionContext& tx) {
      payment = createPaymentInTransaction(tx, input, fixture_.services);
    });
    return payment;
  }

  static std::string paymentEntry(int64_t id) {
    return "je-payment-" + std::to_string(id) + "-payment";
  }

  // The message key of what work throws, or "" when it succeeds.
  std::string failureCode(const std::function<void(TransactionContext&)>& work) {
    try {
      transaction(work);
    } catch (const AppError& error) {
      return error.code().empty() ? error.what() : error.code();
    }
    return "";
  }

  std::string cashLedger() { return "money:ma-till"; }

  int64_t customerId_ = 0;
  int64_t vendorId_ = 0;

 private:
  int documents_ = 0;
};

}  // namespace kestrova::app::testing
