// The HTTP bridge through the host's commands, against a loopback server started by each test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "base/ascii.h"
#include "base/base64.h"
#include "host/app/host.h"
#include "host/services/curl_http_transport.h"
#include "loopback_server.h"
#include "services_test_support.h"
#include "testing/temp_dir.h"

namespace kestrova::host {
namespace {

using testing::LoopbackServer;
using testing::rejection;
using testing::request;

// Passes exchanges to libcurl and remembers what the bridge asked for.
class RecordingTransport final : public HttpTransport {
 public:
  // The exchange is stored before it is performed, so one that fails is on record too. The lock
  // covers the list alone and is released before the transfer, so a slow exchange does not block
  // seen().
  HttpResponse perform(const HttpExchange& exchange) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(exchange);
    }
    return curl_.perform(exchange);
  }
  // Returns a copy made under the lock, so the caller can read it while further exchanges are
  // added.
  std::vector<HttpExchange> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  CurlHttpTransport curl_;
  std::mutex mutex_;
  std::vector<HttpExchange> seen_;
};

// 50 MB of every byte value in a pattern that does not repeat with any small period.
const std::string& largeBody() {
  // Built once, on the first call, and then shared by the server's handler and the test, which
  // must compare the same bytes. Initialisation of a local static is thread-safe.
  static const std::string body = [] {
    std::string bytes(50u * 1024 * 1024, '\0');
    // Since 31 is odd, multiplying by it runs through all 256 byte values before repeating. Adding
    // i / 4099 shifts the sequence by one after each 4099 bytes, so a lost or swapped block would
    // show. The first bytes are 0, 31 and 62.
    for (size_t i = 0; i < bytes.size(); ++i)
      bytes[i] = static_cast<char>((i * 31 + i / 4099) & 0xFF);
    return bytes;
  }();
  return body;
}

// Encodes each byte, letters included, which is more than a URL needs but requires no list of
// reserved characters: "a;" becomes "%61%3B".
std::string percentEncoded(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    // char may be signed, and a byte such as 0xE9 would then be negative and give a negative index
    // into the digits.
    const auto byte = static_cast<unsigned char>(c);
    encoded += '%';
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0x0F];
  }
  return encoded;
}

// Registers the paths used by the tests on one server; the redirect test runs it for a second
// server as well. Some handlers keep a reference to the loopback object to stall or to learn its
// port, so that object must outlive them.
void routes(LoopbackServer& loopback) {
  auto& server = loopback.server;
  server.Post("/echo", [](const httplib::Request& request, httplib::Response& response) {
    response.set_content("got " + request.body, "text/plain");
  });
  server.Get("/plain", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("plain", "text/plain");
  });
  server.Get("/status/(\\d+)", [](const httplib::Request& request, httplib::Response& response) {
    response.status = std::stoi(request.matches[1]);
    // Headers are a multimap, so both X-Upper fields go out and the client has to settle on one.
    response.headers.emplace("X-Upper", "first");
    response.headers.emplace("X-Upper", "last");
    // A value outside ASCII, for checking how the bridge reports text it cannot pass on.
    response.headers.emplace("X-Accented", "caf\xC3\xA9");
    response.headers.emplace("X-Tab", "a\tb");
    response.set_content("status body", "text/plain");
  });
  server.Get("/bytes", [](const httplib::Request& request, httplib::Response& response) {
    // The body is given as hexadecimal in the query, with the content type.
    std::string body;
    const std::string hex = request.get_param_value("hex");
    // Takes two digits at a time, so "61ff62" gives the bytes 0x61, 0xFF and 0x62. An odd last
    // digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
      body.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    response.set_content(body, request.get_param_value("type").c_str());
  });
  // Stalls before answering at all, so the client does not even get the headers.
  const auto stallFirst = [&loopback](const httplib::Request&, httplib::Response& response) {
    loopback.stall();
    response.set_content("too late", "text/plain");
  };
  server.Get("/stall", stallFirst);
  server.Get("/stall-body", [&loopback](const httplib::Request&, httplib::Response& response) {
    // The library calls the provider again and again with the number of bytes written so far. The
    // first call sends 13 bytes, so the client has headers and part of a body; the next one
    // stalls. Here the failure falls into reading, while with /stall it falls into sending.
    response.set_chunked_content_provider("text/plain",
                                          [&loopback](size_t offset, httplib::DataSink& sink) {
                                            if (offset == 0)
                                              return sink.write("the beginning", 13);
                                            loopback.stall();
                                            sink.done();
                                            return true;
                                          });
  });
  server.Get("/redirect", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("/plain");
  });
  // The target has the same address and port and differs in its scheme alone.
  server.Get("/to-https", [&loopback](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("https://127.0.0.1:" + std::to_string(loopback.port()) + "/plain");
  });
  server.Get("/to-ftp", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("ftp://127.0.0.1/plain");
  });
  // /redirect/<status>?to=<url> answers every method with that redirect; /echo-any answers
  // every method with the method and the body it got; /chain/<n> redirects n times.
  const auto redirect = [](const httplib::Request& request, httplib::Response& response) {
    response.set_redirect(request.get_param_value("to"), std::stoi(request.matches[1]));
  };
  const auto echo = [](const httplib::Request& request, httplib::Response& response) {
    response.set_content(request.method + " " + request.body, "text/plain");
  };
  // /chain/2 leads to /chain/1, then to /chain/0, which answers "end": n redirects make n + 1
  // requests.
  const auto chain = [](const httplib::Request& request, httplib::Response& response) {
    const int left = std::stoi(request.matches[1]);
    if (left == 0)
      return response.set_content("end", "text/plain");
    response.set_redirect("/chain/" + std::to_string(left - 1), 302);
  };
  // The library registers handlers per method, so each method that a test sends or ends up with
  // needs its own entry for these paths.
  server.Get("/redirect/(\\d+)", redirect);
  server.Post("/redirect/(\\d+)", redirect);
  server.Put("/redirect/(\\d+)", redirect);
  server.Patch("/redirect/(\\d+)", redirect);
  server.Delete("/redirect/(\\d+)", redirect);
  server.Get("/echo-any", echo);
  server.Post("/echo-any", echo);
  server.Put("/echo-any", echo);
  server.Patch("/echo-any", echo);
  server.Delete("/echo-any", echo);
  server.Get("/chain/(\\d+)", chain);
  server.Get("/large", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(largeBody(), "application/octet-stream");
  });
  // Answers with one line per part, in the order received: name, file name, type, content.
  server.Post("/upload", [](const httplib::Request&, httplib::Response& response,
                            const httplib::ContentReader& reader) {
    std::vector<httplib::MultipartFormData> parts;
    // The first callback opens a part, the second delivers its content, possibly in several
    // pieces. Appending to the newest part puts them together again.
    reader(
        [&](const httplib::MultipartFormData& part) {
          parts.push_back(part);
          return true;
        },
        [&](const char* data, size_t length) {
          parts.back().content.append(data, length);
          return true;
        });
    std::string answer;
    for (const auto& part : parts) {
      // The content is encoded so that binary bytes, newlines or a bar in it cannot upset the
      // one-line format.
      answer += part.name + "|" + part.filename + "|" + part.content_type + "|" +
                base64Encode(part.content) + "\n";
    }
    response.set_content(answer, "text/plain");
  });
  for (const char* method : {"PUT", "DELETE", "PATCH"}) {
    const auto answer = [](const httplib::Request& request, httplib::Response& response) {
      response.set_content(request.method + " " + request.body, "text/plain");
    };
    if (std::string(method) == "PUT")
      server.Put("/method", answer);
    if (std::string(method) == "DELETE")
      server.Delete("/method", answer);
    if (std::string(method) == "PATCH")
      server.Patch("/method", answer);
  }
}

// Connects a host to a loopback server through the recording transport. This gives each test two
// views of a request: what the bridge handed to the transport, and what arrived at the server
// after libcurl had added or left out headers.
class HttpBridgeTest : public ::testing::Test {
 protected:
  // The environment is moved into the host, while the shared pointer kept here gives access to the
  // recorded exchanges.
  HttpBridgeTest() : server(routes), transport(std::make_shared<RecordingTransport>()) {
    auto environment = HostEnvironment::headlessUnder(root.path());
    environment.httpTransport = transport;
    host = std::make_unique<Host>(std::move(environment));
  }

  // extra is taken by value and completed in place, so a test can pass the same limits or headers
  // to several calls. A method or url in it would be overwritten.
  Json httpRequest(const std::string& method, const std::string& url, Json extra = Json::object()) {
    extra["method"] = method;
    extra["url"] = url;
    return request(extra);
  }
  Json urlRequest(const std::string& url, Json extra = Json::object()) {
    extra["url"] = url;
    return request(extra);
  }
  // The file data is passed already encoded, which lets tests send malformed Base64 as well.
  // Fields and headers are added to the returned record by the tests that need them.
  Json uploadRequest(const std::string& url, const std::string& bodyBase64,
                     const std::string& mimeType = "image/png") {
    Json record = Json::object();
    record["url"] = url;
    record["file"] = {{"fieldName", "file"},
                      {"fileName", "receipt.png"},
                      {"mimeType", mimeType},
                      {"bodyBase64", bodyBase64}};
    return request(record);
  }
  // These are the headers as the server received them, with names in the spelling used on the
  // wire. Without a request the list is empty, so a comparison fails instead of reading past the
  // end.
  std::vector<std::pair<std::string, std::string>> headersOfLastRequest() {
    const auto seen = server.requests();
    return seen.empty() ? std::vector<std::pair<std::string, std::string>>{} : seen.back().headers;
  }

  kestrova::testing::TempDir root;
  // Declared before the host, so it is destroyed after it and still listens while the host shuts
  // down.
  LoopbackServer server;
  std::shared_ptr<RecordingTransport> transport;
  std::unique_ptr<Host> host;
};

TEST_F(HttpBridgeTest, OnlyHttpAndHttpsUrlsLeaveTheHost) {
  const std::string text = "Desktop HTTP bridge only supports http and https URLs.";
  // The check is a literal prefix test: capitals in the scheme, a leading space and a single slash
  // are all refused, even where a URL parser would accept them.
  for (const std::string url : {"HTTP://127.0.0.1/", "Https://127.0.0.1/", "ftp://127.0.0.1/",
                                " http://127.0.0.1/", "file:///etc/passwd", "", "http:/x"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(rejection(*host, "desktop_http_request", httpRequest("GET", url)), text);
    EXPECT_EQ(rejection(*host, "desktop_http_download", urlRequest(url)), text);
    EXPECT_EQ(rejection(*host, "desktop_http_multipart_upload", uploadRequest(url, "AAEC")), text);
  }
  // An empty record shows that the refusals came from the bridge itself, before the transport was
  // called.
  EXPECT_TRUE(transport->seen().empty());
  // Anything after the prefix is the transport's business.
  const std::string failed =
      rejection(*host, "desktop_http_request", httpRequest("GET", "http://"));
  EXPECT_EQ(failed.rfind("Desktop HTTP request failed: ", 0), 0u) << failed;
  // A lower-case URL to the running server works, so the refusals above are not caused by the
  // setup.
  EXPECT_EQ(host->invoke("desktop_http_request", httpRequest("GET", server.url("/plain")))["body"],
            "plain");
}

TEST_F(HttpBridgeTest, SendsTheCallersHeadersAndNothingElse) {
  Json extra = Json::object();
  // Content-Length and Host describe the message itself, so the caller's values are dropped and
  // the real ones sent in their place. The others pass through with their names in lower case.
  extra["headers"] = {{"X-Token", "abc"},
                      {"Content-Length", "999"},
                      {"Host", "elsewhere.example"},
                      {"Content-Type", "application/json"},
                      {"X-Empty", ""}};  // sent as "x-empty:" (this server drops empty headers)
  extra["body"] = "{\"a\":1}";
  const Json answer =
      host->invoke("desktop_http_request", httpRequest("POST", server.url("/echo"), extra));
  EXPECT_EQ(answer["status"], 200);
  EXPECT_EQ(answer["body"], "got {\"a\":1}");
  // The body {"a":1} has 7 bytes, hence the length, and not the 999 the caller claimed.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Content-Length", "7"},
      {"Host", "127.0.0.1:" + std::to_string(server.port())},
      {"content-type", "application/json"},
      {"x-token", "abc"}};
  auto seen = headersOfLastRequest();
  // Sorting takes the order out of the comparison. Capitals sort before small letters, which is
  // why libcurl's own two headers come first.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, expected);
  // The transport's view keeps the caller's order and includes the empty header, which cannot be
  // checked at the server.
  EXPECT_EQ(
      transport->seen().back().headers,
      (HeaderList{{"x-token", "abc"}, {"content-type", "application/json"}, {"x-empty", ""}}));

  host->invoke("desktop_http_request", httpRequest("GET", server.url("/plain")));
  // Just Host is left: the Accept header that libcurl sends by default must be suppressed, and no
  // user agent may appear.
  EXPECT_EQ(headersOfLastRequest(), (std::vector<std::pair<std::string, std::string>>{
                                        {"Host", "127.0.0.1:" + std::to_string(server.port())}}));

  // Names and values that are not valid in HTTP fail the sending step; nothing is sent.
  const size_t before = server.requests().size();
  struct Case {
    std::string command;
    Json headers;
    std::string expected;
  };
  // A line break in a value would end the header and begin another one, so such values must fail
  // as a whole. The messages name the header in lower case, which shows that names are converted
  // before they are checked, and each command puts its own prefix in front.
  const std::vector<Case> cases = {
      {"desktop_http_request",
       {{"X-Bad", "a\r\nInjected: 1"}},
       "Desktop HTTP request failed: invalid HTTP header value for x-bad"},
      {"desktop_http_request",
       {{"Bad Name", "v"}},
       "Desktop HTTP request failed: invalid HTTP header name \"bad name\""},
      {"desktop_http_download",
       {{"X-Nul", std::string("a\0b", 3)}},
       "Desktop binary download failed: invalid HTTP header value for x-nul"},
      {"desktop_http_multipart_upload",
       {{"", "v"}},
       "Desktop multipart upload failed: invalid HTTP header name \"\""},
  };
  for (const auto& c : cases) {
    // The arguments are built without headers first and the bad ones set afterwards, the same way
    // for the three commands.
    Json args = c.command == "desktop_http_request"    ? httpRequest("GET", server.url("/plain"))
                : c.command == "desktop_http_download" ? urlRequest(server.url("/plain"))
                                                       : uploadRequest(server.url("/upload"), "");
    args["request"]["headers"] = c.headers;
    EXPECT_EQ(rejection(*host, c.command, args), c.expected);
  }
  // An unchanged count means that nothing reached the server, not even a request without the bad
  // header.
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(HttpBridgeTest, AnyStatusIsAResultWithItsReasonPhraseAndHeaders) {
  // An HTTP error status is an answer like any other; rejections are for exchanges that fail. 599
  // has no standard phrase, so its text is empty.
  const std::vector<std::pair<int, std::string>> cases = {{200, "OK"},
                                                          {404, "Not Found"},
                                                          {418, "I'm a teapot"},
                                                          {503, "Service Unavailable"},
                                                          {599, ""}};
  for (const auto& [status, phrase] : cases) {
    SCOPED_TRACE(status);
    const Json answer =
        host->invoke("desktop_http_request",
                     httpRequest("GET", server.url("/status/" + std::to_string(status))));
    EXPECT_EQ(answer["status"], status);
    EXPECT_EQ(answer["statusText"], phrase);
    EXPECT_EQ(answer["body"], "status body");
    const Json& headers = answer["headers"];
    // Of two fields with the same name the last one wins, as the result holds one value per name.
    EXPECT_EQ(headers["x-upper"], "last");
    // A value with bytes outside ASCII is reported as empty, but its name is kept. A tab, checked
    // next, is allowed.
    EXPECT_EQ(headers["x-accented"], "");
    EXPECT_EQ(headers["x-tab"], "a\tb");
    EXPECT_EQ(headers["content-type"], "text/plain");
    // Result names are in lower case, and looking up a JSON key is case-sensitive, so scripts have
    // one spelling to rely on.
    EXPECT_FALSE(headers.contains("X-Upper"));
  }
  const Json download =
      host->invoke("desktop_http_download", urlRequest(server.url("/status/404")));
  EXPECT_EQ(download["statusText"], "Not Found");
  // Downloads treat an error status the same way and return its body encoded.
  EXPECT_EQ(download["bodyBase64"], base64Encode("status body"));
}

TEST_F(HttpBridgeTest, MethodsAreTokens) {
  for (const std::string method : {"PUT", "DELETE", "PATCH"}) {
    Json extra = Json::object();
    extra["body"] = "data";
    const Json answer =
        host->invoke("desktop_http_request", httpRequest(method, server.url("/method"), extra));
    EXPECT_EQ(answer["body"], method + " data");
  }
  // The server answers HEAD through its GET handler but sends no body, so the text is empty
  // although GET would give "plain".
  const Json head = host->invoke("desktop_http_request", httpRequest("HEAD", server.url("/plain")));
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["body"], "");
  // Any token goes out; this server answers methods it does not know with 400.
  EXPECT_EQ(host->invoke("desktop_http_request",
                         httpRequest("PURGE", server.url("/plain")))["statusText"],
            "Bad Request");

  const size_t before = server.requests().size();
  // None of these is a token as HTTP defines it: empty, with a space, with a line break, with
  // non-ASCII bytes, with a slash. A line break let through here could end the request line early.
  for (const std::string method : {"", "GE T", "GET\r\n", "G\xC3\x89T", "GET/"}) {
    EXPECT_EQ(rejection(*host, "desktop_http_request", httpRequest(method, server.url("/plain"))),
              "Invalid desktop HTTP method: invalid HTTP method");
  }
  // The methods were refused before anything was sent.
  EXPECT_EQ(server.requests().size(), before);
}

TEST_F(HttpBridgeTest, TextIsDecodedWithTheResponsesCharacterSet) {
  struct Case {
    std::string contentType;
    std::string hex;
    std::string text;
  };
  // Without a charset the text is read as UTF-8, and a bad byte such as ff becomes the replacement
  // character. A byte order mark is removed and outranks the declared set: fffe6100 is read as
  // UTF-16 and gives "a" despite charset=utf-8. Plain utf-16 without a mark is taken as
  // little-endian, so 6100 is "a". An unknown name falls back to UTF-8.
  const std::vector<Case> cases = {
      {"text/plain", "d8b3d984d8a7d985", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
      {"text/plain", "61ff62",
       "a\xEF\xBF\xBD"
       "b"},
      {"text/plain; charset=\"UTF-8\"", "efbbbf6869", "hi"},
      {"text/plain; charset=iso-8859-1", "63616fe9", "cao\xC3\xA9"},
      {"text/plain; charset=windows-1256", "d3e1c7e3", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
      {"text/plain; charset=utf-16le", "6100d806", "a\xDB\x98"},
      {"text/plain; charset=utf-16", "6100d806", "a\xDB\x98"},
      {"text/plain; charset=utf-8", "fffe6100", "a"},
      {"text/plain; charset=no-such-set", "6869", "hi"},
      {"application/json;charset=shift_jis", "82a0", "\xE3\x81\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType + " " + c.hex);
    // The content type contains semicolons, spaces, quotes and equals signs, which would break up
    // the query if they were not encoded.
    const std::string url =
        server.url("/bytes?hex=" + c.hex + "&type=" + percentEncoded(c.contentType));
    EXPECT_EQ(host->invoke("desktop_http_request", httpRequest("GET", url))["body"], c.text);
  }
}

TEST_F(HttpBridgeTest, StallsFailWithinTheTimeLimit) {
  Json limit = Json::object();
  // Short, because the server stalls until the limit strikes and the test waits that long twice.
  limit["timeoutMs"] = 300;
  std::string text =
      rejection(*host, "desktop_http_request", httpRequest("GET", server.url("/stall"), limit));
  // rfind with position 0 can match at the start alone, so a result of 0 means the text begins
  // with the prefix. What follows is the transport's wording, of which just the part about timing
  // out is checked.
  EXPECT_EQ(text.rfind("Desktop HTTP request failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;

  text = rejection(*host, "desktop_http_download", urlRequest(server.url("/stall"), limit));
  EXPECT_EQ(text.rfind("Desktop binary download failed: ", 0), 0u) << text;

  // A response that stops in the middle of its body fails the reading step. The limit leaves
  // a loaded machine time to deliver the headers first.
  limit["timeoutMs"] = 1500;
  // The headers have arrived by then, so the message must name the reading step, not the sending
  // step as above.
  text = rejection(*host, "desktop_http_download", urlRequest(server.url("/stall-body"), limit));
  EXPECT_EQ(text.rfind("Desktop binary response read failed: ", 0), 0u) << text;
  EXPECT_NE(text.find("timed out"), std::string::npos) << text;
  text = rejection(*host, "desktop_http_request",
                   httpRequest("GET", server.url("/stall-body"), limit));
  EXPECT_EQ(text.rfind("Desktop HTTP response read failed: ", 0), 0u) << text;
}

TEST_F(HttpBridgeTest, DefaultTimeLimits) {
  // The order of these four calls decides the indexes checked below.
  host->invoke("desktop_http_request", httpRequest("GET", server.url("/plain")));
  host->invoke("desktop_http_download", urlRequest(server.url("/plain")));
  host->invoke("desktop_http_multipart_upload", uploadRequest(server.url("/upload"), "AAEC"));
  Json limit = Json::object();
  limit["timeoutMs"] = 1234;
  host->invoke("desktop_http_request", httpRequest("GET", server.url("/plain"), limit));
  // The limits are read from the recorded exchanges, so no test has to wait 15 or 30 seconds for
  // them.
  const auto seen = transport->seen();
  ASSERT_EQ(seen.size(), 4u);
  // Milliseconds: 15 seconds for a plain request, 30 for downloads and uploads, where more data is
  // expected. A limit given by the caller replaces the default.
  EXPECT_EQ(seen[0].timeout.count(), 15000);
  EXPECT_EQ(seen[1].timeout.count(), 30000);
  EXPECT_EQ(seen[2].timeout.count(), 30000);
  EXPECT_EQ(seen[3].timeout.count(), 1234);
}

TEST_F(HttpBridgeTest, FiftyMegabytesDownloadIntact) {
  Json limit = Json::object();
  limit["timeoutMs"] = 60000;  // generous for a loaded machine, still bounded
  // The body has 52,428,800 bytes, and with four characters for three bytes its text has
  // 69,905,068. The comparison below sits inside EXPECT_TRUE so that a failure does not print both
  // texts.
  const Json answer =
      host->invoke("desktop_http_download", urlRequest(server.url("/large"), limit));
  EXPECT_EQ(answer["status"], 200);
  // Standard Base64 with padding is one text per byte string: equal texts, equal bytes.
  EXPECT_TRUE(answer["bodyBase64"] == base64Encode(largeBody())) << "the body differs";
}

TEST_F(HttpBridgeTest, MultipartUploadSendsTheFileFirstThenTheFields) {
  // The explicit length of 6 keeps the NUL in the middle, so the upload is checked with content
  // that is not text.
  Json args = uploadRequest(server.url("/upload"), base64Encode(std::string("\x89PNG\0\x01", 6)));
  // The fields are not in alphabetical order, so the answer shows that the caller's order is kept.
  args["request"]["fields"] = {{"note", "first sale"}, {"kind", "receipt"}};
  // The form's content type carries the boundary that separates the parts. The caller's text/plain
  // would make the body unreadable, so it has to go, while other headers pass.
  args["request"]["headers"] = {{"Content-Type", "text/plain"}, {"X-Token", "t"}};
  const Json answer = host->invoke("desktop_http_multipart_upload", args);
  EXPECT_EQ(answer["status"], 200);
  // A field has neither a file name nor a type, which leaves the two gaps in "note|||".
  EXPECT_EQ(answer["body"], "file|receipt.png|image/png|" +
                                base64Encode(std::string("\x89PNG\0\x01", 6)) + "\n" + "note|||" +
                                base64Encode("first sale") + "\n" + "kind|||" +
                                base64Encode("receipt") + "\n");
  bool sawForm = false;
  bool sawToken = false;
  // The spelling tells the origin: libcurl writes Content-Type for the form, while names from the
  // caller arrive in lower case. A lower-case content-type would therefore be the caller's.
  for (const auto& [name, value] : headersOfLastRequest()) {
    if (name == "Content-Type")
      sawForm = value.rfind("multipart/form-data; boundary=", 0) == 0;
    sawToken = sawToken || (name == "x-token" && value == "t");
    EXPECT_NE(name, "content-type") << "the caller's content type is dropped";
  }
  EXPECT_TRUE(sawForm);
  EXPECT_TRUE(sawToken);

  // Bad data and MIME types fail before any connection.
  const size_t before = server.requests().size();
  // Three characters do not fill a group of four, which is reported as a matter of length before
  // single symbols are looked at.
  EXPECT_EQ(rejection(*host, "desktop_http_multipart_upload",
                      uploadRequest(server.url("/upload"), "AAE")),
            "Invalid desktop upload data: Invalid input length");
  // 33 is the code of "!", and offsets count from 0.
  EXPECT_EQ(rejection(*host, "desktop_http_multipart_upload",
                      uploadRequest(server.url("/upload"), "A!==")),
            "Invalid desktop upload data: Invalid symbol 33, offset 1.");
  // One padding sign leaves two bytes, or 16 of the 18 bits in three symbols, so the last two bits
  // must be zero. F stands for 5, binary 000101, which ends in 01. Accepting it would let two
  // texts mean the same bytes.
  EXPECT_EQ(rejection(*host, "desktop_http_multipart_upload",
                      uploadRequest(server.url("/upload"), "AAF=")),
            "Invalid desktop upload data: Invalid last symbol 70, offset 2.");
  // A missing slash, an empty subtype, a parameter without a value and a space inside the type are
  // each refused.
  for (const std::string mime : {"png", "image/", "image/png; q", "image /png"}) {
    const std::string text = rejection(*host, "desktop_http_multipart_upload",
                                       uploadRequest(server.url("/upload"), "AAEC", mime));
    EXPECT_EQ(text.rfind("Invalid desktop upload MIME type: ", 0), 0u) << mime << ": " << text;
  }
  EXPECT_EQ(server.requests().size(), before);
  // An empty file is valid, and so is a type with a complete parameter.
  EXPECT_EQ(
      host->invoke("desktop_http_multipart_upload",
                   uploadRequest(server.url("/upload"), "", "text/csv; charset=utf-8"))["status"],
      200);
}

TEST_F(HttpBridgeTest, RedirectsStayOnTheirScheme) {
  const Json answer =
      host->invoke("desktop_http_request", httpRequest("GET", server.url("/redirect")));
  // The redirect is followed inside the transport, so the script sees the final answer and not the
  // 302.
  EXPECT_EQ(answer["status"], 200);
  EXPECT_EQ(answer["body"], "plain");
  EXPECT_FALSE(answer["headers"].contains("location"));  // the final response's headers only
  for (const std::string path : {"/to-https", "/to-ftp"}) {
    const size_t before = server.requests().size();
    const std::string text =
        rejection(*host, "desktop_http_request", httpRequest("GET", server.url(path)));
    EXPECT_EQ(text.rfind("Desktop HTTP request failed: ", 0), 0u) << text;
    // One more request means the redirect itself arrived and nothing after it, so the change of
    // scheme was refused and not tried.
    EXPECT_EQ(server.requests().size(), before + 1);
  }
}

TEST_F(HttpBridgeTest, RedirectsChangeTheMethodAndNeverCarryTheCallersDataToAnotherOrigin) {
  // The same routes on a second port, as a different port alone makes a different origin.
  LoopbackServer other(routes);  // another port: another origin
  struct Case {
    std::string method;
    int status;
    bool otherOrigin;
    // The server writes the method, a space and the body, so "GET " with its trailing space means
    // the body was dropped.
    std::string answer;  // what the final server got: method and body
    bool callerHeaders;  // x-secret and authorization arrived
    bool bodyHeaders;    // content-type arrived
  };
  // After 301 and 302 a POST turns into a GET, and after 303 a PUT or DELETE does too; the body
  // and its content type go with it. 307 and 308 keep the method and, within the origin, the body.
  // Towards another origin the method follows the same rules, but body and caller headers are
  // dropped: POST with 307 arrives as "POST " without payload.
  const std::vector<Case> cases = {
      {"POST", 301, false, "GET ", true, false},
      {"POST", 302, false, "GET ", true, false},
      {"DELETE", 303, false, "GET ", true, false},
      {"PUT", 303, false, "GET ", true, false},
      {"PATCH", 307, false, "PATCH payload", true, true},
      {"PUT", 308, false, "PUT payload", true, true},
      {"POST", 307, true, "POST ", false, false},
      {"PATCH", 308, true, "PATCH ", false, false},
      {"GET", 302, true, "GET ", false, false},
      {"DELETE", 303, true, "GET ", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status) +
                 (c.otherOrigin ? " to another origin" : ""));
    LoopbackServer& target = c.otherOrigin ? other : server;
    // The first request goes to the fixture's server in each case; just the redirect target
    // varies.
    const std::string url =
        server.url("/redirect/" + std::to_string(c.status) + "?to=" + target.url("/echo-any"));
    const Json headers = {
        {"X-Secret", "s3cret"}, {"Authorization", "Bearer token"}, {"Content-Type", "text/plain"}};
    const Json answer =
        host->invoke("desktop_http_request",
                     httpRequest(c.method, url, {{"body", "payload"}, {"headers", headers}}));
    EXPECT_EQ(answer["status"], 200);
    EXPECT_EQ(answer["body"], c.answer);
    // Read from the target, because the final request is the one whose headers matter. On the
    // first server the record also holds the redirected request, so the last entry is taken and
    // its path checked.
    const auto seen = target.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().path, "/echo-any");
    // Names are compared in lower case, so a header counts as leaked however it is spelled on the
    // wire.
    const auto has = [&](const std::string& name) {
      return std::any_of(seen.back().headers.begin(), seen.back().headers.end(),
                         [&](const auto& header) { return asciiLower(header.first) == name; });
    };
    EXPECT_EQ(has("x-secret"), c.callerHeaders);
    EXPECT_EQ(has("authorization"), c.callerHeaders);
    EXPECT_EQ(has("content-type"), c.bodyHeaders);
  }
}

TEST_F(HttpBridgeTest, AtMostTenRedirectsAreFollowed) {
  // Ten redirects are exactly the limit, so the end is reached after eleven requests.
  EXPECT_EQ(
      host->invoke("desktop_http_request", httpRequest("GET", server.url("/chain/10")))["body"],
      "end");
  const size_t before = server.requests().size();
  EXPECT_EQ(rejection(*host, "desktop_http_request", httpRequest("GET", server.url("/chain/11"))),
            "Desktop HTTP request failed: Maximum (10) redirects followed");
  // The requests run from /chain/11 down to /chain/1, which makes eleven. The answer to the last
  // is the eleventh redirect, and /chain/0 is not asked for.
  EXPECT_EQ(server.requests().size(), before + 11);
  EXPECT_EQ(rejection(*host, "desktop_http_download", urlRequest(server.url("/chain/11"))),
            "Desktop binary download failed: Maximum (10) redirects followed");
}

TEST_F(HttpBridgeTest, UnreachableServerFailsTheSendingStep) {
  // A port that was free a moment ago and has no listener: the connection is refused.
  int port = 0;
  {
    // Binding with port 0 lets the system choose a free port, and getsockname tells which. The
    // socket never listens and is closed again, so nothing answers there.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // A failed bind or getsockname would leave a meaningless port, so the test stops here and does
    // not go on with it.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The port is stored in network byte order and must be converted before it is printed into the
    // URL.
    port = ntohs(address.sin_port);
    ::close(probe);
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string text = rejection(*host, "desktop_http_request", httpRequest("GET", url));
  EXPECT_EQ(text.rfind("Desktop HTTP request failed: ", 0), 0u) << text;
  // The exact wording is left open, but there must be a reason after the prefix.
  EXPECT_GT(text.size(), std::string("Desktop HTTP request failed: ").size());
}

}  // namespace
}  // namespace kestrova::host
