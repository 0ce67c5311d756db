// The adapters of the business core against the real host services: secure storage over an
// in-memory credential store and HTTP against a loopback server.
#include <gtest/gtest.h>

#include "shell/in_process_bridge.h"
#include "app/platform/services/file_adapter.h"
#include "app/platform/services/http_adapter.h"
#include "app/platform/services/secure_storage_client.h"
#include "host/core/file_dialogs.h"
#include "host/app/host.h"
#include "host/services/memory_credential_store.h"
#include "testing/temp_dir.h"

#include <fstream>
#include <sstream>
#include "tests/host/services/loopback_server.h"

namespace kestrova::app {
namespace {

// The test and the host share one credential store, so a test can look behind the bridge at what
// the host has stored. The folder is declared first and so outlives the host working under it, and
// the bridge, made from the host, is released before it.
struct HostServices : ::testing::Test {
  kestrova::testing::TempDir folder;
  std::shared_ptr<host::MemoryCredentialStore> store =
      std::make_shared<host::MemoryCredentialStore>();
  std::unique_ptr<host::Host> host;
  HostBridgePtr bridge;

  void SetUp() override {
    auto environment = host::HostEnvironment::headlessUnder(folder.path());
    // The store has to be put in before the host is built from this environment.
    environment.credentialStore = store;
    host = std::make_unique<host::Host>(environment);
    bridge = std::make_shared<InProcessBridge>(*host);
  }
};

TEST_F(HostServices, SecureItemsReachTheCredentialStoreAndAreSeenByTheNextPage) {
  SecureStorageClient page(bridge);
  EXPECT_EQ(page.getSecureItem("auth.session.v1"), std::nullopt);
  page.setSecureItem("auth.session.v1", "token-1");
  // This looks past the client and shows that the item left the page; it does not depend on the
  // key or form under which the store keeps it.
  EXPECT_FALSE(store->entries().empty());
  SecureStorageClient nextPage(bridge);
  EXPECT_EQ(nextPage.getSecureItem("auth.session.v1"), "token-1");
  nextPage.deleteSecureItem("auth.session.v1");
  // A third client asks, so the answer cannot come from state held by the client that deleted the
  // item.
  EXPECT_EQ(SecureStorageClient(bridge).getSecureItem("auth.session.v1"), std::nullopt);
}

TEST_F(HostServices, HttpAndDownloadsThroughTheHost) {
  host::testing::LoopbackServer server([](host::testing::LoopbackServer& s) {
    s.server.Get("/json", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("{\"a\":1}", "application/json");
    });
    s.server.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("gone", "text/plain");
    });
    s.server.Get("/bytes", [](const httplib::Request&, httplib::Response& response) {
      // The type carries a name parameter, which the data URI expected below no longer has.
      response.set_content(std::string("\x01\x02\x03", 3), "image/png; name=dot.png");
    });
  });
  HttpRequestOptions options;
  options.url = server.url("/json");
  EXPECT_EQ(httpRequest(bridge, options).data, (Json{{"a", 1}}));
  options.url = server.url("/missing");
  // Caught by hand, since the status text and the body that came with the 404 are checked too;
  // FAIL ends the test if nothing is thrown.
  try {
    httpRequest(bridge, options);
    FAIL();
  } catch (const HttpBadResponseError& error) {
    EXPECT_STREQ(error.what(), "Request failed with status code 404");
    EXPECT_EQ(error.response().body, "gone");
  }
  // Nothing is expected to listen on this port, so there is no response at all, which is a
  // different error type from a response with a bad status.
  options.url = "http://127.0.0.1:1/closed";
  EXPECT_THROW(httpRequest(bridge, options), HttpNetworkError);

  const auto download = downloadDesktopBinary(bridge, server.url("/bytes"));
  // The bytes 1, 2, 3 are 24 bits, exactly four base64 characters, AQID, so no padding follows.
  EXPECT_EQ(download.dataUri, "data:image/png;base64,AQID");
}

TEST_F(HostServices, FilesAreSavedAndPickedThroughTheHostDialogs) {
  // The cast to a reference throws if the headless environment has other dialogs, so the test
  // cannot go on without scripted answers.
  auto& dialogs = dynamic_cast<host::ScriptedFileDialogs&>(*host->environment().dialogs);
  const auto target = folder.path() / "report.csv";
  // Answers are given ahead of the call that opens the dialog.
  dialogs.answer(target);
  EXPECT_EQ(shareTextFile(bridge, "report.csv", "a,b\n"), target.string());
  std::stringstream written;
  written << std::ifstream(target).rdbuf();
  EXPECT_EQ(written.str(), "a,b\n");

  // No path means the user canceled. The text "x" must not be written, and the pick below still
  // reads "a,b\n" from the same file.
  dialogs.answer(std::nullopt);
  EXPECT_THROW(shareTextFile(bridge, "report.csv", "x"), FileExportCanceledError);

  dialogs.answer(target);
  PickFileOptions options;
  options.mimeTypes = {"text/csv"};
  const auto picked = pickSharedFile(bridge, options);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->text, "a,b\n");
  // The single MIME type text/csv widens to two extensions in the filter.
  EXPECT_EQ(dialogs.asked().back().filters.at(0).extensions,
            (std::vector<std::string>{"csv", "txt"}));

  dialogs.answer(target);
  // The file holds four bytes, "a,b\n", so a limit of two refuses it after it was chosen.
  options.maxBytes = 2;
  try {
    pickSharedFile(bridge, options);
    FAIL();
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "attachment_too_large");
  }
}

}  // namespace
}  // namespace kestrova::app
