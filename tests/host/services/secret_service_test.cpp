// Secure storage over the desktop session's Secret Service, end to end.
//
// SecretServiceEndToEnd starts a private session bus with dbus-run-session, unlocks a fresh
// gnome-keyring on it and runs this same test program again inside that session with the
// SecretServiceSession tests enabled. Where the bus or the keyring cannot start, the test is
// skipped with the reason; it never passes without the inner tests having run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "host/app/host.h"
#include "host/services/credential_store_config.h"
#include "host/services/libsecret_credential_store.h"
#include "services_test_support.h"
#include "testing/shell_command.h"
#include "testing/temp_dir.h"

namespace kestrova::host {
namespace {

using testing::keyRequest;
using testing::rejection;
using testing::request;
using testing::ScopedEnv;
using testing::setRequest;

// Runs the secure storage commands against a real keyring, using two processes. The outer test
// builds a shell line whose environment carries kInsideVariable, and the fixture's SetUp reads
// that variable, so the inner tests skip themselves anywhere else. The outer process sees only an
// exit status and captured text: the marker separates a session that never started from inner
// tests that failed, and the PASSED line shows how many of them ran. A separate test points the
// bus address at a missing socket and needs no keyring.
constexpr const char* kInsideVariable = "KESTROVA_TEST_SECRET_SESSION";
constexpr const char* kStartedMarker = "secret-session-started";
// Must equal the number of SecretServiceSession tests, because the outer test searches for this
// count in the PASSED line.
constexpr int kInnerTests = 2;

// Splits PATH at the colons and asks access() about each folder. For "/usr/bin:/bin" the first
// colon is at 8, so the second round starts at 9, finds no further colon and takes the rest. Empty
// entries are skipped.
bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  // After a trailing colon start equals size(); substr still accepts that position and gives an
  // empty folder.
  while (start <= folders.size()) {
    const size_t end = folders.find(':', start);
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0)
      return true;
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return false;
}

// Runs a shell command line; returns its exit status and everything it printed.
std::pair<int, std::string> run(const std::string& commandLine) {
  // The redirection lands at the end of the text, so in "cd ... && env ..." it covers the last
  // command, whose errors then appear in the captured output.
  const kestrova::testing::CommandResult ran =
      kestrova::testing::runShellCommand(commandLine + " 2>&1");
  return {ran.status, ran.out};
}

TEST(SecretServiceEndToEnd, ItemsGoThroughAKeyringOnAPrivateSessionBus) {
  for (const char* program : {"dbus-run-session", "gnome-keyring-daemon", "timeout"}) {
    if (!onPath(program)) {
      GTEST_SKIP() << "Cannot start a session bus with a secret service: " << program
                   << " is not installed (Debian packages dbus and gnome-keyring)";
    }
  }
  kestrova::testing::TempDir root;
  const auto runtime = root.path() / "runtime";
  // The XDG rules want the runtime folder open to its owner alone. The umask shapes what
  // create_directories makes, so chmod sets the exact mode afterwards.
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  // Resolved here because inside the session's shell /proc/self would mean another process. The
  // absolute path also survives the cd below.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Inside the session: unlock a new login keyring (password on standard input), then run the
  // enabled inner tests of this program.
  const std::string inner =
      "printf test | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 77; "
      "echo " +
      std::string(kStartedMarker) +
      "; exec \"$0\" --gtest_also_run_disabled_tests --gtest_filter='SecretServiceSession.*'";
  // HOME and the XDG folders lie under the temporary root, so the keyring starts empty and the
  // user's own is not touched. The script is quoted as one argument of sh -c, and the argument
  // after it, this program's path, becomes $0 in the script. The timeout bounds a session that
  // hangs.
  const std::string commandLine =
      "cd " + kestrova::testing::shellQuoted(root.path().string()) +
      " && env HOME=" + kestrova::testing::shellQuoted(root.path().string()) +
      " XDG_RUNTIME_DIR=" + kestrova::testing::shellQuoted(runtime.string()) +
      " XDG_DATA_HOME=" + kestrova::testing::shellQuoted((root.path() / "keyring-data").string()) +
      " " + kInsideVariable + "=1 timeout 120 dbus-run-session -- sh -c " +
      kestrova::testing::shellQuoted(inner) + " " + kestrova::testing::shellQuoted(self);
  const auto [status, output] = run(commandLine);
  // The script prints the marker only after the keyring has been unlocked, so exit 77 and a bus
  // that fails to start both end here as a skip. Once the marker is out, a failure counts as a
  // failure.
  if (output.find(kStartedMarker) == std::string::npos) {
    GTEST_SKIP() << "Could not start a private session bus with gnome-keyring (exit status "
                 << status << "):\n"
                 << output;
  }
  EXPECT_EQ(status, 0) << output;
  // Status 0 alone is not enough: GoogleTest also returns it when the filter matches nothing or
  // when the tests skip themselves.
  EXPECT_NE(output.find("[  PASSED  ] " + std::to_string(kInnerTests) + " tests."),
            std::string::npos)
      << output;
}

TEST(SecretServiceUnreachable, NoSessionBusFailsWithTheAccessText) {
  kestrova::testing::TempDir root;
  // Nothing creates this socket in the fresh folder, so connecting fails whether or not the
  // machine has a session bus.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root.path() / "no-bus").string());
  ScopedEnv choice(kSecureStorageVariable, "secret-service");
  Host host(HostEnvironment::headlessUnder(root.path()));
  const std::string prefix = "Unable to access desktop secure storage: ";
  for (const auto& [command, args] : std::vector<std::pair<std::string, Json>>{
           {"desktop_secure_storage_get", keyRequest("k")},
           {"desktop_secure_storage_set", setRequest("k", "v")},
           {"desktop_secure_storage_delete", keyRequest("k")}}) {
    const std::string text = rejection(host, command, args);
    EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
    // Some cause must follow the prefix; its wording is left open.
    EXPECT_GT(text.size(), prefix.size()) << text;
  }
}

// The inner tests: run only by SecretServiceEndToEnd, inside its session.
class SecretServiceSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DISABLED_ prefix keeps these tests out of ordinary runs; this check also covers someone
    // enabling disabled tests by hand.
    if (std::getenv(kInsideVariable) == nullptr)
      GTEST_SKIP() << "Runs inside the session that SecretServiceEndToEnd starts";
  }
  // Each call uses the same root, so a second host stands for a restarted program.
  std::unique_ptr<Host> startHost() {
    return std::make_unique<Host>(HostEnvironment::headlessUnder(root.path()));
  }

  kestrova::testing::TempDir root;
  ScopedEnv choice{kSecureStorageVariable, std::nullopt};  // the default: the Secret Service
};

TEST_F(SecretServiceSession, DISABLED_ItemsSurviveARestartAndChunksAreSeparateItems) {
  const std::string longValue(2500, 'q');
  {
    auto host = startHost();
    host->invoke("desktop_secure_storage_set", setRequest("token.account.1", "secret"));
    // 4500 units make chunks 0 to 4; the overwrite with 2500 needs only 0 to 2.
    host->invoke("desktop_secure_storage_set", setRequest("reserve", std::string(4500, 'r')));
    host->invoke("desktop_secure_storage_set", setRequest("reserve", longValue));
  }
  auto host = startHost();
  EXPECT_EQ(host->invoke("desktop_secure_storage_get", keyRequest("token.account.1"))["value"],
            "secret");
  EXPECT_EQ(host->invoke("desktop_secure_storage_get", keyRequest("reserve"))["value"], longValue);

  // Reads the items beneath the host, where the header and the chunks are visible under their own
  // names.
  LibsecretCredentialStore store;
  EXPECT_EQ(store.read("reserve"), "__doviklite_chunked_secure_storage_v1:3");
  EXPECT_EQ(store.read("reserve.chunk.2"), std::string(500, 'q'));
  EXPECT_EQ(store.read("reserve.chunk.3"), std::nullopt);  // the stale chunks 3 and 4 are gone

  host->invoke("desktop_secure_storage_delete", keyRequest("reserve"));
  EXPECT_TRUE(host->invoke("desktop_secure_storage_get", keyRequest("reserve"))["value"].is_null());
  EXPECT_EQ(store.read("reserve.chunk.0"), std::nullopt);
  // False means there was no item left to remove.
  EXPECT_FALSE(store.remove("reserve"));
}

TEST_F(SecretServiceSession, DISABLED_StoredTextIsExact) {
  auto host = startHost();
  const std::string text = "\xD8\xB1\xD9\x85\xD8\xB2 \xF0\x9F\x94\x91 \"quoted\"\n\ttab";
  host->invoke("desktop_secure_storage_set", setRequest("exact", text));
  EXPECT_EQ(host->invoke("desktop_secure_storage_get", keyRequest("exact"))["value"], text);
  // An empty value must come back as an empty string, not as the null that a missing item gives.
  host->invoke("desktop_secure_storage_set", setRequest("exact", ""));
  EXPECT_EQ(host->invoke("desktop_secure_storage_get", keyRequest("exact"))["value"], "");
}

}  // namespace
}  // namespace kestrova::host
