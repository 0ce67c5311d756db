/*
 * Checks how the secure storage client keeps its cache right when reads and writes overlap.
 * GatedHost holds each host read until the test releases it, so a write or a second read can be
 * placed while the first is still under way. A test waits for readStarted, acts, and then sets
 * releaseRead. The host answers "old" to a read that succeeds, so any other value must have come
 * from the client's cache.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app/platform/services/secure_storage_client.h"
#include "testing/scripted_bridge.h"

namespace kestrova::app {
namespace {

using kestrova::testing::ScriptedBridge;

// A host whose reads wait until the test lets them answer.
struct GatedHost {
  std::shared_ptr<ScriptedBridge> bridge = std::make_shared<ScriptedBridge>();
  std::promise<void> readStarted;
  std::promise<void> releaseRead;
  // A promise hands out its future only once, so a shared one lets several reads wait. It must be
  // declared after releaseRead, which initialises it.
  std::shared_future<void> released = releaseRead.get_future().share();
  std::atomic<int> reads{0};
  bool failRead = false;

  // The read handler holds this, so the struct has to stay where it is while the bridge is in use.
  GatedHost() {
    bridge->on("desktop_secure_storage_get", [this](const Json&) -> Json {
      // Only the first read signals, because setting a promise twice throws.
      if (reads.fetch_add(1) == 0)
        readStarted.set_value();
      released.wait();
      if (failRead)
        throw HostRejection("Secure storage read failed: locked");
      return Json{{"value", "old"}};
    });
    bridge->on("desktop_secure_storage_set", [](const Json&) { return Json(); });
    bridge->on("desktop_secure_storage_delete", [](const Json&) { return Json(); });
  }
  size_t callsOf(const std::string& command) const {
    size_t count = 0;
    for (const auto& call : bridge->calls())
      count += call.first == command;
    return count;
  }
};

TEST(SecureStorageClient, AReadStartedBeforeAWriteNeverOverwritesTheWrittenValue) {
  GatedHost host;
  SecureStorageClient client(host.bridge);
  auto reader = std::async(std::launch::async, [&] { return client.getSecureItem("token"); });
  host.readStarted.get_future().wait();
  // The host read is still blocked here. When it later answers "old", the client must see that a
  // newer value took its place and return "new".
  client.setSecureItem("token", "new");
  host.releaseRead.set_value();
  EXPECT_EQ(reader.get(), "new");
  EXPECT_EQ(client.getSecureItem("token"), "new");
  EXPECT_EQ(host.callsOf("desktop_secure_storage_get"), 1u);
  EXPECT_EQ(host.bridge->calls()[1].second,
            (Json{{"request", {{"key", "token"}, {"value", "new"}}}}));
}

TEST(SecureStorageClient, ConcurrentReadsShareOneHostReadAndTheResultIsCached) {
  GatedHost host;
  SecureStorageClient client(host.bridge);
  auto first = std::async(std::launch::async, [&] { return client.getSecureItem("k"); });
  host.readStarted.get_future().wait();
  // If this thread starts late it finds the cached value instead of joining the read, so the
  // checks below hold either way.
  auto second = std::async(std::launch::async, [&] { return client.getSecureItem("k"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the second join the read
  host.releaseRead.set_value();
  EXPECT_EQ(first.get(), "old");
  EXPECT_EQ(second.get(), "old");
  EXPECT_EQ(client.getSecureItem("k"), "old");
  EXPECT_EQ(host.callsOf("desktop_secure_storage_get"), 1u);
}

TEST(SecureStorageClient, AFailedReadFailsWhileCurrentAndAnswersTheCacheOnceReplaced) {
  {
    GatedHost host;
    host.failRead = true;
    // The gate is opened beforehand because the read runs on this thread and would otherwise wait
    // forever.
    host.releaseRead.set_value();
    SecureStorageClient client(host.bridge);
    EXPECT_THROW(client.getSecureItem("k"), HostRejection);
  }
  GatedHost host;
  host.failRead = true;
  SecureStorageClient client(host.bridge);
  auto reader = std::async(std::launch::async, [&] { return client.getSecureItem("k"); });
  host.readStarted.get_future().wait();
  // The delete replaces the pending read, so its later failure is dropped and the caller gets the
  // cached absence.
  client.deleteSecureItem("k");
  host.releaseRead.set_value();
  EXPECT_EQ(reader.get(), std::nullopt);
}

TEST(SecureStorageClient, WithoutAHostEveryOperationFails) {
  SecureStorageClient client(nullptr);
  EXPECT_THROW(client.getSecureItem("k"), AppError);
  EXPECT_THROW(client.setSecureItem("k", "v"), AppError);
  EXPECT_THROW(client.deleteSecureItem("k"), AppError);
}

}  // namespace
}  // namespace kestrova::app
