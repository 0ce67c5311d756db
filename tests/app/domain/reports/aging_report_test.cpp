// Aging of receivables and payables over documents, notes, payments and allocations written by a
// small SQL fixture (the document and payment code that writes them is not part of this module):
// the bucket of a due date at a report date, and what stays open at the cut-off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/domain/reports/report_test_support.h"

namespace kestrova::app {
namespace {

using ::testing::ElementsAre;
using testing::ReportTest;

// Writes documents, payments and allocations straight into their tables and reads them back
// through the aging report. documents_ numbers the rows of all three kinds, so sync ids stay
// unique within a test, while N- numbers skip where a payment or allocation took a value.
class AgingReportTest : public ReportTest {
 protected:
  AgingReportTest() {
    auditAfterTest_ = false;  // documents without their postings
    transaction([&](TransactionContext& tx) {
      // One party is both customer and vendor, so the same id fits the customer_id and the
      // vendor_id columns.
      customer_ = tx.runAsync(
                        "INSERT INTO parties (sync_id, name, is_customer, is_vendor) "
                        "VALUES ('p-customer', 'Noor Stores', 1, 1)")
                      .lastInsertRowId;
    });
  }

  // units are ten-thousandths of a currency unit: 1000000 reads back as 100.0000. The table name
  // goes into the SQL as it is, and a missing dueDate is stored as NULL.
  struct Document {
    std::string table;  // invoices, bills, credit_notes, debit_notes
    int64_t units;
    std::string issuedAt;
    std::optional<std::string> dueDate;
    std::string currency = "USD";
  };

  // extraColumns is raw SQL that must begin with a comma; extraValues must hold one value per
  // extra column, in the same order, because each value adds one placeholder. Returns the row id,
  // from which the report's row ids are built, such as invoice-1.
  int64_t insert(const Document& document, const std::string& extraColumns = "",
                 const SqlParams& extraValues = {}) {
    const bool sales = document.table == "invoices" || document.table == "credit_notes";
    const std::string number = document.table == "invoices"       ? "invoice_number"
                               : document.table == "bills"        ? "bill_number"
                               : document.table == "credit_notes" ? "credit_note_number"
                                                                  : "debit_note_number";
    // A braced list is evaluated from left to right, so the second element sees the count already
    // raised by the first: the first document becomes invoices-1 and N-1. The order must follow
    // the column list of the INSERT.
    SqlParams params = {document.table + "-" + std::to_string(++documents_),
                        "N-" + std::to_string(documents_),
                        customer_,
                        document.currency,
                        document.units,
                        document.issuedAt,
                        document.dueDate ? Json(*document.dueDate) : Json()};
    std::string placeholders;
    for (const Json& value : extraValues) {
      params.push_back(value);
      placeholders += ", ?";
    }
    int64_t id = 0;
    transaction([&](TransactionContext& tx) {
      id = tx.runAsync("INSERT INTO " + document.table + " (sync_id, " + number + ", " +
                           (sales ? "customer_id" : "vendor_id") +
                           ", currency, base_currency, total_amount_minor, issued_at, due_date" +
                           extraColumns + ") VALUES (?, ?, ?, ?, 'USD', ?, ?, ?" + placeholders +
                           ")",
                       params)
               .lastInsertRowId;
    });
    return id;
  }

  // A payment of the customer allocated to the target on the date.
  void pay(const std::string& targetKind, int64_t target, int64_t units, const std::string& date,
           const std::string& status = "posted",
           std::optional<std::string> voidedAt = std::nullopt) {
    transaction([&](TransactionContext& tx) {
      // A voided payment is written with its allocation still in place, so the report has to judge
      // by status and voided_at whether that allocation counts at its date.
      const int64_t payment =
          tx.runAsync(
                "INSERT INTO payments (sync_id, party_id, direction, amount_minor, currency, "
                "base_currency, base_amount_minor, paid_at, status, voided_at) "
                "VALUES (?, ?, 'inflow', ?, 'USD', 'USD', ?, ?, ?, ?)",
                {"pay-" + std::to_string(++documents_), customer_, units, units, date, status,
                 voidedAt ? Json(*voidedAt) : Json()})
              .lastInsertRowId;
      allocate(tx, "payment_id", payment, targetKind, target, units, date);
    });
  }

  // A credit note matched to an invoice on the date.
  void match(int64_t creditNote, int64_t invoice, int64_t units, const std::string& date) {
    transaction([&](TransactionContext& tx) {
      allocate(tx, "credit_note_id", creditNote, "invoice", invoice, units, date);
    });
  }

  // sourceColumn names the one source column that is filled, payment_id or credit_note_id. Target
  // and payment amounts are the same units because both currencies are fixed to USD, so the helper
  // suits USD documents only.
  void allocate(TransactionContext& tx, const std::string& sourceColumn, int64_t source,
                const std::string& targetKind, int64_t target, int64_t units,
                const std::string& date) {
    tx.runAsync("INSERT INTO payment_allocations (sync_id, " + sourceColumn +
                    ", target_kind, target_id, party_id, target_currency, "
                    "allocated_target_amount_minor, payment_currency, "
                    "allocated_payment_amount_minor, effective_date) "
                    "VALUES (?, ?, ?, ?, ?, 'USD', ?, 'USD', ?, ?)",
                {"alloc-" + std::to_string(++documents_), source, targetKind, target, customer_,
                 units, units, date});
  }

  StandardReport aging(const std::string& key, const std::string& date) {
    ReportFilters filters;
    filters.to = date;
    filters.aging = true;
    return report(key, filters);
  }

  int64_t customer_ = 0;
  int documents_ = 0;
};

TEST_F(AgingReportTest, DueDateFallsIntoItsBucketAtTheReportDate) {
  struct Case {
    std::optional<std::string> dueDate;
    std::string reportDate;
    std::string bucket;
  };
  // 2024 is a leap year: from 2024-01-31 to 2024-03-31 is 29 + 31 = 60 days, still 31–60, and one
  // day earlier makes 61. A due date equal to the report date has a bucket of its own and is not
  // day zero of the first overdue one.
  const std::vector<Case> cases = {
      {"2024-03-01", "2024-03-31", "1–30 days overdue"},
      {"2024-03-01", "2024-03-01", "Due on report date"},
      {"2024-03-02", "2024-03-01", "Not yet due"},
      {"2024-03-01", "2024-03-02", "1–30 days overdue"},
      {"2024-01-31", "2024-03-31", "31–60 days overdue"},  // 60 days
      {"2024-01-30", "2024-03-31", "61–90 days overdue"},  // 61 days
      {"2024-01-01", "2024-03-31", "61–90 days overdue"},  // 90 days
      {"2023-12-31", "2024-03-31", "91+ days overdue"},    // 91 days
      {std::nullopt, "2024-03-31", "Due date unknown"},
  };
  for (const Case& item : cases) {
    const int64_t invoice = insert({"invoices", 1000000, "2024-01-01", item.dueDate});
    const StandardReport report = aging("accounts-receivable", item.reportDate);
    const std::string row = "invoice-" + std::to_string(invoice);
    EXPECT_EQ(value(report, row, "ageBucket"), item.bucket)
        << item.dueDate.value_or("no due date") << " at " << item.reportDate;
    EXPECT_EQ(value(report, row, "openCharge"), "100.0000");
    transaction([&](TransactionContext& tx) {
      tx.runAsync("DELETE FROM invoices WHERE id = ?", {invoice});
    });
  }
}

TEST_F(AgingReportTest, OpenAmountsCountWhatStoodAtTheCutOff) {
  // Due 2024-02-01, 1000: paid 300 in February, 200 by a payment voided only in April, 100 in
  // April (after the cut-off); 150 of a credit note matched; a price allowance of 50.
  const int64_t invoice = insert({"invoices", 10000000, "2024-01-15", "2024-02-01"});
  pay("invoice", invoice, 3000000, "2024-02-10");
  // On 2024-03-31 the void has not happened yet, so this payment still settles; by 2024-04-30 it
  // has.
  pay("invoice", invoice, 2000000, "2024-02-20", "voided", "2024-04-02T10:00:00Z");
  pay("invoice", invoice, 1000000, "2024-04-05");
  const int64_t note = insert({"credit_notes", 2500000, "2024-02-25", std::nullopt});
  match(note, invoice, 1500000, "2024-02-25");
  // The allowance has no allocation row: its source_invoice_id alone lowers the invoice, and it
  // gets no row of its own in the report.
  insert({"credit_notes", 500000, "2024-03-01", std::nullopt},
         ", credit_note_purpose, source_invoice_id", {"price_allowance", invoice});
  // Withdrawn before the cut-off: archived, or reversed on a date; one issued after it.
  insert({"invoices", 700000, "2024-01-20", "2024-02-01"}, ", archived_at",
         {"2024-03-10T08:00:00Z"});
  // Each of the three 70.00 invoices would show as an extra row and lift the USD total from 300.00
  // to 370.00 if it were counted.
  insert({"invoices", 700000, "2024-01-20", "2024-02-01"}, ", posting_reversal_on", {"2024-03-15"});
  insert({"invoices", 700000, "2024-04-01", "2024-05-01"});
  // A euro invoice, not yet due, and a bill on the payables side.
  const int64_t euro = insert({"invoices", 400000, "2024-03-20", "2024-04-20", "EUR"});
  const int64_t bill = insert({"bills", 900000, "2024-03-01", "2024-03-31"});

  const StandardReport receivables = aging("accounts-receivable", "2024-03-31");
  const std::string invoiceRow = "invoice-" + std::to_string(invoice);
  const std::string noteRow = "credit_note-" + std::to_string(note);
  const std::string euroRow = "invoice-" + std::to_string(euro);
  // Currencies come in order, EUR before USD; within each come the documents, then a subtotal per
  // bucket in use, then the currency total.
  EXPECT_THAT(rowIds(receivables),
              ElementsAre(euroRow, "total-EUR-notDue", "total-EUR", invoiceRow, noteRow,
                          "total-USD-days31to60", "total-USD-unknown", "total-USD"));
  // 1000 - 300 - 200 - 150 - 50 = 300 open; the note has 250 - 150 = 100 left.
  EXPECT_EQ(value(receivables, invoiceRow, "openCharge"), "300.0000");
  // From 2024-02-01 to 2024-03-31 is 28 + 31 = 59 days.
  EXPECT_EQ(value(receivables, invoiceRow, "ageBucket"), "31–60 days overdue");
  EXPECT_EQ(value(receivables, invoiceRow, "reference"), "N-1");
  EXPECT_EQ(value(receivables, noteRow, "noteCredit"), "100.0000");
  EXPECT_EQ(value(receivables, noteRow, "ageBucket"), "Due date unknown");
  // The charge and the unused credit keep separate columns; the 100 of the note is not set off
  // against the 300.
  EXPECT_EQ(value(receivables, "total-USD", "openCharge"), "300.0000");
  EXPECT_EQ(value(receivables, "total-USD", "noteCredit"), "100.0000");
  EXPECT_EQ(value(receivables, "total-EUR-notDue", "openCharge"), "40.0000");

  // In April the voided payment no longer settles and the later payment does.
  const StandardReport april = aging("accounts-receivable", "2024-04-30");
  // 1000 - 300 - 100 - 150 - 50 = 400: the voided 200 is open again and the April 100 now counts.
  EXPECT_EQ(value(april, invoiceRow, "openCharge"), "400.0000");

  const StandardReport payables = aging("accounts-payable", "2024-03-31");
  // The invoices and notes stay out although the party is the same; the bill is due on the report
  // date itself, hence dueToday.
  EXPECT_THAT(rowIds(payables),
              ElementsAre("bill-" + std::to_string(bill), "total-USD-dueToday", "total-USD"));
  EXPECT_EQ(value(payables, "total-USD", "openCharge"), "90.0000");
}

}  // namespace
}  // namespace kestrova::app
