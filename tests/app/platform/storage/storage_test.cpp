/*
 * Checks a key-value store kept in a file under a given folder, and a session store with
 * conditional insert and remove. Local values are written through one instance and read back
 * through another on the same folder, which shows that they reached the disk. Typed reads answer
 * null or nothing for text they do not recognise, and listeners are bound to one key. Trouble with
 * the file is passed to a callback as text, while memory goes on serving the value.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/platform/storage/local_storage.h"
#include "app/platform/storage/session_storage.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

TEST(LocalStorage, ValuesSurviveANewInstanceAndTheFileIsReplacedWhole) {
  kestrova::testing::TempDir folder;
  {
    // The inner scope destroys this instance before the folder is opened again, so the two share
    // nothing but the file.
    LocalStorage storage(folder.path() / "state");
    storage.set("SELECTED_THEME", "dark");
    storage.set("flag", "true");
    storage.setItem("settings", Json{{"a", 1}});
    storage.setScopedItem("account-1", "draft", Json::array({1, 2}));
    storage.remove("flag");
  }
  LocalStorage reopened(folder.path() / "state");
  EXPECT_EQ(reopened.getString("SELECTED_THEME"), "dark");
  EXPECT_EQ(reopened.getString("flag"), std::nullopt);
  EXPECT_EQ(reopened.getItem("settings"), (Json{{"a", 1}}));
  EXPECT_EQ(reopened.getScopedItem("account-1", "draft"), Json::array({1, 2}));
  // A scoped item is stored as scope, colon, key. The keys come back in byte order, with upper
  // case before lower case.
  EXPECT_EQ(reopened.getAllKeys(),
            (std::vector<std::string>{"SELECTED_THEME", "account-1:draft", "settings"}));
  // A leftover .tmp file would mean that the replacement was not completed.
  EXPECT_FALSE(std::filesystem::exists(reopened.filePath().string() + ".tmp"));
}

TEST(LocalStorage, BooleansAndJsonReadOnlyWhatTheyRecognise) {
  kestrova::testing::TempDir folder;
  LocalStorage storage(folder.path());
  const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
      {"true", true}, {"false", false}, {"TRUE", std::nullopt}, {"1", std::nullopt}};
  for (const auto& [text, expected] : cases) {
    storage.set("b", text);
    EXPECT_EQ(storage.getBoolean("b"), expected) << text;
  }
  storage.set("empty", "");
  storage.set("broken", "{not json");
  EXPECT_TRUE(storage.getItem("empty").is_null());
  EXPECT_TRUE(storage.getItem("broken").is_null());
  EXPECT_TRUE(storage.getItem("missing").is_null());
}

TEST(LocalStorage, SubscribersHearChangesOfTheirKeyUntilTheyUnsubscribe) {
  kestrova::testing::TempDir folder;
  LocalStorage storage(folder.path());
  std::vector<std::optional<std::string>> heard;
  auto unsubscribe = storage.subscribe("local", [&](const auto& value) { heard.push_back(value); });
  storage.set("local", "ar");
  // Neither this key nor the write after unsubscribing may be heard; removal is delivered as
  // nullopt.
  storage.set("other", "x");
  storage.remove("local");
  unsubscribe();
  storage.set("local", "en");
  EXPECT_EQ(heard, (std::vector<std::optional<std::string>>{"ar", std::nullopt}));
}

TEST(LocalStorage, AnUnreadableFileIsReportedAndReplacedAndAFailedWriteKeepsTheValue) {
  kestrova::testing::TempDir folder;
  std::filesystem::create_directories(folder.path());
  std::ofstream(folder.path() / "local-storage.json") << "garbage";
  std::vector<std::string> reports;
  LocalStorage storage(folder.path(), [&](const std::string& line) { reports.push_back(line); });
  // The bad file is reported once, by the constructor, and the next write replaces it.
  ASSERT_EQ(reports.size(), 1u);
  storage.set("k", "v");
  EXPECT_EQ(LocalStorage(folder.path()).getString("k"), "v");

  // A folder where the file should be: the write fails, memory still serves the value.
  kestrova::testing::TempDir other;
  std::filesystem::create_directories(other.path() / "local-storage.json");
  LocalStorage blocked(other.path(), [&](const std::string& line) { reports.push_back(line); });
  // Both stores report into the same list: one line from the garbage file, one from this
  // constructor and one from this write make three.
  blocked.set("k", "kept");
  EXPECT_EQ(blocked.getString("k"), "kept");
  ASSERT_EQ(reports.size(), 3u);  // unreadable at start, then the failed write
  EXPECT_EQ(reports.back().rfind("Local storage could not be saved: ", 0), 0u);
}

TEST(SessionStorage, ConditionalInsertAndRemove) {
  SessionStorage storage;
  EXPECT_TRUE(storage.insertIfAbsent("k", "1"));
  EXPECT_FALSE(storage.insertIfAbsent("k", "2"));
  // The value does not match, so the entry stays "1".
  EXPECT_FALSE(storage.removeIfEqual("k", "2"));
  EXPECT_EQ(storage.getItem("k"), "1");
  EXPECT_TRUE(storage.removeIfEqual("k", "1"));
  EXPECT_EQ(storage.getItem("k"), std::nullopt);
}

}  // namespace
}  // namespace kestrova::app
