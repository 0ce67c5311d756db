// Payments, money accounts, matching and currency conversions through `kestrova app`, run as a
// separate process on a fresh workspace: the operations are reachable, post their journals and
// answer refusals with their codes.
#include <gtest/gtest.h>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

std::string request(const std::string& op, const Json& args) {
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

using PaymentsAppTest = testing::ActivatedWorkspaceTest;

TEST_F(PaymentsAppTest, PaymentsAndConversionsPostThroughTheConsole) {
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
  for (size_t i = 0; i < 7; ++i)
    EXPECT_TRUE(answers[i].contains("ok")) << i << " " << answers[i].dump();
  EXPECT_EQ(answers[2]["ok"]["currency"], "EUR");
  EXPECT_EQ(answers[3]["ok"]["paymentNumber"], "PAY-000001");
  EXPECT_EQ(answers[3]["ok"]["baseAmountMinor"], 1000000);
  EXPECT_EQ(answers[4]["ok"]["payments"][0]["unappliedMinor"], 1000000);
  EXPECT_EQ(answers[5]["ok"]["fxGainLossBaseAmountMinor"], 20000);
  EXPECT_EQ(answers[6]["ok"]["rows"].size(), 1u);
  EXPECT_EQ(answers[7]["error"]["code"], "moneyAccounts.currencyMismatch");
  EXPECT_EQ(answers[7]["error"]["message"],
            "Payment currency must match the selected money account");
  EXPECT_EQ(answers[9]["ok"]["status"], "voided");
}

}  // namespace
}  // namespace kestrova
