// kestrova serve's server on a real loopback socket: the token and Host checks in front of every
// request, the packed assets under the content security policy, and calls answered by the real
// front-end service on a temporary data folder.
#include "cli/front_end_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/app_paths.h"
#include "cli/front_end_service.h"
#include "testing/temp_dir.h"

namespace kestrova::cli {
namespace {

// It has the 64 characters of a token from newServeToken(), so the refusal cases can vary the
// content and the length separately.
const std::string kToken(64, 'a');

class FrontEndServerTest : public ::testing::Test {
 protected:
  // The order matters here. The environment must be set before fromEnvironment() and the service
  // run, and bind(0) must return the port picked by the system before the listening thread starts,
  // so that each request knows where to connect.
  FrontEndServerTest() : xdg_(dir_.path()) {
    setenv("KESTROVA_SECURE_STORAGE", "file", 1);
    service_ = std::make_unique<FrontEndService>(AppPaths::fromEnvironment());
    server_ = std::make_unique<FrontEndServer>(*service_, kToken, "default-src 'self'");
    port_ = server_->bind(0);
    thread_ = std::thread([this] { server_->listen(); });
  }
  ~FrontEndServerTest() override {
    // stop() makes listen() return so that join() can finish; destroying a thread that is still
    // joinable would terminate the process. The server and the service are members and are
    // destroyed only after this body, when the thread no longer uses them.
    server_->stop();
    thread_.join();
  }

  // A new client for each request keeps no cookies, so a request carries only the credentials that
  // the test passes explicitly.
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
  // Declared after dir_ because it is built from that folder's path, and members are initialised
  // in the order of their declaration.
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
  // A call from a page of another origin is refused even with the token; the server's own pages
  // and tools that send no Origin are answered.
  const std::string port = std::to_string(port_);
  const struct {
    std::string origin;
    int status;
  } origins[] = {
      {"http://attacker.example", 403},
      {"null", 403},
      {"http://127.0.0.1:" + port + "0", 403},
      {"https://127.0.0.1:" + port, 403},
      {"http://127.0.0.1", 403},
      {"http://127.0.0.1:" + port, 200},
      {"http://localhost:" + port, 200},
  };
  for (const auto& [origin, status] : origins) {
    const httplib::Result result =
        client().Post("/api/call", {{"X-Kestrova-Token", kToken}, {"Origin", origin}},
                      R"({"op":"workspaces.list"})", "application/json");
    ASSERT_TRUE(result) << origin;
    EXPECT_EQ(result->status, status) << origin;
  }
  // Reading an asset changes nothing: the Origin is not asked for.
  EXPECT_EQ(get("/?token=" + kToken, {{"Origin", "http://attacker.example"}})->status, 200);
}

TEST_F(FrontEndServerTest, ServesOnlyPackedAssetsUnderThePolicyOnceTheTokenWasGiven) {
  const httplib::Result page = get("/?token=" + kToken);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<div id=\"root\">"), std::string::npos);
  EXPECT_EQ(page->get_header_value("Content-Security-Policy"), "default-src 'self'");
  const std::string cookie = page->get_header_value("Set-Cookie");
  // rfind with position 0 can match only at the start, so a result of 0 means that the header
  // begins with the port's cookie name and the whole token.
  EXPECT_EQ(cookie.rfind("kestrova-" + std::to_string(port_) + "=" + kToken + ";", 0), 0u);
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  // Only the name=value pair before the first semicolon is sent back, as a browser would do. The
  // Host is localhost this time, which the server accepts as well as 127.0.0.1.
  const httplib::Headers withCookie = {{"Cookie", cookie.substr(0, cookie.find(';'))},
                                       {"Host", "localhost:" + std::to_string(port_)}};
  const httplib::Result script = get("/vendor/preact-htm.js", withCookie);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
  // The cookie is valid, so these get past the token check and answer 404 rather than 403: paths
  // that climb out of the assets, a source-tree path and a name that does not exist.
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
  EXPECT_EQ(service_->call("workspaces.create", {{"makeActive", 5}}),
            Json({{"error",
                   {{"code", "console.invalid_argument"},
                    {"message", "Argument makeActive must be true or false"}}}}));

  EXPECT_EQ(service_->call("app.set-language", {{"language", "fr"}}).count("error"), 1u);
  EXPECT_EQ(ok("app.set-language", {{"language", "ar"}}),
            Json({{"language", "ar"}, {"direction", "rtl"}}));
  EXPECT_EQ(ok("app.language", Json::object()), Json({{"language", "ar"}, {"direction", "rtl"}}));
}

// A raw loopback connection to the server, for peers that do not behave like a browser.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 &&
                 ::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() {
    if (fd_ >= 0)
      ::close(fd_);
  }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(const std::string& text) {
    return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Waits up to `wait` for the server to end the connection; true when it did. What the server
  // sent before is kept in received().
  bool closedByServer(std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0)
        continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0)
        return true;
      received_.append(buffer, static_cast<size_t>(got));
    }
    return false;
  }
  const std::string& received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// A second server on the fixture's service, with small limits so that the test need not wait
// long for them.
class LimitedServer {
 public:
  LimitedServer(FrontEndService& service, ConnectionLimits limits)
      : server_(service, kToken, "default-src 'self'", limits), port_(server_.bind(0)) {
    thread_ = std::thread([this] { server_.listen(); });
  }
  ~LimitedServer() {
    server_.stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  FrontEndServer server_;
  int port_;
  std::thread thread_;
};

ConnectionLimits smallLimits() {
  ConnectionLimits limits;
  limits.idle = std::chrono::milliseconds(500);
  limits.read = std::chrono::milliseconds(500);
  limits.request = std::chrono::milliseconds(1500);
  limits.threads = 4;
  return limits;
}

// More silent and slow peers than the server has threads: each is closed at its deadline, and a
// request with the token is answered meanwhile.
TEST_F(FrontEndServerTest, SilentAndSlowConnectionsAreClosedAndOthersServed) {
  LimitedServer limited(*service_, smallLimits());
  std::vector<std::unique_ptr<RawConnection>> silent;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int index = 0; index < 4; ++index)
    silent.push_back(std::make_unique<RawConnection>(limited.port()));
  for (int index = 0; index < 6; ++index) {
    slow.push_back(std::make_unique<RawConnection>(limited.port()));
    ASSERT_TRUE(slow.back()->send(
        "POST /api/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(limited.port()) + "\r\n"));
  }
  for (const auto& connection : silent)
    ASSERT_TRUE(connection->connected());
  // A header line well within the gap each peer may leave, until the test ends.
  struct Dribble {
    std::atomic<bool> done{false};
    std::thread thread;
    ~Dribble() {
      done = true;
      thread.join();
    }
  } dribble;
  dribble.thread = std::thread([&slow, &dribble] {
    for (int line = 0; !dribble.done; ++line) {
      for (const auto& connection : slow)
        connection->send("X-Line-" + std::to_string(line) + ": 1\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  });

  httplib::Client caller("127.0.0.1", limited.port());
  caller.set_connection_timeout(30);
  caller.set_read_timeout(30);
  const httplib::Result answered = caller.Post("/api/call", {{"X-Kestrova-Token", kToken}},
                                               R"({"op":"workspaces.list"})", "application/json");
  ASSERT_TRUE(answered) << httplib::to_string(answered.error());
  EXPECT_EQ(answered->status, 200);
  EXPECT_TRUE(Json::parse(answered->body).at("ok").contains("profiles")) << answered->body;

  for (const auto& connection : silent) {
    EXPECT_TRUE(connection->closedByServer(std::chrono::seconds(30)));
    EXPECT_EQ(connection->received(), "");
  }
  for (const auto& connection : slow)
    EXPECT_TRUE(connection->closedByServer(std::chrono::seconds(30)));
}

// A body sent in chunks is held to the same 16 MiB as one of a given length: the server refuses
// it without taking it whole, and refuses a declared length over the limit before reading any.
TEST_F(FrontEndServerTest, BodiesOverTheLimitAreRefusedUnread) {
  const std::string head = "POST /api/call HTTP/1.1\r\nHost: " + host() +
                           "\r\nX-Kestrova-Token: " + kToken +
                           "\r\nContent-Type: application/json\r\n";

  RawConnection declared(port_);
  ASSERT_TRUE(declared.send(head + "Content-Length: 209715200\r\n\r\n"));
  EXPECT_TRUE(declared.closedByServer(std::chrono::seconds(60)));
  EXPECT_EQ(declared.received().rfind("HTTP/1.1 413", 0), 0u) << declared.received();

  // 64 MiB in chunks of 1 MiB, to a call and to requests that take no body; the server stops
  // taking them soon after 16 MiB at the latest (what the sockets buffer comes on top). It may
  // answer first or reset the connection with chunks unread; it never answers the whole.
  const struct {
    std::string head;
    const char* refusal;
  } bodies[] = {
      {head, "HTTP/1.1 413"},
      {"GET /?token=" + kToken + " HTTP/1.1\r\nHost: " + host() + "\r\n", "HTTP/1.1 400"},
      {"POST /api/other HTTP/1.1\r\nHost: " + host() + "\r\nX-Kestrova-Token: " + kToken +
           "\r\nContent-Type: application/json\r\n",
       "HTTP/1.1 400"},
  };
  const std::string chunk = "100000\r\n" + std::string(1u << 20, ' ') + "\r\n";
  for (const auto& [start, refusal] : bodies) {
    SCOPED_TRACE(start.substr(0, start.find('\r')));
    RawConnection chunked(port_);
    ASSERT_TRUE(chunked.send(start + "Transfer-Encoding: chunked\r\n\r\n"));
    int sent = 0;
    while (sent < 64 && chunked.send(chunk))
      ++sent;
    if (sent == 64)
      chunked.send("0\r\n\r\n");
    EXPECT_TRUE(chunked.closedByServer(std::chrono::seconds(60)));
    EXPECT_LT(sent, 64) << "every chunk was taken";
    if (!chunked.received().empty()) {
      EXPECT_EQ(chunked.received().rfind(refusal, 0), 0u) << chunked.received();
    }
  }

  // A chunked body within the limit is read whole and answered.
  RawConnection small(port_);
  const std::string call = R"({"op":"workspaces.list"})";
  char size[16];
  std::snprintf(size, sizeof size, "%zx", call.size());
  ASSERT_TRUE(small.send(head + "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + size +
                         "\r\n" + call + "\r\n0\r\n\r\n"));
  EXPECT_TRUE(small.closedByServer(std::chrono::seconds(60)));
  EXPECT_EQ(small.received().rfind("HTTP/1.1 200", 0), 0u) << small.received();
  EXPECT_NE(small.received().find("\"profiles\""), std::string::npos) << small.received();
}

TEST(ServeToken, IsFreshAndComparedWhole) {
  const std::string first = newServeToken();
  EXPECT_EQ(first.size(), 64u);
  EXPECT_NE(first, newServeToken());
  EXPECT_TRUE(tokensEqual(first, first));
  EXPECT_FALSE(tokensEqual(first, first.substr(0, 63)));
  EXPECT_FALSE(tokensEqual(first, ""));
  // Changes only the last character, to 1 if it was 0 and to 0 otherwise, so the strings always
  // differ at the very end while their lengths stay equal.
  EXPECT_FALSE(tokensEqual(first, first.substr(0, 63) + (first.back() == '0' ? "1" : "0")));
}

}  // namespace
}  // namespace kestrova::cli
