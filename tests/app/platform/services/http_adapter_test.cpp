#include <gtest/gtest.h>

#include "app/platform/services/http_adapter.h"
#include "base/base64.h"
#include "testing/scripted_bridge.h"
#include "testing/temp_dir.h"

#include <fstream>

namespace kestrova::app {
namespace {

using kestrova::testing::ScriptedBridge;

// Status and body are copied into the handler because it runs after this function has returned.
std::shared_ptr<ScriptedBridge> answering(int status, std::string body) {
  auto bridge = std::make_shared<ScriptedBridge>();
  bridge->on("desktop_http_request", [status, body](const Json&) {
    return Json{
        {"status", status}, {"statusText", "S"}, {"headers", Json::object()}, {"body", body}};
  });
  return bridge;
}

TEST(HttpAdapter, BuildsTheRequestRecord) {
  auto bridge = answering(200, "{\"ok\":true}");
  HttpRequestOptions options;
  options.method = "post";
  options.url = "http://127.0.0.1:9/x?y=1";
  options.headers = {{"Authorization", "Bearer t"}};
  options.data = Json{{"a", 1}};
  const HttpResponse response = httpRequest(bridge, options);
  EXPECT_EQ(response.data, (Json{{"ok", true}}));
  const Json request = bridge->calls().at(0).second["request"];
  // The method is upper-cased, the JSON data is written compactly as text, and a timeout of 15000
  // is filled in although the options set none.
  EXPECT_EQ(request, (Json{{"method", "POST"},
                           {"url", "http://127.0.0.1:9/x?y=1"},
                           {"headers", {{"Authorization", "Bearer t"}}},
                           {"body", "{\"a\":1}"},
                           {"timeoutMs", 15000}}));

  // An empty method falls back to GET. A string is sent as it stands, without JSON quotes, and
  // null data leaves the body out of the request altogether.
  options.method.clear();
  options.data = "plain text";
  httpRequest(bridge, options);
  EXPECT_EQ(bridge->calls().at(1).second["request"]["method"], "GET");
  EXPECT_EQ(bridge->calls().at(1).second["request"]["body"], "plain text");
  options.data = nullptr;
  httpRequest(bridge, options);
  EXPECT_FALSE(bridge->calls().at(2).second["request"].contains("body"));
}

TEST(HttpAdapter, ResponseDataFollowsTheBodyAndTheRequest) {
  struct Case {
    std::string body;
    bool asText;
    Json expected;
  };
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  const std::vector<Case> cases = {{"", false, nullptr},
                                   {"[1,2]", false, Json::array({1, 2})},
                                   {"not json", false, "not json"},
                                   {"[1e400]", false, "[1e400]"},
                                   {deep, false, deep},
                                   {"[1,2]", true, "[1,2]"}};
  for (const auto& c : cases) {
    HttpRequestOptions options;
    options.url = "http://127.0.0.1/";
    options.responseAsText = c.asText;
    EXPECT_EQ(httpRequest(answering(200, c.body), options).data, c.expected)
        << c.body.substr(0, 60);
  }
}

TEST(HttpAdapter, BadStatusesAndHostFailuresBecomeTheirErrors) {
  HttpRequestOptions options;
  options.url = "http://127.0.0.1/";
  // Without a validateStatus of its own the request refuses 404, and the error keeps the response
  // so a caller can still read the body.
  try {
    httpRequest(answering(404, "missing"), options);
    FAIL();
  } catch (const HttpBadResponseError& error) {
    EXPECT_STREQ(error.what(), "Request failed with status code 404");
    EXPECT_EQ(error.response().body, "missing");
  }
  // The caller's rule replaces the default one: 404 is below 500, so it now counts as a normal
  // response.
  options.validateStatus = [](int status) { return status < 500; };
  EXPECT_EQ(httpRequest(answering(404, ""), options).status, 404);

  auto failing = std::make_shared<ScriptedBridge>();
  failing->on("desktop_http_request", [](const Json&) -> Json {
    throw HostRejection("Desktop HTTP request failed: connection refused");
  });
  // The host's rejection changes type to HttpNetworkError but keeps its text.
  try {
    httpRequest(failing, options);
    FAIL();
  } catch (const HttpNetworkError& error) {
    EXPECT_STREQ(error.what(), "Desktop HTTP request failed: connection refused");
  }
  EXPECT_THROW(httpRequest(nullptr, options), HttpNetworkError);
}

TEST(HttpAdapter, MalformedHostAnswersAreRefusedWithAClearText) {
  // The answers fail for different reasons: not an object, no status, a status given as text,
  // headers as an array, a numeric body, and a null statusText. An explicit null is thus not
  // treated like an absent field.
  const std::vector<Json> answers = {
      Json::array(),
      Json("200"),
      Json{{"statusText", "OK"}},
      Json{{"status", "200"}},
      Json{{"status", 200}, {"headers", Json::array()}},
      Json{{"status", 200}, {"body", 5}},
      Json{{"status", 200}, {"statusText", nullptr}},
  };
  HttpRequestOptions options;
  options.url = "http://127.0.0.1/";
  for (const auto& answer : answers) {
    auto bridge = std::make_shared<ScriptedBridge>();
    bridge->on("desktop_http_request", [answer](const Json&) { return answer; });
    try {
      httpRequest(bridge, options);
      ADD_FAILURE() << answer.dump();
    } catch (const HttpNetworkError& error) {
      EXPECT_STREQ(error.what(), "Invalid desktop HTTP response.") << answer.dump();
    }
  }
  // The download command has its own answer shape but refuses a bad one with the same text: a null
  // answer, headers that are not an object, or a bodyBase64 that is a number.
  for (const auto& answer : {Json(nullptr), Json{{"headers", "text/plain"}, {"bodyBase64", "AA"}},
                             Json{{"bodyBase64", 7}}}) {
    auto bridge = std::make_shared<ScriptedBridge>();
    bridge->on("desktop_http_download", [answer](const Json&) { return answer; });
    try {
      downloadDesktopBinary(bridge, "http://127.0.0.1/f");
      ADD_FAILURE() << answer.dump();
    } catch (const AppError& error) {
      EXPECT_STREQ(error.what(), "Invalid desktop HTTP response.") << answer.dump();
    }
  }
}

TEST(Transfers, DownloadBuildsADataUriAndUploadSendsTheFile) {
  auto bridge = std::make_shared<ScriptedBridge>();
  // The handler reads this variable by reference, so the second download sees the content type
  // assigned in between.
  Json headers = Json::object();
  bridge->on("desktop_http_download", [&](const Json&) {
    return Json{
        {"status", 200}, {"statusText", "OK"}, {"headers", headers}, {"bodyBase64", "AAEC"}};
  });
  // With no content-type header the type falls back to application/octet-stream.
  EXPECT_EQ(downloadDesktopBinary(bridge, "http://127.0.0.1/f").dataUri,
            "data:application/octet-stream;base64,AAEC");
  // Only the media type goes into the data URI; the part from the semicolon on is dropped.
  headers = Json{{"content-type", "image/png; charset=binary"}};
  EXPECT_EQ(downloadDesktopBinary(bridge, "http://127.0.0.1/f").dataUri,
            "data:image/png;base64,AAEC");
  EXPECT_EQ(bridge->calls().at(0).second["request"]["timeoutMs"], 30000);

  bridge->on("desktop_http_multipart_upload", [](const Json&) { return Json{{"status", 201}}; });
  kestrova::testing::TempDir folder;
  const auto file = folder.path() / "photo.bin";
  // The explicit length keeps the leading zero byte, which would otherwise end the string at once.
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // upload reads them.
  std::ofstream(file, std::ios::binary) << std::string("\x00\x01\x02", 3);
  MultipartUpload upload{"http://127.0.0.1/up", {},          {{"kind", "photo"}},
                         file.string(),         "photo.bin", "application/octet-stream"};
  uploadDesktopMultipart(bridge, upload);
  // A data URI may stand in place of a path; its base64 part reaches the host unchanged.
  upload.fileUri = "data:text/plain;base64,aGk=";
  uploadDesktopMultipart(bridge, upload);
  const auto calls = bridge->calls();
  // Calls 0 and 1 were the downloads, so the uploads are at 2 and 3. The file on disk is read and
  // encoded by the adapter.
  EXPECT_EQ(calls.at(2).second["request"]["file"],
            (Json{{"fieldName", "file"},
                  {"fileName", "photo.bin"},
                  {"mimeType", "application/octet-stream"},
                  {"bodyBase64", base64Encode(std::string("\x00\x01\x02", 3))}}));
  EXPECT_EQ(calls.at(3).second["request"]["file"]["bodyBase64"], "aGk=");
  EXPECT_EQ(calls.at(3).second["request"]["fields"], (Json{{"kind", "photo"}}));

  auto rejecting = std::make_shared<ScriptedBridge>();
  rejecting->on("desktop_http_download",
                [](const Json&) -> Json { throw HostRejection("Desktop download failed: x"); });
  // Unlike a plain request, a download lets the host's rejection through with its own type.
  try {
    downloadDesktopBinary(rejecting, "http://127.0.0.1/f");
    FAIL();
  } catch (const HostRejection& error) {
    EXPECT_STREQ(error.what(), "Desktop download failed: x");
  }
  EXPECT_THROW(downloadDesktopBinary(nullptr, "http://127.0.0.1/f"), AppError);
}

}  // namespace
}  // namespace kestrova::app
