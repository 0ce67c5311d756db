// The printing commands on stores holding 1,000, 100,000 and 1,000,000 old attempts, each beside
// the same work done directly with SQLite:
//   store_open:  opening the store (schema, housekeeping, recovery) against running the
//                housekeeping statements as first written (every old finished row rewritten);
//   read:        printing_read against the history query on a plain connection;
//   reserve:     printing_reserve against BEGIN IMMEDIATE + INSERT + COMMIT;
//   submit:      printing_submit (a transport that accepts at once) against the journal's
//                statements (load, mark submitting, record the outcome).
// The stores are built quickly: one transaction of direct inserts.
#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "base/base64.h"
#include "base/random.h"
#include "base/sha256.h"
#include "bench/side_by_side.h"
#include "host/printing/printing_service.h"
#include "host/printing/printing_store.h"
#include "testing/temp_dir.h"

namespace kestrova::host {
namespace {

constexpr const char* kScope = R"(["acct","db.sqlite","install","scope","printing-v1-reg"])";

// Stands in for a printer: it checks nothing, touches no device and accepts at once, so the submit
// timing covers the work around the transport.
class AcceptingTransport final : public PrinterTransport {
 public:
  // Must equal the "adapter" value in configuration(), which names the transport to use.
  std::string adapter() const override { return "os-queue"; }
  void validateConfiguration(const Json&) const override {}
  bool requiresOutputHash() const override { return false; }
  std::unique_ptr<PreparedSubmission> prepare(const Json&, const Artifact&,
                                              const std::filesystem::path&) const override {
    // Ignores what it is given and reports acceptance with the same value each time.
    struct Accepting final : PreparedSubmission {
      SubmissionOutcome send(const Json&) override { return SubmissionOutcome::accepted("1"); }
    };
    return std::make_unique<Accepting>();
  }
};

// A plain connection for the baselines and for filling the store. Statements from prepare are the
// caller's to finalize before the Db goes away.
class Db {
 public:
  explicit Db(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK)
      throw std::runtime_error("open");
    // Waits up to 5 s for a lock held by another connection to the same store before failing.
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Db() { sqlite3_close(db_); }
  void exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      // The message is copied before it is freed, since the exception needs the text afterwards.
      // SQLite may leave the pointer null, hence the fallback.
      const std::string text = error != nullptr ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  sqlite3_stmt* prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    return statement;
  }
  // Steps through to the end, so a query pays for producing all its rows and not just the first.
  // The reset lets fillStore bind and run the same statement again.
  void run(sqlite3_stmt* statement) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_reset(statement);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Passes the length explicitly and lets SQLite copy the bytes, so temporaries such as a dumped
// payload can be bound directly. Indexes start at 1.
void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
  sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Used both for the stored configuration and inside each attempt, which keeps the two identical.
// The paper values fit together: a 5 mm left margin plus 48 mm of printing is 53 mm of the 58 mm
// width.
Json configuration() {
  return {{"schemaVersion", 1},
          {"adapter", "os-queue"},
          {"printerId", "Receipt Queue"},
          {"revision", "rev-1"},
          {"autoPrint", false},
          {"paper",
           {{"widthMm", 58},
            {"dpi", 203},
            {"printableWidthMm", 48},
            {"leftMm", 5},
            {"topMm", 0},
            {"bottomMm", 0}}}};
}

// Builds an attempt as it stands before submission: status "prepared", with no output hash, job or
// error yet. fillStore overwrites some of these fields to turn it into a finished one.
Json attempt(const std::string& id, const std::string& receiptId, const std::string& purpose) {
  return {{"id", id},
          {"scope", kScope},
          {"receiptId", receiptId},
          {"reference", "R-" + receiptId},
          {"purpose", purpose},
          {"automatic", false},
          {"status", "prepared"},
          {"createdAt", "2026-12-15T05:00:00.000Z"},
          {"configuration", configuration()},
          {"document", {{"schemaVersion", 1}, {"receiptId", receiptId}}},
          {"outputHash", nullptr},
          {"rendererVersion", nullptr},
          {"jobId", nullptr},
          {"errorCode", nullptr}};
}

Json artifact() {
  // A PNG header is enough for the fake transport's path; the spooler checks are not measured.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  const std::string pngBase64 = base64Encode(png + std::string(64, '\0'));
  const std::string pdfBase64 = base64Encode("%PDF-1.4\n");
  // The size agrees with the paper in configuration(): 58 mm at 203 dpi is 58 × 203 / 25.4 ≈
  // 463.5, so 464 pixels, and 200 pixels of height come to about 25.02 mm.
  return {{"pngBase64", pngBase64},
          {"pdfBase64", pdfBase64},
          {"widthPx", 464},
          {"heightPx", 200},
          {"widthMm", 58},
          {"heightMm", 200 * 25.4 / 203},
          {"outputHash", sha256Hex("x")},
          {"rendererVersion", "raster-4"}};
}

// N old attempts: accepted originals more than 30 days old, documents already dropped.
void fillStore(const std::filesystem::path& roaming, int count) {
  // Opening the store creates the file and its schema, which the direct inserts below rely on.
  PrintingStore::open(roaming);
  Db db(PrintingStore::folderUnder(roaming) / "receipts-v1.sqlite");
  db.exec("PRAGMA journal_mode=DELETE; BEGIN");
  // Sixty days puts the rows well past the 30-day limit that the housekeeping statements test.
  sqlite3_stmt* insert = db.prepare(
      "INSERT INTO attempts(id,scope,receipt_id,purpose,status,printer_id,payload,created_at) "
      "VALUES (?,?,?,'original','accepted','Receipt Queue',?,datetime('now','-60 days'))");
  for (int i = 0; i < count; ++i) {
    const std::string id = randomUuidV4();
    const std::string receiptId = "old-" + std::to_string(i);
    Json payload = attempt(id, receiptId, "original");
    // The payload repeats the status held in the column, so both must say "accepted".
    payload["status"] = "accepted";
    payload["document"] = nullptr;
    payload["jobId"] = std::to_string(i);
    bindText(insert, 1, id);
    bindText(insert, 2, kScope);
    bindText(insert, 3, receiptId);
    bindText(insert, 4, payload.dump());
    db.run(insert);
  }
  sqlite3_finalize(insert);
  db.exec("COMMIT; PRAGMA journal_mode=WAL");
}

// Order matters. An old waiting reprint is first marked failed, then loses its document, then is
// deleted, all in one pass. The rows from fillStore match the UPDATE on accepted, failed and
// unknown attempts, which rewrites their payload although the document is already null; the last
// DELETE spares them because their purpose is 'original'.
constexpr const char* kSpecHousekeeping[] = {
    "DELETE FROM settings WHERE created_at<datetime('now','-30 days') AND scope LIKE '%:job:%' "
    "AND json_extract(value,'$.status') NOT IN ('submitting','unknown')",
    "UPDATE settings SET value=json_set(value,'$.snapshot',NULL) WHERE "
    "created_at<datetime('now','-30 days') AND scope LIKE '%:job:%' AND "
    "json_type(value,'$.snapshot') NOT IN ('null')",
    "SELECT id,owner_pid FROM attempts WHERE status='submitting' LIMIT 100",
    "UPDATE attempts SET status='failed',payload=json_set(payload,'$.status','failed',"
    "'$.errorCode','printing.expired','$.document',NULL) WHERE created_at<datetime('now','-30 "
    "days') AND status IN ('waiting','prepared')",
    "UPDATE attempts SET payload=json_set(payload,'$.document',NULL) WHERE "
    "created_at<datetime('now','-30 days') AND status IN ('accepted','failed','unknown')",
    "DELETE FROM attempts WHERE purpose<>'original' AND created_at<datetime('now','-30 days') AND "
    "status IN ('accepted','failed','unknown')",
};

void benchStore(int count, int argc, char** argv) {
  std::string suffix = "_";
  suffix += std::to_string(count);
  bool any = false;
  for (const char* name :
       {"printing_store_open", "printing_read", "printing_reserve", "printing_submit"})
    any = any || bench::selected(argc, argv, name + suffix);
  if (!any)
    return;
  testing::TempDir temp;
  const auto roaming = temp.path() / "roaming";
  std::fprintf(stderr, "building a store of %d old attempts...\n", count);
  fillStore(roaming, count);
  const auto file = PrintingStore::folderUnder(roaming) / "receipts-v1.sqlite";
  PrintingOptions options;
  options.transports = {std::make_shared<AcceptingTransport>()};
  PrintingService service(AppPaths{roaming, temp.path() / "local"}, options);
  const double firstOpen = bench::timeSeconds([&] { PrintingStore::open(roaming); });
  std::fprintf(stderr, "first open (settles the old rows once): %.3f s\n", firstOpen);

  const Json scopeArgs = {{"request", {{"scope", kScope}}}};
  service.configure(
      {{"request",
        {{"scope", kScope}, {"configuration", configuration()}, {"expectedRevision", nullptr}}}});
  const int repeats = 20;

  if (bench::selected(argc, argv, "printing_store_open" + suffix)) {
    const double ours = bench::timeSeconds([&] {
                          for (int i = 0; i < repeats; ++i)
                            PrintingStore::open(roaming);
                        }) /
                        repeats;
    // The first-written statements rewrite every old finished row on each open: run them once.
    const double baseline = bench::timeSeconds([&] {
      Db db(file);
      for (const char* sql : kSpecHousekeeping)
        db.exec(sql);
    });
    bench::printComparison("printing_store_open" + suffix, ours, baseline);
  }

  if (bench::selected(argc, argv, "printing_read" + suffix)) {
    const double ours = bench::timeSeconds([&] {
                          for (int i = 0; i < repeats; ++i)
                            service.read(scopeArgs);
                        }) /
                        repeats;
    const double baseline =
        bench::timeSeconds([&] {
          for (int i = 0; i < repeats; ++i) {
            Db db(file);
            sqlite3_stmt* history = db.prepare(
                "SELECT json_set(payload,'$.document',NULL) FROM attempts WHERE scope=? AND (? "
                "IS NULL OR receipt_id=?) ORDER BY created_at DESC,rowid DESC LIMIT 20");
            bindText(history, 1, kScope);
            db.run(history);
            sqlite3_finalize(history);
          }
        }) /
        repeats;
    bench::printComparison("printing_read" + suffix, ours, baseline);
  }

  std::vector<std::string> reserved;
  if (bench::selected(argc, argv, "printing_reserve" + suffix) ||
      bench::selected(argc, argv, "printing_submit" + suffix)) {
    const double ours =
        bench::timeSeconds([&] {
          for (int i = 0; i < repeats; ++i) {
            const std::string id = randomUuidV4();
            service.reserve({{"request", {{"attempt", attempt(id, "new-" + id, "reprint")}}}});
            reserved.push_back(id);
          }
        }) /
        repeats;
    const double baseline =
        bench::timeSeconds([&] {
          Db db(file);
          sqlite3_stmt* insert = db.prepare(
              "INSERT INTO attempts(id,scope,receipt_id,purpose,status,printer_id,payload) VALUES "
              "(?,?,?,'reprint','prepared','Other Queue',?)");
          for (int i = 0; i < repeats; ++i) {
            const std::string id = randomUuidV4();
            db.exec("BEGIN IMMEDIATE");
            bindText(insert, 1, id);
            bindText(insert, 2, kScope);
            bindText(insert, 3, "base-" + id);
            bindText(insert, 4, attempt(id, "base-" + id, "reprint").dump());
            db.run(insert);
            db.exec("COMMIT");
          }
          sqlite3_finalize(insert);
        }) /
        repeats;
    bench::printComparison("printing_reserve" + suffix, ours, baseline);
  }

  if (bench::selected(argc, argv, "printing_submit" + suffix)) {
    const Json art = artifact();
    size_t next = 0;
    const double ours =
        bench::timeSeconds([&] {
          for (; next < reserved.size(); ++next) {
            service.submit(
                {{"request",
                  {{"scope", kScope}, {"attemptId", reserved[next]}, {"artifact", art}}}});
          }
        }) /
        static_cast<double>(reserved.size());
    const double baseline =
        bench::timeSeconds([&] {
          Db db(file);
          for (int i = 0; i < repeats; ++i) {
            const std::string id = randomUuidV4();
            db.exec(
                "INSERT INTO attempts(id,scope,receipt_id,purpose,status,printer_id,payload) "
                "VALUES ('" +
                id + "','s','r-" + id + "','reprint','prepared','Base Queue','" +
                attempt(id, "r", "reprint").dump() + "')");
            db.exec("BEGIN IMMEDIATE");
            sqlite3_stmt* load = db.prepare("SELECT payload FROM attempts WHERE id=? AND scope=?");
            bindText(load, 1, id);
            bindText(load, 2, "s");
            db.run(load);
            sqlite3_finalize(load);
            db.exec(
                "UPDATE attempts SET status='submitting',owner_pid=1,payload=payload WHERE "
                "id='" +
                id + "'");
            db.exec("COMMIT");
            db.exec("UPDATE attempts SET status='accepted',payload=payload WHERE id='" + id + "'");
          }
        }) /
        repeats;
    bench::printComparison("printing_submit" + suffix, ours, baseline);
  }
}

}  // namespace
}  // namespace kestrova::host

int main(int argc, char** argv) {
  // Each size gets its own temporary folder, removed when benchStore returns, so the stores never
  // exist side by side.
  for (int count : {1'000, 100'000, 1'000'000})
    kestrova::host::benchStore(count, argc, argv);
  return 0;
}
