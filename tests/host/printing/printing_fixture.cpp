/*
 * Builds the data and hosts that the printing tests run on. The PNG builder assembles an image
 * chunk by chunk, and the artifact builder wraps it in base64 with matching sizes and hash. The
 * JSON builders share one scope and one queue name, so a configuration, an attempt and an artifact
 * fit together in a request. The test class starts hosts over its temporary folder, while the raw
 * store opens a second connection to the SQLite file under a host's roaming data.
 */
#include "printing_fixture.h"

#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include "base/base64.h"
#include "base/random.h"
#include "base/sha256.h"

namespace kestrova::host::testing_printing {
namespace {

// PNG stores its integers most significant byte first: 464 becomes 00 00 01 D0.
void appendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the CRC covers type and data but not the length. An
// empty chunk such as IEND therefore still carries a CRC over its four type letters.
void appendChunk(std::string& out, const std::string& type, const std::string& data) {
  appendBigEndian(out, static_cast<uint32_t>(data.size()));
  const std::string body = type + data;
  out += body;
  appendBigEndian(out, static_cast<uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

std::string makePng(uint32_t width, uint32_t height, uint8_t bitDepth, uint8_t interlace) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  // Colour type 2 is RGB; the two zeros are the compression and filter methods. Bit depth and
  // interlace change only this header: the rows below stay 8-bit and non-interlaced whatever is
  // passed.
  header += {static_cast<char>(bitDepth), 2, 0, 0, static_cast<char>(interlace)};
  appendChunk(png, "IHDR", header);
  // RGB rows, filter byte 0: white with a black bar across the middle.
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    // Integer division sets the bar: at height 200, rows 66 to 132 are black.
    const char value = (y >= height / 3 && y < 2 * height / 3) ? '\0' : '\xff';
    raw.append(size_t{width} * 3, value);
  }
  // The bound is the worst-case size; compress then overwrites it with the real length, and the
  // resize drops the unused tail.
  uLongf size = compressBound(raw.size());
  std::string compressed(size, '\0');
  compress(reinterpret_cast<Bytef*>(compressed.data()), &size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  compressed.resize(size);
  appendChunk(png, "IDAT", compressed);
  appendChunk(png, "IEND", "");
  return png;
}

Json receiptConfiguration(const std::string& revision) {
  return {{"schemaVersion", 1},
          {"adapter", "os-queue"},
          {"printerId", kQueue},
          {"revision", revision},
          {"autoPrint", false},
          {"paper",
           {{"widthMm", 58},
            {"dpi", 203},
            {"printableWidthMm", 48},
            {"leftMm", 5},
            {"topMm", 0},
            {"bottomMm", 0}}}};
}

// A prepared attempt has no output and no job yet, so those fields are explicit nulls.
Json receiptAttempt(const std::string& id, const std::string& receiptId, const std::string& purpose,
                    const Json& configuration) {
  return {{"id", id},
          {"scope", kScope},
          {"receiptId", receiptId},
          {"reference", "R-0001"},
          {"purpose", purpose},
          {"automatic", false},
          {"status", "prepared"},
          {"createdAt", "2026-12-15T05:00:00.000Z"},
          {"configuration", configuration},
          {"document", {{"schemaVersion", 1}, {"receiptId", receiptId}}},
          {"outputHash", nullptr},
          {"rendererVersion", nullptr},
          {"jobId", nullptr},
          {"errorCode", nullptr}};
}

// The width follows from the paper: 58 mm at 203 dpi is 463.5, rounded to 464 pixels. A height of
// 200 pixels gives 200 * 25.4 / 203 = 25.02 mm. The hash covers the base64 texts, not the decoded
// bytes, and its prefix repeats the renderer version, so the two change together.
Json receiptArtifact(uint32_t heightPx) {
  const std::string pngBase64 = base64Encode(makePng(464, heightPx));
  const std::string pdfBase64 = base64Encode("%PDF-1.4\n% a raster page\n");
  return {{"pngBase64", pngBase64},
          {"pdfBase64", pdfBase64},
          {"widthPx", 464},
          {"heightPx", heightPx},
          {"widthMm", 58},
          {"heightMm", heightPx * 25.4 / 203},
          {"outputHash", sha256Hex("raster-4:" + pngBase64 + ":" + pdfBase64)},
          {"rendererVersion", "raster-4"}};
}

std::string newAttemptId() {
  return randomUuidV4();
}

// Only a CommandError counts as a rejection; other exceptions pass through to the test.
std::string rejection(Host& host, const std::string& command, const Json& args) {
  try {
    host.invoke(command, args);
    return "";
  } catch (const CommandError& error) {
    return error.what();
  }
}

RawStore::RawStore(const std::filesystem::path& roamingData) {
  const auto file = roamingData / "printing" / "receipts-v1.sqlite";
  // Without the create flag a missing file is an error, so the store must exist before this object
  // is built.
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + file.string());
  // Waits up to five seconds for a lock held by another connection, such as a running host's.
  sqlite3_busy_timeout(db_, 5000);
}

RawStore::~RawStore() {
  sqlite3_close_v2(db_);
}

void RawStore::exec(const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied first because SQLite's buffer is freed before the throw.
    const std::string text = message != nullptr ? message : "?";
    sqlite3_free(message);
    throw std::runtime_error(text + " in " + sql);
  }
}

std::vector<std::vector<std::string>> RawStore::rows(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in " + sql);
  std::vector<std::vector<std::string>> result;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      // SQLite converts numbers to text here, so an integer 1 compares as "1".
      const auto* text = sqlite3_column_text(statement, i);
      row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
    }
    result.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  return result;
}

// No row and a null value both give "NULL".
std::string RawStore::scalar(const std::string& sql) {
  const auto result = rows(sql);
  return result.empty() || result[0].empty() ? "NULL" : result[0][0];
}

// The default helper just exits with code 3; a test that needs a working one replaces the host, as
// the real queue tests do.
PrintingHostTest::PrintingHostTest() {
  host_ = makeHost(script("no-helper", "exit 3"));
}

std::filesystem::path PrintingHostTest::script(const std::string& name, const std::string& body) {
  const auto path = temp_.path() / name;
  {
    // The enclosing block closes the stream before the script can be run, since Linux refuses to
    // execute a file still open for writing.
    std::ofstream out(path);
    out << "#!/bin/sh\n" << body << "\n";
  }
  ::chmod(path.c_str(), 0755);
  return path;
}

std::unique_ptr<Host> PrintingHostTest::makeHost(
    const std::filesystem::path& helper, std::chrono::milliseconds limit,
    std::vector<std::shared_ptr<const PrinterTransport>> extra) {
  // Hosts made by one test share this folder, so a later one starts on the files an earlier one
  // left.
  auto environment = HostEnvironment::headlessUnder(temp_.path() / "home");
  auto options = std::make_shared<PrintingOptions>();
  options->helperProgram = helper;
  options->helperTimeLimit = limit;
  options->transports = std::move(extra);
  environment.printing = options;
  return std::make_unique<Host>(std::move(environment));
}

void PrintingHostTest::configure(const Json& configuration) {
  // The current revision is read back and sent as the expected one: null when the scope has no
  // configuration yet, "rev-1" after a default call.
  const Json current = invoke("printing_read", {{"request", {{"scope", kScope}}}})["configuration"];
  const Json expected = current.is_null() ? Json(nullptr) : current["revision"];
  invoke("printing_configure",
         {{"request",
           {{"scope", kScope}, {"configuration", configuration}, {"expectedRevision", expected}}}});
}

}  // namespace kestrova::host::testing_printing
