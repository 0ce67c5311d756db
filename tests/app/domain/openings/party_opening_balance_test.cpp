// Opening balances entered with customers and vendors, read back as the party's statement balance,
// on a workspace with the default chart; the ledger audit runs after every scenario.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "app/domain/catalog/party_balances.h"
#include "app/domain/chart/chart_provisioning.h"
#include "app/domain/chart/chart_template.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/ledger/posting_engine.h"
#include "app/domain/ledger/posting_rules.h"
#include "app/domain/openings/party_opening_balance.h"
#include "app/domain/payments/money_accounts.h"
#include "app/platform/database/sql_rows.h"
#include "base/canonical_json.h"
#include "testing/ledger_audit.h"
#include "tests/app/domain/catalog/catalog_test_support.h"

namespace kestrova::app {
namespace {

using testing::CatalogFixture;

PartyInput named(const std::string& name) {
  PartyInput input;
  input.name = name;
  return input;
}

// The default day is a fixed date, so a scenario that depends on stored exchange rates can place
// them before or after it.
PartyOpeningInput opening(std::vector<PartyOpeningAmount> amounts, std::string day = "2026-01-01") {
  PartyOpeningInput input;
  input.effectiveOn = std::move(day);
  input.amounts = std::move(amounts);
  return input;
}

// Each test gets its own fixture with the chart already provisioned, and the helpers below each
// run in a transaction of their own. A scenario therefore reads back what earlier steps committed,
// not what an open transaction still holds.
class PartyOpeningTest : public ::testing::Test {
 protected:
  // The chart has to exist before any opening is posted, because the opening lines land on its
  // receivable, payable and equity accounts.
  PartyOpeningTest() {
    fixture_.transaction(
        [](TransactionContext& tx) { provisionWorkspaceChart(tx, defaultChartTemplate()); });
  }

  // Runs after the refusal scenarios too, so a refused opening that left a faulty ledger behind
  // would fail here even if the test body passed.
  void TearDown() override {
    fixture_.transaction([](TransactionContext& tx) {
      EXPECT_THAT(kestrova::testing::ledgerAuditFaults(tx), ::testing::IsEmpty());
    });
  }

  // With no input the party is created without an opening, which leaves it open to receive one
  // later.
  Party create(PartyRole role, const std::string& name,
               const std::optional<PartyOpeningInput>& input) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return createPartyWithOpeningBalance(tx, fixture_.services, role, named(name), input);
    });
  }

  // The role is passed along with the balance because it decides the wording of balanceType, for
  // example "customer_owes_me" or "i_owe_vendor".
  Json balance(PartyRole role, int64_t partyId) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return partyBalanceJson(role, readPartyStatementBalance(tx, partyId));
    });
  }

  // "<posting role> <direction> <currency> <units> <base units> <party or ->" per opening line.
  std::vector<std::string> openingLines() {
    // Ordering by entry and then by line index makes the list repeatable, so tests can compare it
    // whole. The filter on source kind keeps postings of other kinds out.
    return fixture_.transaction([](TransactionContext& tx) {
      std::vector<std::string> lines;
      // Amounts are integers in units of 1/10000, so 100 USD reads as 1000000. The base amount is
      // the same line in the workspace currency.
      for (const Json& row : tx.getAllAsync(
               "SELECT a.posting_role, l.direction, l.currency, l.amount_minor, "
               "l.base_amount_minor, l.party_id FROM journal_lines l JOIN journal_entries e ON "
               "e.id = l.journal_entry_id JOIN accounts a ON a.id = l.account_id WHERE "
               "e.source_kind = 'opening_balance_document' ORDER BY e.id, l.line_index")) {
        lines.push_back(
            row.at("posting_role").get<std::string>() + " " +
            row.at("direction").get<std::string>() + " " + row.at("currency").get<std::string>() +
            " " + std::to_string(row.at("amount_minor").get<int64_t>()) + " " +
            std::to_string(row.at("base_amount_minor").get<int64_t>()) + " " +
            (row.at("party_id").is_null() ? std::string("-")
                                          : std::to_string(row.at("party_id").get<int64_t>())));
      }
      return lines;
    });
  }

  int64_t count(const std::string& table) {
    // COUNT returns a row even for an empty table, so the result is dereferenced without a check.
    return fixture_.transaction([&](TransactionContext& tx) {
      return tx.getFirstAsync("SELECT COUNT(*) AS n FROM " + table)->at("n").get<int64_t>();
    });
  }

  CatalogFixture fixture_;
};

TEST_F(PartyOpeningTest, EachCurrencyPostsItsOwnDocumentAndReadsBackAsTheStatementBalance) {
  // The two currencies share one opening day but become separate documents. The EUR entry brings
  // its own rate of 1.2, while USD, the base currency, needs none.
  const Party customer = create(PartyRole::Customer, "Acme",
                                opening({{"USD", "100", std::nullopt}, {"EUR", "50", "1.2"}}));
  const Party vendor =
      create(PartyRole::Vendor, "Supplier", opening({{"USD", "-250.5", std::nullopt}}));
  const std::string c = std::to_string(customer.id);
  const std::string v = std::to_string(vendor.id);
  // Each document posts two lines: the party's account in the entered currency and the equity side
  // in base currency. For 50 EUR at 1.2 that is 500000 units against 600000 base units. The
  // vendor's negative amount becomes a credit to payables of 2505000, so the sign decides the
  // direction and the stored units stay positive. Only the party's line carries the party id.
  EXPECT_EQ(openingLines(), (std::vector<std::string>{
                                "accounts_receivable debit USD 1000000 1000000 " + c,
                                "opening_balance_equity credit USD 1000000 1000000 -",
                                "accounts_receivable debit EUR 500000 600000 " + c,
                                "opening_balance_equity credit USD 600000 600000 -",
                                "accounts_payable credit USD 2505000 2505000 " + v,
                                "opening_balance_equity debit USD 2505000 2505000 -",
                            }));
  // The headline balance adds the base values, 60 for EUR and 100 for USD, giving 160. The
  // per-currency list is ordered by code, so EUR comes first although USD was entered first.
  // Comparing canonical text makes key order irrelevant.
  EXPECT_EQ(canonicalJson(balance(PartyRole::Customer, customer.id)), canonicalJson(Json::parse(R"({
      "balance": "160.0000", "balanceAmount": "160.0000", "balanceType": "customer_owes_me",
      "currency": "USD", "canAddOpeningBalance": false,
      "balances": [{"currency": "EUR", "balance": "50.0000", "baseBalance": "60.0000"},
                   {"currency": "USD", "balance": "100.0000", "baseBalance": "100.0000"}]})")));
  // The balance keeps its sign, balanceAmount is its absolute value, and balanceType says who owes
  // whom.
  const Json vendorBalance = balance(PartyRole::Vendor, vendor.id);
  EXPECT_EQ(vendorBalance.at("balance"), "-250.5000");
  EXPECT_EQ(vendorBalance.at("balanceAmount"), "250.5000");
  EXPECT_EQ(vendorBalance.at("balanceType"), "i_owe_vendor");

  fixture_.transaction([&](TransactionContext& tx) {
    const Json documents = getPartyOpeningBalances(tx, customer.id);
    ASSERT_EQ(documents.size(), 2u);
    // Documents come back in the order they were entered, unlike the per-currency balances, so EUR
    // is the second one here.
    EXPECT_EQ(documents[1].at("currency"), "EUR");
    EXPECT_EQ(documents[1].at("baseAmount"), "60.0000");
    EXPECT_EQ(documents[1].at("status"), "posted");
    // The customer has one head row per currency document, not one for the whole party.
    EXPECT_EQ(tx.getFirstAsync("SELECT COUNT(*) AS n FROM opening_balance_heads WHERE "
                               "target_type = 'party' AND target_id = ?",
                               {customer.id})
                  ->at("n"),
              2);
    // The engine's rebuild rule re-posts a stored document unchanged.
    rebuildPostingForSource(tx, "opening_balance_document", documents[1].at("id").get<int64_t>());
  });
  // Three documents of two lines each: the rebuild replaced the lines of the EUR document and did
  // not add a second set.
  EXPECT_EQ(openingLines().size(), 6u);
  EXPECT_EQ(balance(PartyRole::Customer, customer.id).at("balance"), "160.0000");
  // Each matching record adds 1 through the bool. The two customer documents and the vendor
  // document are audited separately, hence three.
  int submitted = 0;
  for (const MutationAuditRecord& record : fixture_.audit.records)
    submitted += record.resource == "opening-balances" && record.action == "submit";
  EXPECT_EQ(submitted, 3);
}

TEST_F(PartyOpeningTest, RefusedOpeningsLeaveNeitherPartyNorPosting) {
  fixture_.transaction([](TransactionContext& tx) {
    tx.runAsync(
        "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) VALUES "
        "('fx-later', '2026-01-02', 'EUR', 'USD', 1.1)");
  });
  std::vector<PartyOpeningAmount> nine;
  // The list includes SAR, which on its own gives disabled_currency below. The expected code is
  // invalid_input, so a list of nine is turned away before that currency is judged.
  for (const char* code : {"USD", "EUR", "GBP", "JPY", "SAR", "AED", "EGP", "TRY", "CHF"})
    nine.push_back({code, "1", "1"});
  struct Case {
    PartyOpeningInput input;
    std::string expected;
  };
  const std::string prefix = "resources.opening-balances.errors.";
  // Each row breaks one rule. "1.23456" has more than four decimals, and "usd" counts as the same
  // currency as "USD". The EUR row without book value is 100 units at 0.0001, which is 0.01 of a
  // base unit and rounds to zero. A missing rate and a rate of zero give different codes.
  const Case cases[] = {
      {opening({{"USD", "0", std::nullopt}}), prefix + "invalid_input"},
      {opening({{"USD", "abc", std::nullopt}}), prefix + "invalid_input"},
      {opening({{"USD", "1.23456", std::nullopt}}), prefix + "invalid_input"},
      {opening({}), prefix + "invalid_input"},
      {opening(nine), prefix + "invalid_input"},
      {opening({{"USD", "10", std::nullopt}, {"usd", "5", std::nullopt}}),
       prefix + "duplicate_currency"},
      // The only stored rate is dated after the opening day.
      {opening({{"EUR", "10", std::nullopt}}), prefix + "exchange_rate_required"},
      {opening({{"EUR", "10", "0"}}), prefix + "invalid_input"},
      {opening({{"EUR", "0.01", "0.0001"}}), prefix + "invalid_input"},  // no book value
      {opening({{"SAR", "10", "0.27"}}), "currencySettings.errors.disabled_currency"},
      {opening({{"XYZ", "10", "1"}}), "money.errors.unsupported_currency"},
      {opening({{"USD", "10", std::nullopt}}, "2026-02-30"), prefix + "invalid_date"},
  };
  for (const Case& c : cases) {
    // The party and its opening are created in one call, so the refusal must undo both; the counts
    // after the loop check that.
    EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
      createPartyWithOpeningBalance(tx, fixture_.services, PartyRole::Customer, named("Acme"),
                                    c.input);
    }),
              c.expected);
  }
  // These counts have to be read before the next party is created, since they expect empty tables.
  EXPECT_EQ(count("parties"), 0);
  EXPECT_EQ(count("opening_balances"), 0);
  EXPECT_EQ(count("journal_entries"), 0);

  // The stored rate serves an opening dated on or after it.
  const Party later =
      create(PartyRole::Customer, "Later", opening({{"EUR", "10", std::nullopt}}, "2026-01-05"));
  // No rate was entered, so the stored 1.1 of 2026-01-02 applies to the opening of 2026-01-05: 10
  // EUR becomes 11.0000 in base currency.
  EXPECT_EQ(balance(PartyRole::Customer, later.id).at("balance"), "11.0000");
  // A second opening, a party without the role and an archived party are refused.
  const Party vendorOnly = create(PartyRole::Vendor, "Vendor only", std::nullopt);
  // These go through postPartyOpeningBalance, which adds an opening to a party that already
  // exists. A wrong role and an unknown id give the same code, while a party that already has an
  // opening gets its own.
  const struct {
    PartyRole role;
    int64_t id;
    std::string expected;
  } targets[] = {
      {PartyRole::Customer, later.id, prefix + "opening_exists"},
      {PartyRole::Customer, vendorOnly.id, prefix + "target_unavailable"},
      {PartyRole::Vendor, 999, prefix + "target_unavailable"},
  };
  // The amount itself is valid in each attempt, so the refusal can only come from the target.
  for (const auto& target : targets) {
    EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
      postPartyOpeningBalance(tx, fixture_.services, target.role, target.id,
                              opening({{"USD", "1", std::nullopt}}));
    }),
              target.expected);
  }
  // This party has the vendor role and no opening yet, so archiving is the one thing left that can
  // make it unavailable.
  fixture_.transaction([&](TransactionContext& tx) {
    archiveParty(tx, fixture_.services, PartyRole::Vendor, vendorOnly.id);
  });
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    postPartyOpeningBalance(tx, fixture_.services, PartyRole::Vendor, vendorOnly.id,
                            opening({{"USD", "1", std::nullopt}}));
  }),
            prefix + "target_unavailable");
}

TEST_F(PartyOpeningTest, AnyPostingNamingThePartyClosesTheOpeningWithoutMovingTheBalance) {
  const Party customer = create(PartyRole::Customer, "Acme", std::nullopt);
  // A party without postings may still take an opening; this is the starting point that the
  // posting below changes.
  EXPECT_TRUE(balance(PartyRole::Customer, customer.id).at("canAddOpeningBalance").get<bool>());
  fixture_.transaction([&](TransactionContext& tx) {
    // The source row is inserted first because the posting refers to it by id.
    const int64_t source =
        tx.runAsync(
              "INSERT INTO accountant_journals (sync_id, effective_on, purpose, fact_json) "
              "VALUES ('aj-1', '2026-01-03', 'adjustment', '{}')")
            .lastInsertRowId;
    PostingSource posting;
    posting.sourceKind = "accountant_journal";
    posting.sourceId = source;
    posting.sourceEvent = "adjustment";
    posting.effectiveAt = "2026-01-03";
    posting.description = "Revenue named for the customer";
    PostingLine debit;
    debit.accountCode = "opening_balance_equity";
    debit.direction = "debit";
    debit.amount = "10";
    debit.currency = "USD";
    // The credit starts as a copy of the debit, so amount and currency match and the entry
    // balances. Only the account, the direction and the party are changed.
    PostingLine credit = debit;
    credit.accountCode = "sales_revenue";
    credit.direction = "credit";
    // The party is named on a revenue line, not on receivables, and the debit names nobody. That
    // separates the two questions asked below.
    credit.partyId = customer.id;
    replacePosting(tx, posting, {debit, credit});
  });
  const Json read = balance(PartyRole::Customer, customer.id);
  // The balance stays at zero because revenue is not what the customer owes, yet the line is
  // enough to close the opening. A zero balance still reports the customer's own balance type.
  EXPECT_EQ(read.at("balance"), "0.0000");
  EXPECT_EQ(read.at("balanceType"), "customer_owes_me");
  EXPECT_FALSE(read.at("canAddOpeningBalance").get<bool>());
}

TEST_F(PartyOpeningTest, InvoiceCustomerDetailsCarryPhoneAndBalancesWhenAsked) {
  PartyInput input = named("Acme");
  // The surrounding spaces are deliberate: the details read further down are expected to show
  // "0991".
  input.phone = " 0991 ";
  const int64_t customer = fixture_.transaction([&](TransactionContext& tx) {
    const Party party = createPartyWithOpeningBalance(tx, fixture_.services, PartyRole::Customer,
                                                      input, opening({{"USD", "12.5", {}}}));
    return party.id;
  });
  // The invoice is written straight to its table and never posted, so it adds nothing to the
  // ledger and the balance remains the opening's 12.5.
  const int64_t invoice = fixture_.transaction([&](TransactionContext& tx) {
    return tx
        .runAsync(
            "INSERT INTO invoices (sync_id, invoice_number, customer_id, currency, base_currency, "
            "issued_at) VALUES ('inv-1', 'INV-1', ?, 'USD', 'USD', '2026-01-05')",
            {customer})
        .lastInsertRowId;
  });
  fixture_.transaction([&](TransactionContext& tx) {
    const auto plain = readInvoiceCustomerDetails(tx, invoice, false);
    ASSERT_TRUE(plain);
    // The whole object is compared, so this also proves that no "balances" key appears when
    // balances were not asked for. The customer id is 1 because Acme is the first party in a new
    // workspace.
    EXPECT_EQ(*plain, Json::parse(R"({"customerId": 1, "name": "Acme", "phone": "0991"})"));
    const auto withBalances = readInvoiceCustomerDetails(tx, invoice, true);
    ASSERT_TRUE(withBalances);
    EXPECT_EQ(withBalances->at("balances").at("balance"), "12.5000");
    // Just one invoice exists, so the next id has none, and the result is empty instead of an
    // error.
    EXPECT_FALSE(readInvoiceCustomerDetails(tx, invoice + 1, true));
  });
}

// A customer's opening kept as one journal by an older version of the books is adopted as a
// posted legacy document heading its currency, without posting again; adopting twice answers the
// same document, and a journal that lost a line is refused with legacy_changed.
TEST_F(PartyOpeningTest, ALegacyOpeningJournalIsAdoptedAsItWasWritten) {
  const Party party = create(PartyRole::Customer, "Old customer", std::nullopt);
  const auto legacyJournal = [&](int64_t units) {
    return fixture_.transaction([&](TransactionContext& tx) {
      PostingSource source;
      source.sourceKind = "party_opening_balance";
      source.sourceId = party.id;
      source.sourceEvent = "opening_balance";
      source.effectiveAt = "2025-12-31";
      source.description = "Opening balance";
      PostingLine receivable;
      receivable.accountCode = "accounts_receivable";
      receivable.direction = "debit";
      receivable.currency = "USD";
      receivable.baseCurrency = "USD";
      receivable.exactUnits = ExactUnits{units, units};
      receivable.partyId = party.id;
      PostingLine equity = receivable;
      equity.accountCode = "opening_balance_equity";
      equity.direction = "credit";
      equity.partyId.reset();
      replacePosting(tx, source, {receivable, equity});
      return integerMember(*tx.getFirstAsync("SELECT id FROM journal_entries WHERE source_kind = "
                                             "'party_opening_balance' AND source_id = ?",
                                             {party.id}),
                           "id");
    });
  };
  const int64_t entry = legacyJournal(1250000);
  const auto adopt = [&] {
    return fixture_.transaction(
        [&](TransactionContext& tx) { return adoptLegacyOpening(tx, fixture_.services, entry); });
  };
  // Before adopting, the journal is listed as eligible and its preview says what the document
  // will record, writing nothing.
  const auto listed = [&] {
    return fixture_.transaction([&](TransactionContext& tx) {
      const Json journals = listLegacyOpeningJournals(tx);
      EXPECT_EQ(journals.size(), 1u) << journals;
      return journals.at(0);
    });
  };
  fixture_.transaction([&](TransactionContext& tx) {
    const Json preview = previewLegacyOpening(tx, entry);
    EXPECT_EQ(preview.at("state"), "eligible");
    EXPECT_EQ(preview.at("target"), "customer");
    EXPECT_EQ(preview.at("targetName"), "Old customer");
    EXPECT_EQ(preview.at("effectiveOn"), "2025-12-31");
    EXPECT_EQ(preview.at("amountMinor"), 1250000);
    EXPECT_EQ(preview.at("baseAmountMinor"), 1250000);
    ASSERT_EQ(preview.at("lines").size(), 2u);
    EXPECT_EQ(preview.at("lines").at(0).at("direction"), "debit");
    EXPECT_TRUE(preview.at("lines").at(0).at("accountNames").contains("ar"));
    EXPECT_EQ(preview.at("openingBalanceId"), nullptr);
    EXPECT_FALSE(tx.getFirstAsync("SELECT 1 AS found FROM opening_balances"));
  });
  EXPECT_EQ(listed().at("state"), "eligible");
  const Json adopted = adopt();
  EXPECT_EQ(listed().at("state"), "adopted");
  EXPECT_EQ(listed().at("openingBalanceId"), adopted.at("id"));
  EXPECT_EQ(adopted.at("syncId"), "opening:party:" + party.syncId);
  EXPECT_EQ(adopted.at("amount"), "125.0000");
  EXPECT_EQ(adopted.at("effectiveOn"), "2025-12-31");
  EXPECT_EQ(adopted.at("status"), "posted");
  EXPECT_EQ(adopt().at("id"), adopted.at("id"));
  fixture_.transaction([&](TransactionContext& tx) {
    EXPECT_EQ(integerMember(*tx.getFirstAsync("SELECT legacy FROM opening_balances WHERE id = ?",
                                              {adopted.at("id")}),
                            "legacy"),
              1);
    EXPECT_EQ(integerMember(*tx.getFirstAsync("SELECT document_id FROM opening_balance_heads "
                                              "WHERE target_type = 'party' AND target_id = ?",
                                              {party.id}),
                            "document_id"),
              adopted.at("id").get<int64_t>());
    // Nothing was posted for the adoption itself.
    EXPECT_FALSE(tx.getFirstAsync(
        "SELECT 1 AS found FROM journal_entries WHERE source_kind = 'opening_balance_document'"));
  });
  // The old source can no longer rewrite the adopted journal.
  try {
    legacyJournal(1300000);
    ADD_FAILURE() << "an adopted legacy journal was rewritten";
  } catch (const PostingError& error) {
    EXPECT_EQ(error.code(), "resources.opening-balances.errors.immutable");
  }
  // Rebuilding the document keeps the legacy journal and posts nothing of its own.
  fixture_.transaction([&](TransactionContext& tx) {
    rebuildPostingForSource(tx, "opening_balance_document", adopted.at("id").get<int64_t>());
    EXPECT_FALSE(tx.getFirstAsync(
        "SELECT 1 AS found FROM journal_entries WHERE source_kind = 'opening_balance_document'"));
  });
  EXPECT_EQ(balance(PartyRole::Customer, party.id).at("balance"), "125.0000");
  // A journal changed behind the document's back is refused wherever the document is used.
  const auto tamper = [&](int64_t units) {
    fixture_.transaction([&](TransactionContext& tx) {
      tx.runAsync(
          "UPDATE journal_lines SET amount_minor = ?1, base_amount_minor = ?1 WHERE "
          "journal_entry_id = ?2",
          {units, entry});
    });
  };
  tamper(1300000);
  const auto refusal = [&](const std::function<void(TransactionContext&)>& work) {
    try {
      fixture_.transaction(work);
    } catch (const CatalogError& error) {
      return error.code();
    }
    return std::string("none");
  };
  const std::string changed = "resources.opening-balances.errors.legacy_changed";
  const int64_t adoptedId = adopted.at("id").get<int64_t>();
  EXPECT_EQ(
      refusal([&](TransactionContext& tx) { adoptLegacyOpening(tx, fixture_.services, entry); }),
      changed);
  EXPECT_EQ(refusal([&](TransactionContext& tx) { previewLegacyOpening(tx, entry); }), changed);
  EXPECT_EQ(listed().at("state"), "changed");
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              rebuildPostingForSource(tx, "opening_balance_document", adoptedId);
            }),
            changed);
  EXPECT_EQ(refusal([&](TransactionContext& tx) {
              cancelOpeningBalance(tx, fixture_.services, adoptedId, "Wrong");
            }),
            changed);
  // Cancelling the adopted document reverses the legacy journal it records.
  tamper(1250000);
  fixture_.transaction([&](TransactionContext& tx) {
    EXPECT_EQ(cancelOpeningBalance(tx, fixture_.services, adoptedId, "Entered twice").at("status"),
              "cancelled");
  });
  EXPECT_EQ(balance(PartyRole::Customer, party.id).at("balance"), "0.0000");
}

// An opening saved as a draft posts nothing until it is posted at the revision last read; a
// cancelled opening is amended by a new draft that names it, once.
TEST_F(PartyOpeningTest, DraftsPostAtTheirRevisionAndCancelledOpeningsAreAmendedOnce) {
  const Party party = create(PartyRole::Customer, "Draft customer", std::nullopt);
  const auto draftInput = [&](const std::string& amount) {
    OpeningDraftInput input;
    input.target = "customer";
    input.targetId = party.id;
    input.effectiveOn = "2026-01-01";
    input.amount = {"USD", amount, std::nullopt};
    return input;
  };
  const auto attempt = [&](const std::function<Json(TransactionContext&)>& work) {
    try {
      return fixture_.transaction(work).at("status").get<std::string>();
    } catch (const CatalogError& error) {
      return error.code().substr(error.code().rfind('.') + 1);
    }
  };
  const Json draft = fixture_.transaction([&](TransactionContext& tx) {
    return saveOpeningBalanceDraft(tx, fixture_.services, draftInput("40"));
  });
  const int64_t id = draft.at("id").get<int64_t>();
  EXPECT_EQ(draft.at("status"), "draft");
  EXPECT_EQ(draft.at("revision"), 1);
  EXPECT_TRUE(openingLines().empty());
  OpeningDraftInput change = draftInput("75");
  change.id = id;
  struct Step {
    const char* what;
    std::function<Json(TransactionContext&)> work;
    const char* expected;
  };
  const std::vector<Step> steps = {
      {"save without the revision read",
       [&](TransactionContext& tx) {
         return saveOpeningBalanceDraft(tx, fixture_.services, change);
       },
       "changed"},
      {"save at revision 1",
       [&](TransactionContext& tx) {
         OpeningDraftInput current = change;
         current.expectedRevision = 1;
         return saveOpeningBalanceDraft(tx, fixture_.services, current);
       },
       "draft"},
      {"post at the old revision",
       [&](TransactionContext& tx) {
         return postOpeningBalanceDraft(tx, fixture_.services, id, 1);
       },
       "changed"},
      {"post at revision 2",
       [&](TransactionContext& tx) {
         return postOpeningBalanceDraft(tx, fixture_.services, id, 2);
       },
       "posted"},
      {"post again",
       [&](TransactionContext& tx) {
         return postOpeningBalanceDraft(tx, fixture_.services, id, 3);
       },
       "immutable"},
      {"a second draft in the same currency",
       [&](TransactionContext& tx) {
         const Json second = saveOpeningBalanceDraft(tx, fixture_.services, draftInput("5"));
         return postOpeningBalanceDraft(tx, fixture_.services, second.at("id").get<int64_t>(), 1);
       },
       "correction_required"},
      {"amend the posted opening",
       [&](TransactionContext& tx) {
         OpeningDraftInput amendment = draftInput("80");
         amendment.amendedFromId = id;
         amendment.reason = "Counted again";
         return saveOpeningBalanceDraft(tx, fixture_.services, amendment);
       },
       "immutable"},
  };
  for (const Step& step : steps)
    EXPECT_EQ(attempt(step.work), step.expected) << step.what;
  EXPECT_EQ(balance(PartyRole::Customer, party.id).at("balance"), "75.0000");

  fixture_.transaction(
      [&](TransactionContext& tx) { cancelOpeningBalance(tx, fixture_.services, id, "Wrong"); });
  OpeningDraftInput amendment = draftInput("80");
  amendment.amendedFromId = id;
  EXPECT_EQ(attempt([&](TransactionContext& tx) {
              return saveOpeningBalanceDraft(tx, fixture_.services, amendment);
            }),
            "reason_required");
  amendment.reason = "Counted again";
  fixture_.transaction([&](TransactionContext& tx) {
    const Json amended = saveOpeningBalanceDraft(tx, fixture_.services, amendment);
    EXPECT_EQ(amended.at("amended_from_id"), id);
    EXPECT_EQ(postOpeningBalanceDraft(tx, fixture_.services, amended.at("id").get<int64_t>(), 1)
                  .at("status"),
              "posted");
  });
  EXPECT_EQ(attempt([&](TransactionContext& tx) {
              return saveOpeningBalanceDraft(tx, fixture_.services, amendment);
            }),
            "changed");
  EXPECT_EQ(balance(PartyRole::Customer, party.id).at("balance"), "80.0000");
}

// A money account's opening drafted and posted: its ledger holds the cash against opening
// balance equity, and a second opening of it is a correction.
TEST_F(PartyOpeningTest, AMoneyAccountOpeningIsDraftedAndPosted) {
  const int64_t till = fixture_.transaction([&](TransactionContext& tx) {
    MoneyAccountInput input;
    input.name = "Back till";
    input.currency = "USD";
    return createMoneyAccount(tx, input, fixture_.services).id;
  });
  OpeningDraftInput input;
  input.target = "money_account";
  input.targetId = till;
  input.effectiveOn = "2026-01-01";
  input.amount = {"USD", "300", std::nullopt};
  const auto saveAndPost = [&] {
    return fixture_.transaction([&](TransactionContext& tx) {
      const Json draft = saveOpeningBalanceDraft(tx, fixture_.services, input);
      return postOpeningBalanceDraft(tx, fixture_.services, draft.at("id").get<int64_t>(), 1);
    });
  };
  EXPECT_EQ(saveAndPost().at("status"), "posted");
  // "<account code> <direction> <base units> <money account or ->" per opening line.
  const auto lines = fixture_.transaction([&](TransactionContext& tx) {
    std::vector<std::string> shown;
    for (const Json& row : tx.getAllAsync(
             "SELECT a.code, l.direction, l.base_amount_minor, l.money_account_id FROM "
             "journal_lines l JOIN journal_entries e ON e.id = l.journal_entry_id JOIN accounts a "
             "ON a.id = l.account_id WHERE e.source_kind = 'opening_balance_document' ORDER BY "
             "l.line_index"))
      shown.push_back(textMember(row, "direction") + " " +
                      std::to_string(integerMember(row, "base_amount_minor")) + " " +
                      (row.at("money_account_id").is_null()
                           ? textMember(row, "code")
                           : "till " + std::to_string(integerMember(row, "money_account_id"))));
    return shown;
  });
  EXPECT_EQ(lines, (std::vector<std::string>{"debit 3000000 till " + std::to_string(till),
                                             "credit 3000000 opening_balance_equity"}));
  try {
    saveAndPost();
    ADD_FAILURE() << "a second opening of the till was posted";
  } catch (const CatalogError& error) {
    EXPECT_EQ(error.code(), "resources.opening-balances.errors.correction_required");
  }
  EXPECT_EQ(count("opening_balances"), 1);
}

// A foreign-currency draft valued at the stored rate is not posted at another value: the rate
// changed after it was saved.
TEST_F(PartyOpeningTest, ADraftWhoseValueChangedIsReviewedBeforePosting) {
  const Party party = create(PartyRole::Vendor, "Euro vendor", std::nullopt);
  fixture_.transaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
    tx.runAsync(
        "INSERT INTO exchange_rates (sync_id, rate_date, from_currency, to_currency, rate) VALUES "
        "('fx-new-year', '2026-01-01', 'EUR', 'USD', 1.1)");
  });
  OpeningDraftInput input;
  input.target = "vendor";
  input.targetId = party.id;
  input.effectiveOn = "2026-01-01";
  input.amount = {"EUR", "-100", std::nullopt};
  const Json draft = fixture_.transaction([&](TransactionContext& tx) {
    return saveOpeningBalanceDraft(tx, fixture_.services, input);
  });
  EXPECT_EQ(draft.at("base_amount_minor"), -1100000);
  fixture_.transaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE exchange_rates SET rate = 1.2 WHERE sync_id = 'fx-new-year'");
  });
  try {
    fixture_.transaction([&](TransactionContext& tx) {
      postOpeningBalanceDraft(tx, fixture_.services, draft.at("id").get<int64_t>(), 1);
    });
    ADD_FAILURE() << "a draft was posted at a value it was not saved with";
  } catch (const CatalogError& error) {
    EXPECT_EQ(error.code(), "resources.opening-balances.errors.currency_changed");
  }
  EXPECT_TRUE(openingLines().empty());
}

}  // namespace
}  // namespace kestrova::app
