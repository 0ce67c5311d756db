// The printing commands through the host: settings, profiles, reserve and submit, and their
// refusals, each leaving the stored rows as they were.
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "base/base64.h"
#include "host/printing/printing_store.h"
#include "printing_fixture.h"

namespace kestrova::host::testing_printing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class PrintingServiceTest : public PrintingHostTest {
 protected:
  Rows attemptRows() {
    return RawStore(roaming()).rows(
        "SELECT id,status,ifnull(owner_pid,'-'),payload FROM attempts ORDER BY rowid");
  }
  Rows settingsRows() {
    return RawStore(roaming()).rows("SELECT scope,revision,value FROM settings ORDER BY scope");
  }
  Json settingsWrite(const std::string& scope, const Json& value, const Json& expected) {
    return {{"request", {{"scope", scope}, {"value", value}, {"expectedRevision", expected}}}};
  }
};

TEST_F(PrintingServiceTest, AvailabilityAndBridgeVersion) {
  EXPECT_EQ(invoke("printing_available", Json::object()), Json(true));
  EXPECT_EQ(invoke("printing_bridge_version", Json::object()), Json(5));
  // The network printer commands are on the surface; a check without its record is refused
  // before anything is sent.
  const auto names = host_->commandNames();
  for (const char* network :
       {"printing_network_discover", "printing_network_check", "printing_network_test"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), network), names.end()) << network;
  }
  EXPECT_NE(rejection(*host_, "printing_network_check", Json::object()), "");
}

TEST_F(PrintingServiceTest, SettingsDocumentsUnderRevisions) {
  const std::string scope = std::string(kScope) + ":job:42";
  const Json first = {{"schemaVersion", 1}, {"revision", "a"}, {"status", "prepared"}};
  const Json read = {{"request", {{"scope", scope}}}};
  EXPECT_EQ(invoke("printing_settings_read", read), Json(nullptr));
  invoke("printing_settings_write", settingsWrite(scope, first, nullptr));
  EXPECT_EQ(invoke("printing_settings_read", read), first);
  const Rows stored = settingsRows();

  // A null expectation only fits an empty scope; a stale revision is refused.
  const Json second = {{"schemaVersion", 1}, {"revision", "b"}, {"status", "accepted"}};
  EXPECT_EQ(rejection(*host_, "printing_settings_write", settingsWrite(scope, second, nullptr)),
            "printing.configuration_changed");
  EXPECT_EQ(rejection(*host_, "printing_settings_write", settingsWrite(scope, second, "z")),
            "printing.configuration_changed");

  // Documents that are not acceptable.
  const std::string big(
      1'048'577 - std::string(R"({"schemaVersion":1,"revision":"b","pad":""})").size(), 'x');
  const Json oversize = {{"schemaVersion", 1}, {"revision", "b"}, {"pad", big}};
  ASSERT_EQ(oversize.dump().size(), 1'048'577u);
  const std::vector<std::pair<Json, std::string>> refused = {
      {settingsWrite(scope, oversize, "a"), "printing.invalid_configuration"},
      {settingsWrite(scope, {{"schemaVersion", 2}, {"revision", "b"}}, "a"),
       "printing.invalid_configuration"},
      {settingsWrite(scope, {{"schemaVersion", 1}, {"revision", ""}}, "a"),
       "printing.invalid_configuration"},
      {settingsWrite(scope, {{"schemaVersion", 1}, {"revision", std::string(129, 'r')}}, "a"),
       "printing.invalid_configuration"},
      {settingsWrite(scope, "text", "a"), "printing.invalid_configuration"},
      {settingsWrite("", second, "a"), "printing.invalid_scope"},
      {settingsWrite(std::string(2049, 's'), second, "a"), "printing.invalid_scope"},
  };
  for (const auto& [args, expected] : refused)
    EXPECT_EQ(rejection(*host_, "printing_settings_write", args), expected);
  EXPECT_EQ(settingsRows(), stored);

  // A document of exactly the limit is fine.
  Json atLimit = oversize;
  atLimit["pad"] = big.substr(1);
  invoke("printing_settings_write", settingsWrite(scope, atLimit, "a"));
  EXPECT_EQ(invoke("printing_settings_read", read)["revision"], "b");
}

TEST_F(PrintingServiceTest, ConfigureChecksRevisionsMigrationAndConfiguration) {
  const Json args = {{"request",
                      {{"scope", kScope},
                       {"configuration", receiptConfiguration("rev-1")},
                       {"expectedRevision", nullptr}}}};
  invoke("printing_configure", args);
  EXPECT_EQ(invoke("printing_read", {{"request", {{"scope", kScope}}}})["configuration"],
            receiptConfiguration("rev-1"));
  EXPECT_EQ(rejection(*host_, "printing_configure", args), "printing.configuration_changed");
  Json next = args;
  next["request"]["configuration"] = receiptConfiguration("rev-2");
  next["request"]["expectedRevision"] = "rev-1";
  invoke("printing_configure", next);

  auto broken = [&](const std::function<void(Json&)>& change) {
    Json configuration = receiptConfiguration("rev-3");
    change(configuration);
    Json request = next;
    request["request"]["configuration"] = configuration;
    request["request"]["expectedRevision"] = "rev-2";
    return rejection(*host_, "printing_configure", request);
  };
  const std::vector<std::function<void(Json&)>> invalid = {
      [](Json& c) { c["printerId"] = ""; },
      [](Json& c) { c["printerId"] = std::string(257, 'p'); },
      [](Json& c) { c["printerId"] = "Queue\x01"; },
      [](Json& c) { c["printerId"] = "Queue\xc2\x85"; },
      [](Json& c) { c["schemaVersion"] = 2; },
      [](Json& c) { c["adapter"] = "bluetooth"; },
      [](Json& c) { c["revision"] = std::string(129, 'r'); },
      [](Json& c) { c["autoPrint"] = "yes"; },
      [](Json& c) { c["paper"]["dpi"] = 600; },
      [](Json& c) { c["paper"]["leftMm"] = 11; },  // 11 + 48 > 58
      [](Json& c) { c["paper"]["topMm"] = 21; },
      [](Json& c) { c["paper"].erase("bottomMm"); },
      // Label stock with automatic printing, and a label stock wider than the paper.
      [](Json& c) {
        c["labelStock"] = {{"schemaVersion", 1}, {"tracking", "gap"}, {"columns", 1},
                           {"widthMm", 50},      {"heightMm", 30},    {"columnGapMm", 0},
                           {"rowGapMm", 2},      {"offsetXmm", 0},    {"offsetYmm", 0},
                           {"paddingMm", 2},     {"showName", true},  {"showCode", true}};
        c["autoPrint"] = true;
      },
      [](Json& c) {
        c["labelStock"] = {{"schemaVersion", 1}, {"tracking", "gap"}, {"columns", 2},
                           {"widthMm", 30},      {"heightMm", 30},    {"columnGapMm", 2},
                           {"rowGapMm", 2},      {"offsetXmm", 0},    {"offsetYmm", 0},
                           {"paddingMm", 2},     {"showName", true},  {"showCode", true}};
      },
  };
  for (size_t i = 0; i < invalid.size(); ++i)
    EXPECT_EQ(broken(invalid[i]), "printing.invalid_configuration") << "case " << i;

  // Once the workspace's printing catalogue has imported this profile, it is read-only here.
  const Json scopeParts = Json::parse(kScope);
  Json catalogueScope = scopeParts;
  catalogueScope[4] = "printing-v1";
  const Json catalogue = {{"schemaVersion", 1},
                          {"revision", "c1"},
                          {"migrations", {{std::string(kScope), "2026-12-01"}}}};
  invoke("printing_settings_write", settingsWrite(catalogueScope.dump(), catalogue, nullptr));
  const Json stored = invoke("printing_read", {{"request", {{"scope", kScope}}}});
  EXPECT_EQ(broken([](Json&) {}), "printing.host_update_required");
  EXPECT_EQ(invoke("printing_read", {{"request", {{"scope", kScope}}}}), stored);
}

TEST_F(PrintingServiceTest, ReservingAnOriginalTwiceReturnsTheFirst) {
  configure();
  const Json first = receiptAttempt(newAttemptId(), "sale-1");
  EXPECT_EQ(reserve(first), first);
  Json second = receiptAttempt(newAttemptId(), "sale-1");
  second["reference"] = "R-0002";
  EXPECT_EQ(reserve(second), first);
  EXPECT_EQ(RawStore(roaming()).scalar("SELECT count(*) FROM attempts"), "1");
  // Reprints are new attempts; the same reprint id again returns the stored one.
  const Json reprint = receiptAttempt(newAttemptId(), "sale-1", "reprint");
  EXPECT_EQ(reserve(reprint), reprint);
  EXPECT_EQ(reserve(reprint), reprint);
  EXPECT_EQ(RawStore(roaming()).scalar("SELECT count(*) FROM attempts"), "2");
}

TEST_F(PrintingServiceTest, ReserveKeepsTheFixedMemberOrder) {
  Json given = receiptAttempt(newAttemptId(), "sale-2");
  given.erase("jobId");
  given["copyIds"] = Json::array({"x"});
  Json shuffled = Json::object();
  for (auto it = given.rbegin(); it != given.rend(); ++it)
    shuffled[it.key()] = it.value();
  std::vector<std::string> order;
  const Json stored = reserve(shuffled);
  for (const auto& [key, value] : stored.items())
    order.push_back(key);
  EXPECT_EQ(order, (std::vector<std::string>{"id", "scope", "receiptId", "reference", "purpose",
                                             "automatic", "status", "createdAt", "configuration",
                                             "document", "outputHash", "rendererVersion", "jobId",
                                             "errorCode", "copyIds"}));
}

TEST_F(PrintingServiceTest, ReserveRefusesBadAttempts) {
  auto attempt = [](const std::function<void(Json&)>& change) {
    Json a = receiptAttempt(newAttemptId(), "sale-3");
    change(a);
    return a;
  };
  const std::vector<std::pair<Json, std::string>> cases = {
      {attempt([](Json& a) { a["id"] = "not-a-uuid"; }), "printing.invalid_attempt"},
      {attempt([](Json& a) { a["id"] = "0000000A-0000-4000-8000-000000000001"; }),
       "printing.invalid_attempt"},
      {attempt([](Json& a) { a["purpose"] = "copy"; }), "printing.invalid_attempt"},
      {attempt([](Json& a) { a["status"] = "accepted"; }), "printing.invalid_attempt"},
      {attempt([](Json& a) { a["document"] = nullptr; }), "printing.invalid_attempt"},
      {attempt([](Json& a) { a["document"]["receiptId"] = "other"; }), "printing.invalid_attempt"},
      {attempt([](Json& a) { a["document"]["schemaVersion"] = 2; }), "printing.invalid_attempt"},
      {attempt([](Json& a) { a["automatic"] = "no"; }), "printing.invalid_attempt"},
      {attempt([](Json& a) { a["scope"] = ""; }), "printing.invalid_scope"},
      {attempt([](Json& a) { a["configuration"]["paper"]["dpi"] = 100; }),
       "printing.invalid_configuration"},
      {attempt([](Json& a) { a["document"]["rows"] = std::string(524'288, 'x'); }),
       "printing.receipt_too_long"},
  };
  for (const auto& [a, expected] : cases)
    EXPECT_EQ(rejection(*host_, "printing_reserve", {{"request", {{"attempt", a}}}}), expected)
        << a.dump().substr(0, 200);
  PrintingStore::open(roaming());
  EXPECT_EQ(RawStore(roaming()).scalar("SELECT count(*) FROM attempts"), "0");
}

TEST_F(PrintingServiceTest, ReadListsTwentyNewestWithoutDocuments) {
  configure();
  for (int i = 0; i < 23; ++i)
    reserve(receiptAttempt(newAttemptId(), "sale-" + std::to_string(i % 2), "reprint"));
  const Json all = invoke("printing_read", {{"request", {{"scope", kScope}}}});
  EXPECT_EQ(all["attempts"].size(), 20u);
  const Json one =
      invoke("printing_read", {{"request", {{"scope", kScope}, {"receiptId", "sale-1"}}}});
  ASSERT_EQ(one["attempts"].size(), 11u);
  for (const auto& attempt : one["attempts"]) {
    EXPECT_EQ(attempt["receiptId"], "sale-1");
    EXPECT_TRUE(attempt["document"].is_null());
  }
  EXPECT_EQ(invoke("printing_read", {{"request", {{"scope", "[\"elsewhere\"]"}}}})["attempts"],
            Json::array());
}

TEST_F(PrintingServiceTest, BadArtifactsAreRefusedBeforeAnyStateChange) {
  configure();
  const std::string id = newAttemptId();
  reserve(receiptAttempt(id, "sale-4"));
  const Rows before = attemptRows();
  auto artifact = [](const std::function<void(Json&)>& change) {
    Json a = receiptArtifact();
    change(a);
    return a;
  };
  const std::vector<std::pair<const char*, Json>> cases = {
      {"hash of 63", artifact([](Json& a) { a["outputHash"] = std::string(63, 'a'); })},
      {"renderer", artifact([](Json& a) { a["rendererVersion"] = "raster-5"; })},
      {"base64", artifact([](Json& a) { a["pngBase64"] = "iVBORw0KGgo=AAAA"; })},
      {"pdf chunked", artifact([](Json& a) {
         a["pdfBase64"] = base64Encode("%PDF-1.4\n%") + base64Encode("more");
       })},
      {"not png", artifact([](Json& a) { a["pngBase64"] = base64Encode("GIF89a.........."); })},
      {"16-bit png",
       artifact([](Json& a) { a["pngBase64"] = base64Encode(makePng(464, 200, 16)); })},
      {"interlaced",
       artifact([](Json& a) { a["pngBase64"] = base64Encode(makePng(464, 200, 8, 1)); })},
      {"png size", artifact([](Json& a) { a["pngBase64"] = base64Encode(makePng(464, 201)); })},
      {"pdf", artifact([](Json& a) { a["pdfBase64"] = base64Encode("%PDF-1.7\n"); })},
      {"width mm", artifact([](Json& a) { a["widthMm"] = 57.9; })},
      {"width px", artifact([](Json& a) {
         a["widthPx"] = 470;
         a["pngBase64"] = base64Encode(makePng(470, 200));
       })},
      {"height mm", artifact([](Json& a) { a["heightMm"] = 40; })},
      {"pages", artifact([](Json& a) { a["pageCount"] = 2; })},
      {"labels for receipt paper",
       artifact([](Json& a) { a["rendererVersion"] = "product-labels-2"; })},
      {"type", artifact([](Json& a) { a["widthPx"] = "464"; })},
  };
  for (const auto& [name, a] : cases) {
    EXPECT_EQ(rejection(*host_, "printing_submit", submitArgs(id, a)), "printing.invalid_artifact")
        << name;
  }
  EXPECT_EQ(attemptRows(), before);
  EXPECT_EQ(rejection(*host_, "printing_submit", submitArgs(newAttemptId())),
            "printing.attempt_missing");
  EXPECT_EQ(rejection(*host_, "printing_submit", submitArgs("../x")), "printing.invalid_attempt");
}

TEST_F(PrintingServiceTest, StaleConfigurationIsRefused) {
  configure(receiptConfiguration("rev-1"));
  const std::string id = newAttemptId();
  reserve(receiptAttempt(id, "sale-5"));
  invoke("printing_configure", {{"request",
                                 {{"scope", kScope},
                                  {"configuration", receiptConfiguration("rev-2")},
                                  {"expectedRevision", "rev-1"}}}});
  const Rows before = attemptRows();
  EXPECT_EQ(rejection(*host_, "printing_submit", submitArgs(id)), "printing.configuration_changed");
  EXPECT_EQ(attemptRows(), before);
}

TEST_F(PrintingServiceTest, StorageFailureWhileMarkingIsNotPrinterBusy) {
  configure();
  const std::string id = newAttemptId();
  reserve(receiptAttempt(id, "sale-disk"));
  // A write refused for another reason than the one-submission-per-printer index.
  RawStore(roaming()).exec(
      "CREATE TRIGGER refuse_submitting BEFORE UPDATE OF status ON attempts WHEN "
      "NEW.status='submitting' BEGIN SELECT RAISE(ABORT,'disk trouble'); END;");
  const Rows before = attemptRows();
  EXPECT_EQ(rejection(*host_, "printing_submit", submitArgs(id)), "printing.storage_failed");
  EXPECT_EQ(attemptRows(), before);
}

// A transport for the installed-queue adapter that holds every send until released.
class HeldTransport final : public PrinterTransport {
 public:
  std::string adapter() const override { return "os-queue"; }
  void validateConfiguration(const Json&) const override {}
  bool requiresOutputHash() const override { return false; }
  std::unique_ptr<PreparedSubmission> prepare(const Json&, const Artifact&,
                                              const std::filesystem::path&) const override {
    return std::make_unique<Held>(*const_cast<HeldTransport*>(this));
  }
  // False when no send started within a generous while (the submission failed before it).
  bool waitForSend() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return sending_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  struct Held final : PreparedSubmission {
    explicit Held(HeldTransport& owner) : owner_(owner) {}
    SubmissionOutcome send(const Json&) override {
      std::unique_lock lock(owner_.mutex_);
      ++owner_.sending_;
      owner_.changed_.notify_all();
      owner_.changed_.wait(lock, [&] { return owner_.released_; });
      return SubmissionOutcome::accepted("7");
    }
    HeldTransport& owner_;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  int sending_ = 0;
  bool released_ = false;
};

TEST_F(PrintingServiceTest, DamagedStoredAttemptsAreStorageFailures) {
  // The store is a file on disk: a payload that lost a member (or has one of another type) is
  // refused as a storage failure, never read past, and changes nothing.
  configure();
  const std::vector<std::string> damages = {
      "json_remove(payload,'$.scope')",
      "json_remove(payload,'$.automatic')",
      "json_set(payload,'$.purpose','test','$.automatic','yes')",
      "json_set(payload,'$.status',5)",
      "json_remove(payload,'$.configuration')",
  };
  for (const auto& damage : damages) {
    SCOPED_TRACE(damage);
    const std::string id = newAttemptId();
    reserve(receiptAttempt(id, "sale-" + id));
    RawStore(roaming()).exec("UPDATE attempts SET payload=" + damage + " WHERE id='" + id + "'");
    const Rows before = attemptRows();
    EXPECT_EQ(rejection(*host_, "printing_submit", submitArgs(id)), "printing.storage_failed");
    EXPECT_EQ(rejection(*host_, "printing_read", {{"request", {{"scope", kScope}}}}),
              "printing.storage_failed");
    EXPECT_EQ(attemptRows(), before);
    RawStore(roaming()).exec("DELETE FROM attempts WHERE id='" + id + "'");
  }
}

TEST_F(PrintingServiceTest, SecondSubmissionToABusyPrinterIsRefused) {
  auto transport = std::make_shared<HeldTransport>();
  host_ = makeHost(script("unused", "exit 3"), kHelperTimeLimit, {transport});
  configure();
  const std::string first = newAttemptId();
  const std::string second = newAttemptId();
  reserve(receiptAttempt(first, "sale-6"));
  reserve(receiptAttempt(second, "sale-7"));
  auto running =
      std::async(std::launch::async, [&] { return invoke("printing_submit", submitArgs(first)); });
  if (!transport->waitForSend()) {
    transport->release();
    FAIL() << "the first submission did not reach its transport: " << running.get().dump();
  }
  EXPECT_EQ(RawStore(roaming()).scalar("SELECT status FROM attempts WHERE id='" + first + "'"),
            "submitting");
  EXPECT_EQ(rejection(*host_, "printing_submit", submitArgs(second)), "printing.printer_busy");
  EXPECT_EQ(RawStore(roaming()).scalar("SELECT status FROM attempts WHERE id='" + second + "'"),
            "prepared");
  transport->release();
  const Json done = running.get();
  EXPECT_EQ(done["status"], "accepted");
  EXPECT_EQ(done["jobId"], "7");
  EXPECT_FALSE(done.contains("hostOwnerStart"));
  // The printer is free again.
  EXPECT_EQ(invoke("printing_submit", submitArgs(second))["status"], "accepted");
}

}  // namespace
}  // namespace kestrova::host::testing_printing
