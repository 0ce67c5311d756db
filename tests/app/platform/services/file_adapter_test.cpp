/*
 * Drives the file save and pick helpers and the choice of language. The file helpers talk to a
 * scripted host, so a test can set the host's answer and then inspect the recorded request. A
 * cancelled dialog, a file over the limit and a malformed answer each have their own outcome. The
 * language tests use real storage in a temporary folder and check the order stored choice, system
 * locale, English.
 */
#include <gtest/gtest.h>

#include "app/platform/services/file_adapter.h"
#include "app/platform/services/language.h"
#include "testing/scripted_bridge.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

using kestrova::testing::ScriptedBridge;

TEST(FileAdapter, SavingAnswersThePathOrTheCancellation) {
  auto bridge = std::make_shared<ScriptedBridge>();
  Json answer{{"path", "/tmp/out.csv"}};
  // The answer is captured by reference, so assigning to it later changes what the host replies
  // next.
  bridge->on("desktop_save_text_file", [&](const Json&) { return answer; });
  EXPECT_EQ(shareTextFile(bridge, "out.csv", "a,b"), "/tmp/out.csv");
  EXPECT_EQ(bridge->calls().at(0).second,
            (Json{{"request", {{"suggestedFileName", "out.csv"}, {"contents", "a,b"}}}}));
  EXPECT_EQ(shareBinaryFile(bridge, "x.bin", "hi"), "/tmp/out.csv");
  // Binary contents travel as base64 inside the JSON request: the two bytes of "hi" become "aGk=".
  EXPECT_EQ(bridge->calls().at(1).second["request"]["contents"], "aGk=");
  EXPECT_EQ(bridge->calls().at(1).second["request"]["base64Encoded"], true);

  answer = Json{{"path", nullptr}};
  try {
    shareTextFile(bridge, "out.csv", "a,b");
    FAIL();
  } catch (const FileExportCanceledError& error) {
    EXPECT_STREQ(error.what(), "File export canceled.");
  }
  // The same null path that makes the share call throw is an ordinary empty result for the save
  // call.
  EXPECT_EQ(saveBinaryFile(bridge, "x.bin", "hi"), std::nullopt);
  answer = Json{{"path", "/tmp/x.bin"}};
  // A callback answering false gives an empty result even though the host would now name a path.
  EXPECT_EQ(saveBinaryFile(bridge, "x.bin", "hi", [] { return false; }), std::nullopt);
  EXPECT_THROW(shareTextFile(nullptr, "a", "b"), AppError);
}

TEST(FileAdapter, PickingDerivesExtensionsAndRefusesTooLargeFiles) {
  // The wildcard adds no extension, and txt appears once although text/csv alone already stands
  // for csv and txt.
  EXPECT_EQ(extensionsForMimeTypes({"text/csv", "text/plain",
                                    "application/vnd.openxmlformats-officedocument."
                                    "spreadsheetml.sheet",
                                    "application/vnd.ms-excel", "*/*"}),
            (std::vector<std::string>{"csv", "txt", "xlsx", "xls"}));

  auto bridge = std::make_shared<ScriptedBridge>();
  Json answer{{"fileName", "a.csv"},
              {"mimeType", "text/csv"},
              {"size", 10},
              {"text", "0123456789"},
              {"base64", nullptr}};
  bridge->on("desktop_pick_file", [&](const Json&) { return answer; });
  PickFileOptions options;
  options.mimeTypes = {"text/csv"};
  // The limit is inclusive: a file of exactly 10 bytes passes.
  options.maxBytes = 10;
  const auto picked = pickSharedFile(bridge, options);
  ASSERT_TRUE(picked);
  EXPECT_EQ(picked->text, "0123456789");
  EXPECT_EQ(bridge->calls().at(0).second,
            (Json{{"request", {{"extensions", {"csv", "txt"}}, {"maxBytes", 10}}}}));

  // The host still answers with 10 bytes, so the refusal comes from the adapter comparing the
  // reported size with 9.
  options.maxBytes = 9;
  try {
    pickSharedFile(bridge, options);
    FAIL();
  } catch (const AppError& error) {
    EXPECT_EQ(error.code(), "attachment_too_large");
  }
  // A null answer means nothing was picked and is not treated as malformed.
  answer = nullptr;
  EXPECT_EQ(pickSharedFile(bridge, options), std::nullopt);
  // The limit is still 9, but the second answer reports size 1, so it is refused for its numeric
  // file name and not for its size.
  for (const Json& malformed : {Json("a.csv"), Json{{"fileName", 5}, {"size", 1}}}) {
    answer = malformed;
    try {
      pickSharedFile(bridge, options);
      ADD_FAILURE() << malformed.dump();
    } catch (const AppError& error) {
      EXPECT_STREQ(error.what(), "Invalid desktop file pick response.") << malformed.dump();
    }
  }
}

TEST(Language, StoredChoiceThenSystemLocaleThenEnglish) {
  kestrova::testing::TempDir folder;
  LocalStorage storage(folder.path());
  EXPECT_EQ(chooseLanguage(&storage, "ar_EG.UTF-8"), "ar");
  EXPECT_EQ(chooseLanguage(&storage, "de_DE"), "en");
  EXPECT_EQ(chooseLanguage(nullptr, ""), "en");
  storeLanguage(storage, "en");
  EXPECT_EQ(chooseLanguage(&storage, "ar_EG.UTF-8"), "en");
  // Writing the key directly gets past the check in storeLanguage, which refuses "fr" below.
  storage.set("local", "fr");  // not a language of ours: ignored
  EXPECT_EQ(chooseLanguage(&storage, "ar"), "ar");
  EXPECT_THROW(storeLanguage(storage, "fr"), AppError);
  EXPECT_EQ(textDirection("ar"), "rtl");
  EXPECT_EQ(textDirection("en"), "ltr");
}

}  // namespace
}  // namespace kestrova::app
