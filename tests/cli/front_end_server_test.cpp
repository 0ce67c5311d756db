// kestrova serve's server on a real loopback socket: the token and Host checks in front of every
// request, the packed assets under the content security policy, and calls answered by the real
// front-end service on a temporary data folder.
#include "cli/front_end_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/temp_dir.h"

namespace kestrova::cli {
namespace {

const std::string kToken(64, 'a');

class FrontEndServerTest : public ::testing::Test {
 protected:
  FrontEndServerTest() : xdg_(dir_.path()) {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    service_ = std::make_unique<FrontEndService>(AppPaths::fromEnvironment());
    server_ = std::make_unique<FrontEndServer>(*service_, kToken, "default-src 'self'");
    port_ = server_->bind(0);
    thread_ = std::thread([this] { server_->listen(); });
  }
  ~FrontEndServerTest() override {
    server_->stop();
    thread_.join();
  }

  httplib::Client client() {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(10);
    return client;
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  httplib::Result get(const std::string& path, httplib::Headers headers = {}) {
    return client().Get(path, headers);
  }
  httplib::Result post(const std::string& path, const std::string& body,
                       const std::string& token = kToken,
                       const std::string& type = "application/json") {
    return client().Post(path, {{"X-Kestrova-Token", token}}, body, type);
  }

  testing::TempDir dir_;
  testing::ScopedXdgHome xdg_;
  std::unique_ptr<FrontEndService> service_;
  std::unique_ptr<FrontEndServer> server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(FrontEndServerTest, RefusesRequestsWithoutTheTokenOrFromAForeignHost) {
  struct Case {
    const char* name;
    std::string path;
    httplib::Headers headers;
  };
  const std::vector<Case> refused = {
      {"no token", "/", {}},
      {"no token for an asset", "/app.js", {}},
      {"wrong token", "/?token=" + std::string(64, 'b'), {}},
      {"token prefix", "/?token=" + kToken.substr(0, 63), {}},
      {"wrong cookie", "/app.js", {{"Cookie", "kestrova-" + std::to_string(port_) + "=x"}}},
      {"cookie of another port", "/app.js", {{"Cookie", "kestrova-1=" + kToken}}},
      {"foreign host",
       "/?token=" + kToken,
       {{"Host", "attacker.example:" + std::to_string(port_)}}},
      {"right name, other port", "/?token=" + kToken, {{"Host", "127.0.0.1:1"}}},
  };
  for (const Case& request : refused) {
    const httplib::Result result = get(request.path, request.headers);
    ASSERT_TRUE(result) << request.name;
    EXPECT_EQ(result->status, 403) << request.name;
    EXPECT_EQ(result->body.find("<html"), std::string::npos) << request.name;
  }
  // Calls: the token travels in a header, and only with a JSON body.
  EXPECT_EQ(post("/api/call", R"({"op":"workspaces.list"})", "")->status, 403);
  EXPECT_EQ(post("/api/call", R"({"op":"workspaces.list"})", std::string(64, 'b'))->status, 403);
  EXPECT_EQ(post("/api/call", R"({"op":"workspaces.list"})", kToken, "text/plain")->status, 415);
  EXPECT_EQ(
      client()
          .Post("/api/call",
                {{"Host", "evil.example:" + std::to_string(port_)}, {"X-Kestrova-Token", kToken}},
                R"({"op":"workspaces.list"})", "application/json")
          ->status,
      403);
}

TEST_F(FrontEndServerTest, ServesOnlyPackedAssetsUnderThePolicyOnceTheTokenWasGiven) {
  const httplib::Result page = get("/?token=" + kToken);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<div id=\"root\">"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
  const std::string cookie = page->get_header_value("Set-Cookie");
  EXPECT_EQ(cookie.rfind("kestrova-" + std::to_string(port_) + "=" + kToken + ";", 0), 0u);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  const httplib::Headers withCookie = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                                       {"Host", "localhost:" + std::to_string(port_)}};
  const httplib::Result script = get("/vendor/preact-htm.js", withCookie);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  for (const char* path : {"/../CMakeLists.txt", "/web/app.js", "/%2e%2e/etc/passwd", "/nothing"})
    EXPECT_EQ(get(path, withCookie)->status, 404) << path;
}

TEST_F(FrontEndServerTest, AnswersConsoleAndHostCalls) {
  const httplib::Result list = post("/api/call", R"({"op":"workspaces.list"})");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->status, 200);
  const Json workspaces = Json::parse(list->body);
  ASSERT_EQ(workspaces.at("ok").at("profiles").size(), 1u);
  EXPECT_EQ(workspaces["ok"]["profiles"][0]["databaseName"], "doviklite.db");

  const Json described = Json::parse(
      post("/api/call", R"({"op":"console.describe","args":{"resource":"exchange-rates"}})")->body);
  EXPECT_EQ(described.at("ok").at("key"), "exchange-rates");

  const Json unknown = Json::parse(post("/api/call", R"({"op":"nope.list"})")->body);
  EXPECT_EQ(unknown.at("error").at("code"), "console.unknown_operation");
  // Bodies no request can be: not an object, a number past the range of a double, brackets
  // nested far too deep. Each is answered, and the server goes on.
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  for (const std::string& body : {std::string("[1]"), std::string(R"({"op":1e400})"),
                                  R"({"op":"workspaces.list","args":{"a":)" + deep + "}}"}) {
    const Json malformed = Json::parse(post("/api/call", body)->body);
    EXPECT_EQ(malformed.at("error").at("code"), "console.malformed_line") << body.substr(0, 60);
    const Json refused = Json::parse(post("/api/invoke", body)->body);
    EXPECT_EQ(refused.at("error").get<std::string>().rfind("Malformed request: ", 0), 0u);
  }
  const Json overflow = Json::parse(post("/api/call", R"({"op":1e400})")->body);
  EXPECT_NE(overflow["error"]["message"].get<std::string>().find("number overflow"),
            std::string::npos);
  EXPECT_EQ(Json::parse(post("/api/invoke", R"({"command":[)" + deep + "]}")->body),
            Json({{"error", "Malformed request: arrays and objects nest deeper than 512 levels"}}));

  EXPECT_EQ(Json::parse(post("/api/invoke", R"({"command":"desktop_show_main_window"})")->body),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(Json::parse(post("/api/invoke", R"({"command":"desktop_nope"})")->body),
            Json({{"error", "Command desktop_nope not found"}}));
}

// The page-level operations: the workspace registry and the language, as the screens use them.
TEST_F(FrontEndServerTest, ManagesWorkspacesAndTheLanguage) {
  const auto ok = [this](const std::string& op, const Json& args) {
    const Json answer = service_->call(op, args);
    EXPECT_TRUE(answer.contains("ok")) << op << ": " << answer.dump();
    return answer.value("ok", Json());
  };
  const Json created = ok("workspaces.create", {{"label", "Corner shop"}});
  const std::string id = created.at("id");
  EXPECT_EQ(created.at("activationState"), "draft");
  EXPECT_FALSE(created.at("active").get<bool>());
  EXPECT_EQ(ok("workspaces.rename", {{"id", id}, {"label", "Kiosk"}}).at("label"), "Kiosk");
  EXPECT_TRUE(ok("workspaces.switch", {{"id", id}}).at("active").get<bool>());
  EXPECT_EQ(ok("workspaces.activate", Json::object()).at("activationState"), "activated");
  EXPECT_EQ(ok("workspace.set-currency", {{"code", "EUR"}}).at("currency"), "EUR");

  // The first workspace, now a draft that is not active, can be deleted; the unknown cannot.
  const Json listed = ok("workspaces.list", Json::object());
  EXPECT_EQ(listed.at("activeAccountId"), id);
  ASSERT_EQ(listed.at("profiles").size(), 2u);
  const std::string first =
      listed["profiles"][0]["id"] == id ? listed["profiles"][1]["id"] : listed["profiles"][0]["id"];
  EXPECT_EQ(ok("workspaces.delete", {{"id", first}}).at("deleted"), first);
  EXPECT_EQ(service_->call("workspaces.switch", {{"id", first}})["error"]["message"],
            "Account not found.");
  EXPECT_EQ(service_->call("workspaces.rename", Json::object())["error"]["code"],
            "console.invalid_argument");

  EXPECT_EQ(service_->call("app.set-language", {{"language", "fr"}}).count("error"), 1u);
  EXPECT_EQ(ok("app.set-language", {{"language", "ar"}}),
            Json({{"language", "ar"}, {"direction", "rtl"}}));
  EXPECT_EQ(ok("app.language", Json::object()), Json({{"language", "ar"}, {"direction", "rtl"}}));
}

TEST(ServeToken, IsFreshAndComparedWhole) {
  const std::string first = newServeToken();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, newServeToken());
  EXPECT_TRUE(tokensEqual(first, first));
  EXPECT_FALSE(tokensEqual(first, first.substr(0, 63)));
  EXPECT_FALSE(tokensEqual(first, ""));
  EXPECT_FALSE(tokensEqual(first, first.substr(0, 63) + (first.back() == '0' ? "1" : "0")));
}

}  // namespace
}  // namespace kestrova::cli
