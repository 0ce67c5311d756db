// Foreign-exchange revaluation of a receivable on a real workspace database: a euro invoice
// restated at the month-end rate posts the base difference to the receivable and to the
// unrealised gain ledger made on first use, and its reversal on the first of the next month swaps
// it back; the refusals leave nothing written. The ledger audit runs after every scenario.
#include "app/domain/ledger/invoice_revaluation.h"

#include "app/domain/ledger/ledger_errors.h"
#include "app/platform/database/sql_rows.h"
#include "tests/app/domain/inventory/inventory_test_support.h"

namespace kestrova::app::testing {
namespace {

using ::testing::ElementsAre;

class InvoiceRevaluationTest : public InventoryTest {
 protected:
  InvoiceRevaluationTest() {
    transaction([&](TransactionContext& tx) {
      tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
      tx.runAsync(
          "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) "
          "VALUES ('fx-march', '2024-03-01', 'EUR', 'USD', 1.1), ('fx-same', '2024-03-20', "
          "'EUR', 'USD', 1.1), ('fx-month-end', '2024-03-31', 'EUR', 'USD', 1.2)");
      service_ = tx.runAsync(
                       "INSERT INTO products (sync_id, name, sku, track_inventory) VALUES "
                       "('prd-advice', 'Advice', 'advice', 0)")
                     .lastInsertRowId;
    });
    Json input = {{"partyId", partyId_},
                  {"currency", "EUR"},
                  {"issuedAt", "2024-03-10"},
                  {"items", Json::array({{{"name", "Advice"},
                                          {"productId", service_},
                                          {"quantity", 1},
                                          {"unitPrice", "100.00"}}})}};
    invoiceSyncId_ = textMember(submit(DocumentKind::Invoice, input), "sync_id");
  }

  std::string failure(const std::string& date, const std::string& syncId = "reval-x") {
    try {
      transaction([&](TransactionContext& tx) {
        postInvoiceRevaluation(tx, {syncId, invoiceSyncId_, date, "Month end"}, fixture_.services);
      });
    } catch (const JournalError& error) {
      return error.code();
    }
    return "none";
  }

  std::vector<std::string> entry(const std::string& syncId) {
    std::vector<std::string> lines;
    transaction([&](TransactionContext& tx) {
      for (const Json& row : tx.getAllAsync(
               "SELECT line.direction, account.code, line.amount_minor, line.base_amount_minor, "
               "line.party_id FROM journal_entries AS entry JOIN accountant_journals AS journal "
               "ON journal.id = entry.source_id AND entry.source_kind = 'accountant_journal' JOIN "
               "journal_lines AS line ON line.journal_entry_id = entry.id JOIN accounts AS "
               "account ON account.id = line.account_id WHERE journal.sync_id = ? ORDER BY "
               "line.line_index",
               {syncId}))
        lines.push_back(textMember(row, "direction") + " " + textMember(row, "code") + " " +
                        std::to_string(integerMember(row, "amount_minor")) + "/" +
                        std::to_string(integerMember(row, "base_amount_minor")) +
                        (row.at("party_id").is_null() ? "" : " party"));
    });
    return lines;
  }

  int64_t service_ = 0;
  std::string invoiceSyncId_;
};

TEST_F(InvoiceRevaluationTest, MonthEndRevaluationAndItsReversal) {
  // No rate on the day, a date before the invoice, a rate that changes nothing.
  EXPECT_EQ(failure("2024-03-15"), "journal.missingRevaluationRate");
  EXPECT_EQ(failure("2024-03-05"), "journal.backdatedRevaluation");
  EXPECT_EQ(failure("2024-03-20"), "journal.noRevaluationDifference");
  EXPECT_EQ(scalar("SELECT count(*) FROM accountant_journals"), 0);

  transaction([&](TransactionContext& tx) {
    const AccountantJournal journal = postInvoiceRevaluation(
        tx, {"reval-march", invoiceSyncId_, "2024-03-31", "Month end"}, fixture_.services);
    EXPECT_EQ(journal.purpose, "fx_revaluation");
  });
  // 100.00 EUR carried at 110.00 USD, restated at 1.2: 10.00 USD of unrealised gain.
  EXPECT_THAT(entry("reval-march"), ElementsAre("debit accounts_receivable 0/100000 party",
                                                "credit unrealized_fx_gain 100000/100000"));
  EXPECT_EQ(scalar("SELECT base_delta_minor FROM accountant_journals WHERE sync_id = "
                   "'reval-march'"),
            100000);
  // Once revalued, the invoice is not revalued again.
  EXPECT_EQ(failure("2024-03-31", "reval-again"), "journal.ineligibleReceivable");

  transaction([&](TransactionContext& tx) {
    postJournalReversal(tx, "reval-march", "2024-04-01", "Month start", fixture_.services);
  });
  EXPECT_THAT(entry(reversalIdentity("reval-march")),
              ElementsAre("credit accounts_receivable 0/100000 party",
                          "debit unrealized_fx_gain 100000/100000"));
  EXPECT_EQ(scalar("SELECT sum(base_delta_minor) FROM accountant_journals"), 0);
}

// A point-of-sale invoice is settled at the till and is never revalued; only a completed sale
// makes an invoice one (a sale still being checked out has no aggregate yet).
TEST_F(InvoiceRevaluationTest, OnlyACompletedPointOfSaleSaleExcludesItsInvoice) {
  const std::string tillInvoice = textMember(
      submit(DocumentKind::Invoice, {{"partyId", partyId_},
                                     {"currency", "EUR"},
                                     {"issuedAt", "2024-03-10"},
                                     {"items", Json::array({{{"name", "Advice"},
                                                             {"productId", service_},
                                                             {"quantity", 1},
                                                             {"unitPrice", "50.00"}}})}}),
      "sync_id");
  transaction([&](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO pos_registers (id, sync_id, name, location_id, default_currency, "
        "created_install_id) VALUES (1, 'pos-register-1', 'Front', (SELECT min(id) FROM "
        "locations), 'EUR', 'install-1')");
    tx.runAsync(
        "INSERT INTO pos_register_bindings (id, sync_id, register_id, epoch, owner_install_id, "
        "bound_at, source_payload) VALUES (1, 'pos-binding-1', 1, 1, 'install-1', "
        "'2024-03-10T09:00:00Z', '{}')");
    tx.runAsync(
        "INSERT INTO pos_sessions (id, sync_id, register_id, binding_id, location_id, "
        "opened_install_id, opened_at, register_snapshot, source_payload) VALUES (1, "
        "'pos-session-1', 1, 1, (SELECT min(id) FROM locations), 'install-1', "
        "'2024-03-10T09:00:00Z', '{}', '{}')");
    // The fixture's invoice has a sale still in checkout, the second one a completed sale.
    tx.runAsync(
        "INSERT INTO pos_sales (sync_id, checkout_key, content_digest, session_id, invoice_id, "
        "completed_at, source_payload) SELECT 'sale-' || sync_id, 'key-' || sync_id, 'digest', "
        "1, id, '2024-03-10T10:00:00Z', CASE sync_id WHEN ?1 THEN '{}' END FROM invoices WHERE "
        "sync_id IN (?1, ?2)",
        {tillInvoice, invoiceSyncId_});
  });
  std::string code = "none";
  try {
    transaction([&](TransactionContext& tx) {
      postInvoiceRevaluation(tx, {"reval-till", tillInvoice, "2024-03-31", "Month end"},
                             fixture_.services);
    });
  } catch (const JournalError& error) {
    code = error.code();
  }
  EXPECT_EQ(code, "journal.ineligibleReceivable");
  EXPECT_EQ(scalar("SELECT count(*) FROM accountant_journals"), 0);
  EXPECT_EQ(failure("2024-03-31", "reval-checkout"), "none");
  EXPECT_EQ(scalar("SELECT count(*) FROM accountant_journals"), 1);
}

TEST_F(InvoiceRevaluationTest, ACreditedInvoiceKeepsItsRevaluation) {
  transaction([&](TransactionContext& tx) {
    postInvoiceRevaluation(tx, {"reval-march", invoiceSyncId_, "2024-03-31", "Month end"},
                           fixture_.services);
  });
  Json invoice;
  transaction([&](TransactionContext& tx) {
    invoice = *tx.getFirstAsync(
        "SELECT invoice.id, item.id AS item_id FROM invoices AS invoice JOIN invoice_items AS "
        "item ON item.invoice_id = invoice.id WHERE invoice.sync_id = ?",
        {invoiceSyncId_});
  });
  submit(DocumentKind::CreditNote,
         {{"partyId", partyId_},
          {"currency", "EUR"},
          {"issuedAt", "2024-04-01"},
          {"sourceInvoiceId", invoice.at("id")},
          {"items", Json::array({{{"name", "Advice"},
                                  {"productId", service_},
                                  {"sourceInvoiceItemId", invoice.at("item_id")},
                                  {"quantity", 1},
                                  {"unitPrice", "100.00"}}})}});
  std::string code = "none";
  try {
    transaction([&](TransactionContext& tx) {
      postJournalReversal(tx, "reval-march", "2024-04-01", "Month start", fixture_.services);
    });
  } catch (const JournalError& error) {
    code = error.code();
  }
  EXPECT_EQ(code, "journal.revaluedSourceChange");
  EXPECT_EQ(scalar("SELECT count(*) FROM accountant_journals WHERE purpose = 'reversal'"), 0);
}

}  // namespace
}  // namespace kestrova::app::testing
