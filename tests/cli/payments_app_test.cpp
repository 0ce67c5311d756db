// Payments, money accounts, matching and currency conversions through `kestrova app`, run as a
// separate process on a fresh workspace: the operations are reachable, post their journals and
// answer refusals with their codes.
#include <gtest/gtest.h>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

// Quotes and line breaks inside values are escaped by dump(), so a request stays on one line
// whatever its arguments hold. The tests join requests in order and read the answers by the same
// index.
std::string request(const std::string& op, const Json& args) {
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

using PaymentsAppTest = testing::ActivatedWorkspaceTest;

TEST_F(PaymentsAppTest, PaymentsAndConversionsPostThroughTheConsole) {
  // The fresh workspace already has money account 1, so the Euro bank created here becomes account
  // 2. The conversion and the refused payment below rely on both ids.
  const auto answers =
      app(request("workspace.set-enabled-currencies", {{"codes", {"EUR", "USD"}}}) +
          request("customers.create", {{"name", "Customer"}}) +
          request("money-accounts.create",
                  {{"name", "Euro bank"}, {"kind", "bank"}, {"currency", "EUR"}}) +
          request("payments.create", {{"partyId", 1},
                                      {"direction", "inflow"},
                                      {"amount", "100.00"},
                                      {"currency", "USD"},
                                      {"paidAt", "2026-03-01T10:00:00.000Z"}}) +
          request("payment-matching.list", {{"partyId", 1}, {"direction", "inflow"}}) +
          request("currency-conversions.create", {{"fromMoneyAccountId", 1},
                                                  {"toMoneyAccountId", 2},
                                                  {"sourceAmountMinor", 1100000},
                                                  {"destinationAmountMinor", 1000000},
                                                  {"destinationRate", "1.12"},
                                                  {"convertedAt", "2026-03-02"}}) +
          request("journal-entries.list", {{"sourceKind", "payment"}}) +
          request("payments.create", {{"partyId", 1},
                                      {"moneyAccountId", 2},
                                      {"direction", "inflow"},
                                      {"amount", "5"},
                                      {"currency", "USD"},
                                      {"paidAt", "2026-03-01"}}) +
          request("payments.cancel", {{"id", 1}}) + request("payments.get", {{"id", 1}}));
  ASSERT_EQ(answers.size(), 10u);
  // The first seven requests must succeed. The eighth is the expected refusal, and the
  // cancellation after it is checked through the payment that is read last.
  for (size_t i = 0; i < 7; ++i)
    EXPECT_TRUE(answers[i].contains("ok")) << i << " " << answers[i].dump();
  EXPECT_EQ(answers[2]["ok"]["currency"], "EUR");
  EXPECT_EQ(answers[3]["ok"]["paymentNumber"], "PAY-000001");
  EXPECT_EQ(answers[3]["ok"]["baseAmountMinor"], 1000000);
  // The payment was created without a target, so its whole 100.00, or 1000000 ten-thousandths, is
  // still open for matching.
  EXPECT_EQ(answers[4]["ok"]["payments"][0]["unappliedMinor"], 1000000);
  // The 100.00 EUR received are worth 112.00 USD at the rate of 1.12, and 110.00 USD were given
  // for them. The gain is 2.00, or 20000 ten-thousandths.
  EXPECT_EQ(answers[5]["ok"]["fxGainLossBaseAmountMinor"], 20000);
  // The filter leaves out the conversion's journal, and the list is read before the refused
  // payment and the cancellation, so only the first payment counts.
  EXPECT_EQ(answers[6]["ok"]["rows"].size(), 1u);
  // Account 2 holds EUR while this payment is in USD.
  EXPECT_EQ(answers[7]["error"]["code"], "moneyAccounts.currencyMismatch");
  EXPECT_EQ(answers[7]["error"]["message"],
            "Payment currency must match the selected money account");
  EXPECT_EQ(answers[9]["ok"]["status"], "voided");
}

TEST_F(PaymentsAppTest, DraftsAllocationActionsAndArchivingThroughTheConsole) {
  const Json invoice = {
      {"partyId", 1},
      {"currency", "USD"},
      {"issuedAt", "2026-03-01"},
      {"paymentType", "credit"},
      {"items", Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", "90.00"}}})}};
  const Json draft = {{"partyId", 1},      {"direction", "inflow"},  {"amount", "50.00"},
                      {"currency", "USD"}, {"paidAt", "2026-03-02"}, {"draft", true}};
  // The correction is a copy of the draft with an id and a new amount. It is sent twice: before
  // the submit, where it is accepted, and after it, where the same request must be refused.
  Json corrected = draft;
  corrected["id"] = 1;
  corrected["amount"] = "90.00";
  // The steps depend on this order: the draft of 50.00 is corrected to 90.00, submitted, allocated
  // to the whole invoice and released again before it is archived.
  const auto answers =
      app(request("customers.create", {{"name", "Customer"}}) +
          request("invoices.create", {{"input", invoice}}) + request("payments.create", draft) +
          request("payments.update", corrected) + request("payments.submit", {{"id", 1}}) +
          request("payments.allocate", {{"id", 1},
                                        {"targetKind", "invoice"},
                                        {"targetId", 1},
                                        {"amountMinor", 900000},
                                        {"key", "op-1"}}) +
          request("payments.unallocate", {{"allocationId", 1}, {"reason", "Wrong invoice"}}) +
          request("payments.allocation-actions", {{"partyId", 1}}) +
          request("payments.update", corrected) + request("payments.archive", {{"id", 1}}) +
          request("payments.list", Json::object()) +
          request("journal-entries.list", {{"sourceKind", "payment_allocation_action"}}));
  ASSERT_EQ(answers.size(), 12u);
  // Index 8 is left out because the update of the submitted payment is meant to fail.
  for (size_t i : {1, 2, 3, 4, 5, 6, 7, 9})
    EXPECT_TRUE(answers[i].contains("ok")) << i << " " << answers[i].dump();
  EXPECT_EQ(answers[3]["ok"]["amountMinor"], 900000);
  EXPECT_EQ(answers[3]["ok"]["draft"], true);
  EXPECT_EQ(answers[4]["ok"]["paymentNumber"], "PAY-000001");
  // The key given by the caller comes back as the id of the action.
  EXPECT_EQ(answers[5]["ok"]["actionSyncId"], "op-1");
  EXPECT_EQ(answers[5]["ok"]["allocatedTargetAmountMinor"], 900000);
  // Removing an allocation does not erase it: the history keeps the allocation and adds the
  // removal as a second action, listed after it with its reason.
  ASSERT_EQ(answers[7]["ok"].size(), 2u);
  EXPECT_EQ(answers[7]["ok"][1]["kind"], "remove");
  EXPECT_EQ(answers[7]["ok"][1]["payload"]["reason"], "Wrong invoice");
  EXPECT_EQ(answers[8]["error"]["code"], "payments.submittedNotEditable");
  EXPECT_TRUE(answers[9]["ok"]["archivedAt"].is_string()) << answers[9];
  EXPECT_TRUE(answers[10]["ok"].empty()) << "archived payments leave the list";
  // The allocation and its removal each posted a journal entry of their own.
  EXPECT_EQ(answers[11]["ok"]["rows"].size(), 2u);
}

TEST_F(PaymentsAppTest, ADifferenceIsReviewedThenAcceptedThroughTheConsole) {
  const Json invoice = {
      {"partyId", 1},
      {"currency", "USD"},
      {"issuedAt", "2026-03-01"},
      {"paymentType", "credit"},
      {"items", Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", "100.00"}}})}};
  const Json target = {{"targetKind", "invoice"},
                       {"targetId", 1},
                       {"tenders", Json::array({{{"amount", "60.00"}}, {{"amount", "39.97"}}})}};
  const auto reviewed = app(request("customers.create", {{"name", "Customer"}}) +
                            request("invoices.create", {{"input", invoice}}) +
                            request("payments.review-settlement", target));
  ASSERT_EQ(reviewed.size(), 3u);
  ASSERT_TRUE(reviewed[2].contains("ok")) << reviewed[2];
  EXPECT_EQ(reviewed[2]["ok"]["difference"], 300);
  Json accepted = target;
  accepted["difference"] = reviewed[2]["ok"]["difference"];
  accepted["snapshot"] = reviewed[2]["ok"]["snapshot"];
  accepted["paidAt"] = "2026-03-04";  // the day the person entered, not the day it is typed in
  Json stale = accepted;
  stale["difference"] = 200;
  const auto answers = app(request("payments.accept-difference", stale) +
                           request("payments.accept-difference", accepted) +
                           request("journal-entries.list", {{"sourceKind", "payment"}}));
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0]["error"]["code"], "paymentEntry.acceptanceChanged");
  EXPECT_EQ(answers[0]["error"]["message"],
            "Payment details changed. Review and accept the difference again.");
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
  EXPECT_EQ(answers[1]["ok"]["payments"].size(), 2u);
  for (const Json& payment : answers[1]["ok"]["payments"])
    EXPECT_EQ(payment["paidAt"], "2026-03-04") << payment;
  EXPECT_EQ(answers[2]["ok"]["rows"].size(), 2u);
}

TEST_F(PaymentsAppTest, ACashDraftIsFirstSubmittedWithItsReviewedDifference) {
  Json invoice = {
      {"currency", "USD"},
      {"issuedAt", "2026-03-01"},
      {"paymentType", "cash"},
      {"cashTenders", Json::array({{{"amount", "99.97"}}})},
      {"items", Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", "100.00"}}})}};
  // The settlement can be reviewed while the invoice is still a draft. Its single tender of 99.97
  // leaves 0.03 of the 100.00 open.
  const auto reviewed = app(
      request("invoices.save-draft", {{"input", invoice}}) +
      request("payments.review-settlement",
              {{"targetKind", "invoice"}, {"targetId", 1}, {"tenders", invoice["cashTenders"]}}));
  ASSERT_EQ(reviewed.size(), 2u);
  ASSERT_TRUE(reviewed[1].contains("ok")) << reviewed[1];
  EXPECT_EQ(reviewed[1]["ok"]["difference"], 300);
  // The whole review answer, with its difference and the rest, goes back into the invoice as the
  // acceptance.
  invoice["cashAcceptance"] = reviewed[1]["ok"];
  // The draft is saved again with the acceptance before the submit, so that the submitted input
  // equals the stored draft. A submit that differs from its draft is refused.
  const auto answers = app(request("invoices.save-draft", {{"id", 1}, {"input", invoice}}) +
                           request("invoices.submit", {{"id", 1}, {"input", invoice}}) +
                           request("journal-entries.list", {{"sourceKind", "invoice"}}));
  ASSERT_EQ(answers.size(), 3u);
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
  EXPECT_EQ(answers[1]["ok"]["docstatus"], 1);
  EXPECT_EQ(answers[2]["ok"]["rows"].size(), 1u) << answers[2];
}

// A shop pays its rent in cash against an expense item made on the console; a payment for no
// party and no item is refused and leaves nothing behind.
TEST_F(PaymentsAppTest, ACashExpenseIsPaidAgainstATreasuryItem) {
  const Json rent = {{"treasuryItemId", 1},
                     {"direction", "outflow"},
                     {"amount", "250.00"},
                     {"currency", "USD"},
                     {"paidAt", "2026-03-01"}};
  Json nobody = rent;
  nobody.erase("treasuryItemId");
  const auto answers =
      app(request("treasury-items.create", {{"name", "Rent"}, {"kind", "expense"}}) +
          request("payments.create", rent) + request("journal-entries.get", {{"id", 1}}) +
          request("payments.create", nobody) + request("payments.list", Json::object()) +
          request("treasury-items.list", {{"kind", "expense"}}) +
          request("treasury-items.create", {{"name", " "}, {"kind", "expense"}}));
  ASSERT_EQ(answers.size(), 7u);
  for (size_t i : {0, 1, 2, 4, 5})
    ASSERT_TRUE(answers[i].contains("ok")) << i << " " << answers[i].dump();
  EXPECT_EQ(answers[1]["ok"]["treasuryItemId"], 1);
  const Json& lines = answers[2]["ok"]["lines"];
  ASSERT_EQ(lines.size(), 2u) << lines;
  EXPECT_EQ(lines[0]["accountCode"], "other_expense");
  EXPECT_EQ(lines[0]["direction"], "debit");
  EXPECT_EQ(lines[0]["amountMinor"], 2500000);
  EXPECT_EQ(lines[1]["direction"], "credit");
  EXPECT_EQ(lines[1]["moneyAccountId"], 1) << "out of the cash drawer";
  ASSERT_TRUE(answers[3].contains("error")) << answers[3];
  EXPECT_EQ(answers[3]["error"]["code"], "payments.counterpartyRequired");
  EXPECT_EQ(answers[3]["error"]["message"],
            "Choose a customer, a vendor or a treasury item for this payment.");
  EXPECT_EQ(answers[4]["ok"].size(), 1u) << "only the rent was paid";
  ASSERT_EQ(answers[5]["ok"].size(), 1u);
  EXPECT_EQ(answers[5]["ok"][0]["name"], "Rent");
  ASSERT_TRUE(answers[6].contains("error")) << answers[6];
  EXPECT_EQ(answers[6]["error"]["code"], "treasuryItems.invalid");
}

// A credit note applied to an open invoice of its customer leaves less of the invoice to pay, a
// debit note does the same to a bill of its vendor, and an application beyond what is open is
// refused. Removing the application opens the invoice again.
TEST_F(PaymentsAppTest, NotesAreAppliedToOpenDocumentsThroughTheConsole) {
  auto document = [](const std::string& amount) {
    return Json{
        {"input",
         {{"partyId", 1},
          {"currency", "USD"},
          {"issuedAt", "2026-03-01"},
          {"paymentType", "credit"},
          {"items", Json::array({{{"name", "Repair"}, {"quantity", 1}, {"unitPrice", amount}}})}}}};
  };
  auto apply = [](const std::string& kind, int64_t amountMinor) {
    return request("payment-matching.apply-note", {{"noteKind", kind},
                                                   {"noteId", 1},
                                                   {"targetId", 1},
                                                   {"amountMinor", amountMinor},
                                                   {"date", "2026-03-02"}});
  };
  const auto answers =
      app(request("customers.create", {{"name", "Ada"}, {"isVendor", true}}) +
          request("invoices.create", document("100.00")) +
          request("credit-notes.create", document("30.00")) +
          request("bills.create", document("50.00")) +
          request("debit-notes.create", document("20.00")) + apply("credit_note", 300000) +
          apply("debit_note", 200000) +
          request("payment-matching.list", {{"partyId", 1}, {"direction", "inflow"}}) +
          request("payment-matching.list", {{"partyId", 1}, {"direction", "outflow"}}) +
          request("reports.accounts-receivable", {{"aging", true}, {"to", "2026-03-31"}}) +
          apply("credit_note", 10000) +
          request("journal-entries.list", {{"sourceKind", "payment_allocation_action"}}) +
          request("payments.unallocate", {{"allocationId", 1}, {"reason", "Wrong invoice"}}) +
          request("payment-matching.list", {{"partyId", 1}, {"direction", "inflow"}}) +
          apply("credit_note", 300000));
  ASSERT_EQ(answers.size(), 15u);
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13})
    ASSERT_TRUE(answers[i].contains("ok")) << i << " " << answers[i].dump();
  EXPECT_EQ(answers[5]["ok"]["creditNoteId"], 1);
  EXPECT_TRUE(answers[5]["ok"]["paymentId"].is_null());
  EXPECT_EQ(answers[5]["ok"]["allocatedTargetAmountMinor"], 300000);
  EXPECT_EQ(answers[6]["ok"]["debitNoteId"], 1);
  ASSERT_EQ(answers[7]["ok"]["documents"].size(), 1u) << answers[7];
  EXPECT_EQ(answers[7]["ok"]["documents"][0]["openMinor"], 700000) << "100.00 less the 30.00 note";
  EXPECT_TRUE(answers[7]["ok"]["notes"].empty()) << "the note has no credit left";
  ASSERT_EQ(answers[8]["ok"]["documents"].size(), 1u) << answers[8];
  EXPECT_EQ(answers[8]["ok"]["documents"][0]["openMinor"], 300000) << "50.00 less the 20.00 note";
  // The receivable ageing owes 70.00 on the invoice and nothing on the spent note.
  const Json& aged = answers[9]["ok"]["rows"];
  ASSERT_FALSE(aged.empty()) << answers[9];
  EXPECT_EQ(aged[0]["id"], "invoice-1") << aged;
  EXPECT_EQ(aged[0]["values"]["openCharge"], "70.0000");
  ASSERT_TRUE(answers[10].contains("error")) << answers[10];
  EXPECT_EQ(answers[10]["error"]["code"], "allocation.exceedsBalance");
  // Each application is journalled; the removal (dated today) reverses the credit note's, and
  // the note is offered for matching again.
  EXPECT_EQ(answers[11]["ok"]["rows"].size(), 2u) << answers[11];
  EXPECT_EQ(answers[13]["ok"]["documents"][0]["openMinor"], 1000000) << answers[13];
  ASSERT_EQ(answers[13]["ok"]["notes"].size(), 1u) << answers[13];
  EXPECT_EQ(answers[13]["ok"]["notes"][0]["kind"], "credit_note");
  EXPECT_EQ(answers[13]["ok"]["notes"][0]["openMinor"], 300000);
  // Applying it again dated before that removal would count it twice in between.
  ASSERT_TRUE(answers[14].contains("error")) << answers[14];
  EXPECT_EQ(answers[14]["error"]["code"], "allocation.backdated");
}

}  // namespace
}  // namespace kestrova
