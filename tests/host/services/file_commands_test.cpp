// The file commands through the host, with scripted dialogs and files in a temporary folder.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/base64.h"
#include "host/app/host.h"
#include "services_test_support.h"
#include "testing/temp_dir.h"

namespace kestrova::host {
namespace {

using testing::rejection;
using testing::request;

// Calls the file commands through Host::invoke while a scripted object takes the place of the file
// dialogs. A test queues the path the user would choose and then invokes a command, which takes
// that answer; with none queued the dialog counts as cancelled. The scripted object also records
// what it was asked, so the kind, suggested name and filters can be checked. Files live under a
// temporary root that the host uses too.
class FileCommandsTest : public ::testing::Test {
 protected:
  // The environment is moved into the host, so the fixture keeps its own shared pointer to go on
  // scripting the dialogs.
  FileCommandsTest() : dialogs(std::make_shared<ScriptedFileDialogs>()) {
    auto environment = HostEnvironment::headlessUnder(root.path());
    environment.dialogs = dialogs;
    host = std::make_unique<Host>(std::move(environment));
  }

  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned. Binary mode keeps them unchanged.
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    const auto path = root.path() / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  // The answer has to be queued before the call, because the command asks for it while running.
  Json pick(const std::filesystem::path& answer, Json record = Json::object()) {
    dialogs->answer(answer);
    return host->invoke("desktop_pick_file", request(record));
  }
  std::string pickRejection(const std::filesystem::path& answer, Json record = Json::object()) {
    dialogs->answer(answer);
    return rejection(*host, "desktop_pick_file", request(record));
  }

  // Declared first, so the folder exists before the host is built and is removed after the host is
  // gone.
  kestrova::testing::TempDir root;
  std::shared_ptr<ScriptedFileDialogs> dialogs;
  std::unique_ptr<Host> host;
};

TEST_F(FileCommandsTest, PickedFilesCarryTheirTypeTextAndContent) {
  // The explicit length keeps the NUL and the byte after it; built from the bare literal, the
  // string would end after four bytes.
  const std::string sheet = std::string("PK\x03\x04\x00\xFF", 6);
  // The type is Json and not a string, so that null can be expected for files without a known
  // type.
  struct Case {
    std::string name;
    std::string bytes;
    Json mimeType;
    bool text;
  };
  // Extensions match in any case, as DATA.CSV and page.Htm show. The last one decides, so
  // archive.tar.gz counts as gz, and a leading dot as in .csv starts a hidden name, not an
  // extension. An empty text file yields an empty string, not null.
  const std::vector<Case> cases = {
      {"DATA.CSV", "a,b\n1,2\n", "text/csv", true},
      {"notes.txt", "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "text/plain", true},
      {"page.Htm", "<p>x</p>", "text/html", true},
      {"page.html", "<p>y</p>", "text/html", true},
      {"data.json", "{\"a\":1}", "application/json", true},
      {"report.xlsx", sheet, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
       false},
      {"old.xls", sheet, "application/vnd.ms-excel", false},
      {"scan.PDF", "%PDF-1.7", "application/pdf", false},
      {"README", "no extension", nullptr, false},
      {"archive.tar.gz", "gz", nullptr, false},
      {".csv", "a hidden file, not a csv", nullptr, false},
      {"empty.txt", "", "text/plain", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json picked = pick(file(c.name, c.bytes));
    EXPECT_EQ(picked["fileName"], c.name);
    EXPECT_EQ(picked["mimeType"], c.mimeType);
    // Size counts bytes, not characters: notes.txt holds five two-byte letters and reports 10.
    EXPECT_EQ(picked["size"], c.bytes.size());
    EXPECT_EQ(picked["text"], c.text ? Json(c.bytes) : Json(nullptr));
    EXPECT_EQ(picked["base64"], base64Encode(c.bytes));
  }
  // Binary reading keeps the content and leaves out the text.
  const Json binary = pick(root.path() / "DATA.CSV", {{"binary", true}});
  EXPECT_TRUE(binary["text"].is_null());
  EXPECT_EQ(binary["base64"], base64Encode("a,b\n1,2\n"));
}

TEST_F(FileCommandsTest, DialogFiltersAndCancelling) {
  // No answer is queued in this test, so these three dialogs are cancelled, and cancelling is a
  // null result, not an error.
  EXPECT_TRUE(host->invoke("desktop_pick_file", request(Json::object())).is_null());
  EXPECT_TRUE(
      host->invoke("desktop_pick_file", request({{"extensions", {"csv", "txt"}}})).is_null());
  EXPECT_TRUE(
      host->invoke("desktop_pick_file", request({{"extensions", Json::array()}})).is_null());
  // A copy taken before the last call below, so three requests are expected.
  const auto asked = dialogs->asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].kind, FileDialogRequest::Kind::Open);
  EXPECT_TRUE(asked[0].filters.empty());
  ASSERT_EQ(asked[1].filters.size(), 1u);
  EXPECT_EQ(asked[1].filters[0].name, "Supported files");
  EXPECT_EQ(asked[1].filters[0].extensions, (std::vector<std::string>{"csv", "txt"}));
  // An empty list of extensions means no filter, just like a missing one.
  EXPECT_TRUE(asked[2].filters.empty());
  EXPECT_EQ(rejection(*host, "desktop_pick_file", request({{"extensions", "csv"}})),
            "invalid args `request` for command `desktop_pick_file`: invalid type for field "
            "`extensions`: expected a sequence");
}

TEST_F(FileCommandsTest, PickingFailures) {
  const auto tenBytes = file("ten.txt", "0123456789");
  // The limit is inclusive: ten bytes fail against 9 and pass against 10.
  EXPECT_EQ(pickRejection(tenBytes, {{"maxBytes", 9}}), "attachment_too_large");
  EXPECT_EQ(pick(tenBytes, {{"maxBytes", 10}})["size"], 10);
  // The size is checked before reading: a folder is too large before it fails to be read.
  std::filesystem::create_directory(root.path() / "folder.csv");
  EXPECT_EQ(pickRejection(root.path() / "folder.csv", {{"maxBytes", 1}}), "attachment_too_large");
  EXPECT_EQ(pickRejection(root.path() / "folder.csv"), "Is a directory");
  EXPECT_EQ(pickRejection(root.path() / "missing.csv"), "No such file or directory");
  // This device never reaches an end, so it has to be refused by its kind before reading starts.
  EXPECT_EQ(pickRejection("/dev/zero"), "not a regular file");

  // The literal is split because d, e and f are hexadecimal digits and would be taken into the
  // \xFF escape.
  const auto broken = file("broken.txt",
                           "abc\xFF"
                           "def");
  // The index is the number of valid bytes before the fault: "abc" fills 0 to 2, so the bad byte
  // is at 3.
  EXPECT_EQ(pickRejection(broken),
            "Selected desktop file " + broken.string() +
                " is not valid UTF-8 text: invalid utf-8 sequence of 1 bytes from index 3");
  EXPECT_EQ(pick(broken, {{"binary", true}})["base64"], base64Encode("abc\xFF"
                                                                     "def"));
  // \xD8 opens a two-byte sequence and the file ends there, which is reported as incomplete,
  // unlike a byte that can never start one.
  const auto cut = file("cut.csv", "ok \xD8");
  EXPECT_EQ(pickRejection(cut), "Selected desktop file " + cut.string() +
                                    " is not valid UTF-8 text: incomplete utf-8 byte sequence "
                                    "from index 3");
  EXPECT_EQ(pick(file("raw.bin", "\xFF"))["text"], nullptr);  // not a text type
}

TEST_F(FileCommandsTest, SavingWritesTextOrDecodedBytes) {
  const auto target = root.path() / "export.bin";
  dialogs->answer(target);
  // The four characters AAEC decode to the three bytes 0, 1 and 2.
  Json saved = host->invoke("desktop_save_text_file", request({{"suggestedFileName", "export.bin"},
                                                               {"contents", "AAEC"},
                                                               {"base64Encoded", true}}));
  EXPECT_EQ(saved["path"], target.string());
  EXPECT_EQ(contents(target), std::string("\x00\x01\x02", 3));
  ASSERT_EQ(dialogs->asked().size(), 1u);
  EXPECT_EQ(dialogs->asked()[0].kind, FileDialogRequest::Kind::Save);
  EXPECT_EQ(dialogs->asked()[0].suggestedFileName, "export.bin");
  EXPECT_TRUE(dialogs->asked()[0].filters.empty());

  // Text is written as its UTF-8 bytes, truncating what was there.
  dialogs->answer(target);
  // It ends in the same AAEC, which must stay as text now that base64Encoded is absent.
  const std::string text = "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7,AAEC";
  host->invoke("desktop_save_text_file",
               request({{"suggestedFileName", "x.csv"}, {"contents", text}}));
  EXPECT_EQ(contents(target), text);

  // The earlier answers are used up, so this save is cancelled: the result is still an object, but
  // its path is null.
  EXPECT_TRUE(host->invoke("desktop_save_text_file",
                           request({{"suggestedFileName", "x.csv"}, {"contents", "c"}}))["path"]
                  .is_null());

  // Three characters are not a full Base64 group. The missing file afterwards shows that decoding
  // comes before the target is created.
  const auto neverWritten = root.path() / "never.bin";
  dialogs->answer(neverWritten);
  EXPECT_EQ(
      rejection(
          *host, "desktop_save_text_file",
          request({{"suggestedFileName", "n"}, {"contents", "AAE"}, {"base64Encoded", true}})),
      "Invalid input length");
  EXPECT_FALSE(std::filesystem::exists(neverWritten));

  // The parent folder is missing and saving does not create it.
  const auto nowhere = root.path() / "no-such-folder" / "x.csv";
  dialogs->answer(nowhere);
  EXPECT_EQ(rejection(*host, "desktop_save_text_file",
                      request({{"suggestedFileName", "x.csv"}, {"contents", "c"}})),
            "Unable to save desktop file to " + nowhere.string() + ": No such file or directory");
}

TEST_F(FileCommandsTest, PrintDocumentAnswersFalse) {
  EXPECT_EQ(host->invoke("desktop_print_document", {{"width", 80}, {"height", 297}}), false);
  // A fraction and a zero are both accepted as numbers; just absence or another type is rejected.
  EXPECT_EQ(host->invoke("desktop_print_document", {{"width", 210.5}, {"height", 0}}), false);
  EXPECT_EQ(rejection(*host, "desktop_print_document", {{"width", 80}}),
            "invalid args `height` for command `desktop_print_document`: command "
            "desktop_print_document missing required key height");
  EXPECT_EQ(rejection(*host, "desktop_print_document", {{"width", "80"}, {"height", 1}}),
            "invalid args `width` for command `desktop_print_document`: invalid type: expected a "
            "number");
}

}  // namespace
}  // namespace kestrova::host
