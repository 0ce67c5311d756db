// The page's messages as the window process reads them: every wrong shape is refused, on any
// thread, without an exception; the calls of a message are answered by the real front-end
// service on a temporary data folder.
#include "shell/desktop/page_message.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "shell/desktop/page_calls.h"
#include "testing/temp_dir.h"

namespace kestrova::shell {
namespace {

TEST(PageMessageTest, RefusesEveryMessageWithAMemberOfTheWrongType) {
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  const std::string refused[] = {
      "",
      "not json",
      "[]",
      "5",
      R"({})",
      R"({"kind":5,"command":"desktop_update_status"})",
      R"({"kind":"nothing","command":"desktop_update_status"})",
      R"({"kind":"invoke"})",
      R"({"kind":"invoke","command":5})",
      R"({"kind":"invoke","command":null})",
      R"({"kind":"invoke","command":"desktop_update_status","args":5})",
      R"({"kind":"invoke","command":"desktop_update_status","args":"x"})",
      R"({"kind":"invoke","command":"desktop_update_status","args":[]})",
      R"({"kind":"window","action":["minimize"]})",
      R"({"kind":"window","action":"setTheme","args":true})",
      R"({"kind":"calls"})",
      R"({"kind":"calls","calls":{"op":"app.language"}})",
      R"({"kind":"calls","calls":"app.language"})",
      R"({"kind":"invoke","command":"desktop_update_status","args":{"n":1e400}})",
      R"({"kind":"calls","calls":[)" + deep + "]}",
  };
  for (const std::string& text : refused)
    EXPECT_FALSE(readPageMessage(text).has_value()) << text.substr(0, 80);
}

TEST(PageMessageTest, ReadsTheMessagesOfTheBridgeScript) {
  const std::optional<PageMessage> invoke =
      readPageMessage(R"({"kind":"invoke","command":"desktop_update_status","args":{"a":1}})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->kind, PageMessage::Kind::Invoke);
  EXPECT_EQ(invoke->name, "desktop_update_status");
  EXPECT_EQ(invoke->args, Json({{"a", 1}}));

  for (const char* text : {R"({"kind":"window","action":"minimize"})",
                           R"({"kind":"window","action":"minimize","args":null})"}) {
    const std::optional<PageMessage> window = readPageMessage(text);
    ASSERT_TRUE(window) << text;
    EXPECT_EQ(window->kind, PageMessage::Kind::Window);
    EXPECT_EQ(window->name, "minimize");
    EXPECT_EQ(window->args, Json::object());
  }

  const std::optional<PageMessage> calls =
      readPageMessage(R"({"kind":"calls","calls":[{"op":"app.language","args":{}}, 5]})");
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->kind, PageMessage::Kind::Calls);
  EXPECT_EQ(calls->calls.size(), 2u);
}

TEST(PageMessageTest, CallsOfTheWrongShapeAreRefusedInTheirPlace) {
  testing::TempDir dir;
  testing::ScopedXdgHome xdg(dir.path());
  setenv("KESTROVA_SECURE_STORAGE", "file", 1);
  cli::FrontEndService service(AppPaths::fromEnvironment());

  const Json malformed = {{"error", {{"code", nullptr}, {"message", "Malformed bridge message"}}}};
  const Json answers = Json::parse(answerPageCallsText(service, R"({"kind":"calls","calls":[
      {"op":"workspaces.list","args":{}},
      {"op":5,"args":{}},
      {"op":"app.language","args":5},
      {"op":["app.language"]},
      "app.language",
      null,
      {"op":"workspaces.list"}]})"));
  ASSERT_EQ(answers.size(), 7u) << answers.dump();
  EXPECT_EQ(answers[0].at("ok").at("profiles").size(), 1u);
  for (std::size_t index = 1; index < 6; ++index)
    EXPECT_EQ(answers[index], malformed) << index;
  EXPECT_EQ(answers[6], answers[0]);

  // A message that is not calls at all gets one error in place of the array.
  for (const char* text : {R"({"kind":"invoke","command":"desktop_update_status"})",
                           R"({"kind":"calls","calls":5})", R"({"kind":5})", "[[[["})
    EXPECT_EQ(Json::parse(answerPageCallsText(service, text)), malformed) << text;
}

}  // namespace
}  // namespace kestrova::shell
