// The point of sale through `kestrova app`, run as a separate process on a fresh workspace: a
// register is created and taken by this installation, a session opens with counted cash and
// closes a cent short, and the refusals answer with their keys.
#include <gtest/gtest.h>

#include "tests/cli/kestrova_process.h"

namespace kestrova {
namespace {

std::string request(const std::string& op, const Json& args) {
  return Json{{"op", op}, {"args", args}}.dump() + "\n";
}

Json tillCount(const std::string& amount) {
  return Json::array({{{"moneyAccountSyncId", "seed-money-account-cash-usd"},
                       {"currency", "USD"},
                       {"amount", amount}}});
}

using PosAppTest = testing::ActivatedWorkspaceTest;

TEST_F(PosAppTest, ARegisterSessionOpensAndClosesThroughTheConsole) {
  const Json registerArgs = {{"name", "Front till"},
                             {"locationId", 1},
                             {"defaultCurrency", "USD"},
                             {"cashAccounts", Json::array({{{"moneyAccountId", 1}}})}};
  const auto answers =
      app(request("pos-registers.create", registerArgs) +
          request("pos-sessions.open", {{"registerId", 1}, {"openingCash", tillCount("100.00")}}) +
          request("pos-registers.bind", {{"id", 1}}) +
          request("pos-sessions.open",
                  {{"registerId", 1}, {"openingCash", tillCount("100.00")}, {"note", "Morning"}}) +
          request("pos-sessions.open", {{"registerId", 1}, {"openingCash", tillCount("1")}}) +
          request("pos-sessions.active", Json::object()) +
          request("pos-sessions.expected-cash", {{"sessionId", 1}}) +
          request("pos-sessions.close", {{"sessionId", 1}, {"closingCash", tillCount("99.99")}}) +
          request("pos-sessions.close", {{"sessionId", 1}, {"closingCash", tillCount("99.99")}}) +
          request("pos-sessions.close", {{"sessionId", 1}, {"closingCash", tillCount("100.00")}}) +
          request("pos-sessions.reconcile", {{"sessionId", 1}}) +
          request("pos-sessions.list", {{"registerId", 1}}) +
          request("pos-sessions.active", Json::object()) +
          request("pos-registers.retire", {{"id", 1}}) +
          request("pos-sessions.open", {{"registerId", 1}, {"openingCash", tillCount("1")}}) +
          request("pos-registers.get", {{"id", 9}}) +
          request("pos-sessions.open",
                  {{"registerId", 1}, {"openingCash", Json::array({{{"x", 1}}})}}) +
          request("pos-sessions.get", {{"id", 9}}));
  ASSERT_EQ(answers.size(), 18u);
  for (size_t i : {0, 2, 3, 5, 6, 7, 8, 10, 11, 12, 13})
    EXPECT_TRUE(answers[i].contains("ok")) << i << " " << answers[i].dump();
  EXPECT_TRUE(answers[0]["ok"]["createdInstallId"].get<std::string>().starts_with("qvo-"));
  EXPECT_EQ(answers[1]["error"]["code"], "pos.register_not_bound");
  EXPECT_EQ(answers[2]["ok"]["ownedHere"], true);
  EXPECT_EQ(answers[3]["ok"]["openingCash"][0]["amount_minor"], 1000000);
  EXPECT_EQ(answers[4]["error"]["code"], "pos.session_open");
  EXPECT_EQ(answers[4]["error"]["message"],
            "Close the existing session before making this change.");
  EXPECT_EQ(answers[5]["ok"]["id"], 1);
  EXPECT_EQ(answers[6]["ok"][0]["expected_minor"], 1000000);
  const Json till = answers[7]["ok"]["closure"]["closingCash"][0];
  EXPECT_EQ(till["declared_minor"], 999900);
  EXPECT_EQ(till["difference_minor"], -100);
  EXPECT_EQ(answers[8]["ok"]["closure"], answers[7]["ok"]["closure"]) << "the same close again";
  EXPECT_EQ(answers[9]["error"]["code"], "pos.session_already_closed");
  EXPECT_EQ(answers[10]["ok"][0]["cashRevision"], false);
  EXPECT_EQ(answers[11]["ok"]["items"][0]["status"], "closed");
  EXPECT_TRUE(answers[12]["ok"].is_null());
  EXPECT_TRUE(answers[13]["ok"]["archivedAt"].is_string());
  EXPECT_EQ(answers[14]["error"]["code"], "pos.register_retired");
  EXPECT_EQ(answers[15]["error"]["code"], "pos.register_not_found");
  EXPECT_EQ(answers[16]["error"]["code"], "console.invalid_argument");
  EXPECT_EQ(answers[17]["error"]["code"], "pos.session_not_found");
  EXPECT_EQ(answers[17]["error"]["message"], "Session not found.");
}

TEST_F(PosAppTest, AStaffMemberWithoutTheAssignmentPermissionCannotTakeARegister) {
  const Json registerArgs = {{"name", "Front till"},
                             {"locationId", 1},
                             {"defaultCurrency", "USD"},
                             {"cashAccounts", Json::array({{{"moneyAccountId", 1}}})}};
  ASSERT_TRUE(app(request("pos-registers.create", registerArgs))[0].contains("ok"));
  const testing::ProcessResult staff = testing::runKestrova(
      "app --as staff --grant pos.sessions.open --grant pos.registers.view",
      request("pos-registers.bind", {{"id", 1}}) + request("pos-registers.binding", {{"id", 1}}),
      root);
  ASSERT_EQ(staff.status, 0) << staff.err;
  const auto answers = testing::jsonLines(staff.out);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["error"]["message"], "Permission denied: pos-registers.assign");
  EXPECT_EQ(answers[1]["ok"]["state"], "unbound");
}

}  // namespace
}  // namespace kestrova
