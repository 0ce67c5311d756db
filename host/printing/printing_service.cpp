#include "host/printing/printing_service.h"

#include <cmath>
#include <optional>

#include "base/json_members.h"
#include "host/core/request.h"
#include "host/printing/attempt_record.h"
#include "host/printing/network_transport.h"
#include "host/printing/printer_configuration.h"
#include "host/printing/printing_error.h"
#include "host/printing/printing_store.h"
#include "host/printing/process_identity.h"
#include "host/printing/spooler_transport.h"

namespace kestrova::host {
namespace {

constexpr size_t kMaxScopeBytes = 2048;
constexpr size_t kMaxSettingsBytes = 1'048'576;
constexpr size_t kMaxAttemptBytes = 524'288;
constexpr size_t kMaxRevisionBytes = 128;

constexpr const char* kSelectSettingsValue = "SELECT value FROM settings WHERE scope=?";
constexpr const char* kSelectSettingsRevision = "SELECT revision FROM settings WHERE scope=?";
// On a conflict created_at keeps its first value, so the store's 30-day clean-up counts a job
// document's age from its first write, not its last.
constexpr const char* kUpsertSettings =
    "INSERT INTO settings(scope,revision,value) VALUES (?,?,?) ON CONFLICT(scope) DO UPDATE SET "
    "revision=excluded.revision,value=excluded.value";
constexpr const char* kSelectProfile = "SELECT configuration FROM profiles WHERE scope=?";
constexpr const char* kSelectProfileRevision =
    "SELECT json_extract(configuration,'$.revision') FROM profiles WHERE scope=?";
constexpr const char* kUpsertProfile =
    "INSERT INTO profiles(scope,configuration) VALUES (?,?) ON CONFLICT(scope) DO UPDATE SET "
    "configuration=excluded.configuration";
constexpr const char* kSelectOriginal =
    "SELECT id FROM attempts WHERE scope=? AND receipt_id=? AND purpose='original'";
constexpr const char* kSelectAttemptScope = "SELECT scope FROM attempts WHERE id=?";
constexpr const char* kInsertAttempt =
    "INSERT INTO attempts(id,scope,receipt_id,purpose,status,printer_id,payload) VALUES "
    "(?,?,?,?,?,?,?)";
constexpr const char* kSelectAttempt = "SELECT payload FROM attempts WHERE id=? AND scope=?";
constexpr const char* kMarkSubmitting =
    "UPDATE attempts SET status='submitting',owner_pid=?,payload=? WHERE id=? AND scope=?";
constexpr const char* kRecordOutcome =
    "UPDATE attempts SET status=?,payload=? WHERE id=? AND scope=?";
// The document is nulled in the result only; the row keeps it. A null receipt id turns the filter
// off, which is why that id is bound twice. CURRENT_TIMESTAMP has whole seconds, so rowid settles
// the order of attempts made within the same second.
constexpr const char* kHistory =
    "SELECT json_set(payload,'$.document',NULL) FROM attempts WHERE scope=? AND (? IS NULL OR "
    "receipt_id=?) ORDER BY created_at DESC,rowid DESC LIMIT 20";

constexpr const char* kCatalogueNamespace = "printing-v1";

[[noreturn]] void fail(const char* code) {
  throw PrintingError(code);
}

void checkScope(const std::string& scope) {
  if (scope.empty() || scope.size() > kMaxScopeBytes)
    fail(printing_code::kInvalidScope);
}

// Runs a store operation; every storage problem becomes storage_failed.
template <typename Body>
auto withStore(Body&& body) {
  try {
    return body();
  } catch (const PrintingError&) {
    throw;
  } catch (const StoreError&) {
    fail(printing_code::kStorageFailed);
  } catch (const Json::exception&) {
    fail(printing_code::kStorageFailed);
  }
}

// Gives the first column of the first row for one text key. No row and a NULL value both come back
// as nullopt, so comparing the result with an optional expected revision treats them alike.
std::optional<std::string> selectText(StoreConnection& db, const char* sql,
                                      const std::string& key) {
  auto statement = db.prepare(sql);
  statement.bind(1, key);
  if (!statement.step() || statement.isNull(0))
    return std::nullopt;
  return statement.text(0);
}

Json parseStored(const std::string& text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded())
    fail(printing_code::kStorageFailed);
  return value;
}

// Both id and scope must match, so an attempt of another scope looks the same as one that does not
// exist.
std::optional<Json> loadAttempt(StoreConnection& db, const std::string& id,
                                const std::string& scope) {
  auto statement = db.prepare(kSelectAttempt);
  statement.bind(1, id).bind(2, scope);
  if (!statement.step())
    return std::nullopt;
  return parseStoredAttempt(statement.text(0));
}

// A legacy profile scope that the printing catalogue of its workspace has imported already.
bool profileMigrated(StoreConnection& db, const std::string& profileScope) {
  // Only a scope that is a JSON array of five items can have a catalogue; the fifth item is
  // swapped for the catalogue namespace. So ["a","b","c","d","e"] looks up the settings row
  // ["a","b","c","d","printing-v1"]. The lookup compares text, so that row's key must have the
  // same compact form that dump() gives, without spaces.
  const Json parts = Json::parse(profileScope, nullptr, false);
  if (!parts.is_array() || parts.size() != 5)
    return false;
  Json catalogueScope = Json::array();
  for (size_t i = 0; i < 4; ++i)
    catalogueScope.push_back(parts[i]);
  catalogueScope.push_back(kCatalogueNamespace);
  const auto stored = selectText(db, kSelectSettingsValue, catalogueScope.dump());
  if (!stored)
    return false;
  const Json catalogue = parseStored(*stored);
  if (!catalogue.is_object())
    return false;
  const auto migrations = catalogue.find("migrations");
  return migrations != catalogue.end() && migrations->is_object() &&
         migrations->contains(profileScope);
}

// Once the catalogue has taken a profile over, the legacy row is neither rewritten by configure
// nor used to judge freshness, so the two copies cannot compete.
void checkNotMigrated(StoreConnection& db, const std::string& profileScope) {
  if (profileMigrated(db, profileScope))
    fail(printing_code::kHostUpdateRequired);
}

// The at() calls need the named members to exist, so this runs on the result of normalizeAttempt.
// A new attempt may only be waiting or prepared: one stored as submitting would take the printer's
// slot without an owner. The document must name the same receipt as the attempt, since the
// receipt_id column is filled from the attempt.
void checkAttemptFields(const Json& attempt) {
  const std::string& purpose = attempt.at("purpose").get_ref<const std::string&>();
  const std::string& status = attempt.at("status").get_ref<const std::string&>();
  const Json& document = attempt.at("document");
  const Json* schemaVersion = presentMember(document, "schemaVersion");
  const Json* receiptId = presentMember(document, "receiptId");
  if (!isCanonicalAttemptId(attempt.at("id").get_ref<const std::string&>()) ||
      (purpose != "test" && purpose != "reprint" && purpose != "original") ||
      (status != "waiting" && status != "prepared") || schemaVersion == nullptr ||
      !schemaVersion->is_number_integer() || schemaVersion->get<int64_t>() != 1 ||
      receiptId == nullptr || *receiptId != attempt.at("receiptId")) {
    fail(printing_code::kInvalidAttempt);
  }
}

void require(bool condition, const char* code) {
  if (!condition)
    fail(code);
}

// Label and receipt artifacts against the configuration and the document they print.
void checkArtifactKind(const Json& attempt, const Json& configuration, const Artifact& artifact) {
  require(hasLabelStock(configuration) == artifact.isLabels(), printing_code::kInvalidArtifact);
  if (!artifact.isLabels()) {
    // A receipt is one page of at most 12,000,000 pixels: at 576 pixels wide that leaves room for
    // 20,833 lines.
    require(artifact.pageCount == 1 && artifact.widthPx * artifact.heightPx <= 12'000'000,
            printing_code::kInvalidArtifact);
    return;
  }
  const Json& stock = configuration.at("labelStock");
  const auto columns = stock.at("columns").get<int64_t>();
  // At least one column is required, since the row count below divides by it.
  require(columns >= 1 && artifact.widthPx <= 1300, printing_code::kInvalidArtifact);
  // Only continuous stock counts the row gap as part of the page: 30 mm labels with a 2 mm gap
  // need 32 mm pages there, and 30 mm pages with other tracking. The 0.001 mm below absorbs
  // floating-point rounding.
  const double gap =
      stock.at("tracking") == "continuous" ? stock.at("rowGapMm").get<double>() : 0.0;
  require(std::fabs(artifact.heightMm - (stock.at("heightMm").get<double>() + gap)) <= 0.001,
          printing_code::kInvalidArtifact);
  const Json* labels = presentMember(attempt.at("document"), "labels");
  require(labels != nullptr && labels->is_array() && !labels->empty(),
          printing_code::kInvalidArtifact);
  // Rounds up to whole rows, with one page per row: 7 labels in 3 columns give (7 + 3 - 1) / 3 = 3
  // pages. The label list is not empty here, so the result is at least 1.
  const auto rows = (static_cast<int64_t>(labels->size()) + columns - 1) / columns;
  require(static_cast<uint64_t>(rows) == artifact.pageCount, printing_code::kInvalidArtifact);
  if (attempt.at("purpose") == "test")
    require(artifact.pageCount == 1, printing_code::kInvalidArtifact);
}

// The width in millimetres must equal the paper's exactly, while pixel sizes may be up to one off
// for rounding. At 203 dpi, 80 mm is 639.37 pixels, so 639 and 640 pass while 638 and 641 do not.
void checkGeometry(const Json& configuration, const Artifact& artifact) {
  const Json& paper = configuration.at("paper");
  const double dpi = paper.at("dpi").get<double>();
  // The page count must not be zero here. checkArtifactKind has to run first, as it pins the count
  // to 1 for receipts and to the row count for labels.
  const double pageHeightPx = static_cast<double>(artifact.heightPx / artifact.pageCount);
  require(
      artifact.widthMm == paper.at("widthMm").get<double>() &&
          std::fabs(static_cast<double>(artifact.widthPx) - artifact.widthMm * dpi / 25.4) <= 1 &&
          std::fabs(pageHeightPx - artifact.heightMm * dpi / 25.4) <= 1,
      printing_code::kInvalidArtifact);
}

// The configuration the attempt was prepared for must still be the current one.
void checkFreshness(StoreConnection& db, const Json& attempt) {
  const Json& configuration = attempt.at("configuration");
  // A test that is not automatic prints with the configuration it carries, even if that was never
  // saved or has changed since.
  if (attempt.at("purpose") == "test" && !attempt.at("automatic").get<bool>())
    return;
  std::optional<std::string> current;
  // A configuration that names a catalogue scope is compared with that settings row's revision;
  // any other is compared with the legacy profile under the attempt's own scope.
  const Json* catalog = presentMember(configuration, "catalog");
  const Json* catalogScope = catalog != nullptr ? presentMember(*catalog, "scope") : nullptr;
  if (catalogScope != nullptr && catalogScope->is_string()) {
    current = selectText(db, kSelectSettingsRevision, catalogScope->get<std::string>());
  } else {
    const std::string& scope = attempt.at("scope").get_ref<const std::string&>();
    checkNotMigrated(db, scope);
    current = selectText(db, kSelectProfileRevision, scope);
  }
  const Json* revision = presentMember(configuration, "revision");
  // A revision missing on both sides also counts as fresh; one present on only one side does not.
  const bool fresh = current ? revision != nullptr && *revision == *current : revision == nullptr;
  require(fresh, printing_code::kConfigurationChanged);
}

}  // namespace

// The attempt as it now stands. With send false it was already past waiting and prepared, and the
// caller must send nothing.
struct PrintingService::Started {
  Json attempt;
  bool send = false;
};

PrintingService::PrintingService(const AppPaths& paths, const PrintingOptions& options)
    : roamingData_(paths.roamingData),
      spooler_(std::make_shared<SpoolerTransport>(HelperRunner(
          options.helperProgram.empty() ? defaultPrintHelperPath() : options.helperProgram,
          options.helperTimeLimit))),
      network_(std::make_shared<NetworkTransport>(paths, options.network)),
      transports_(options.transports) {
  const std::vector<std::shared_ptr<const PrinterTransport>> builtIn = {spooler_, network_};
  for (const auto& transport : builtIn) {
    bool replaced = false;
    for (const auto& given : options.transports)
      replaced = replaced || given->adapter() == transport->adapter();
    if (!replaced)
      transports_.push_back(transport);
  }
}

PrintingService::~PrintingService() = default;

const PrinterTransport& PrintingService::transportFor(const Json& configuration) const {
  const Json* adapter = presentMember(configuration, "adapter");
  for (const auto& transport : transports_) {
    if (adapter != nullptr && *adapter == transport->adapter())
      return *transport;
  }
  // A valid adapter that this host cannot print to yet: the setup cannot be used here.
  fail(printing_code::kInvalidConfiguration);
}

void PrintingService::validateConfiguration(const Json& configuration) const {
  validatePrinterConfiguration(configuration);
  transportFor(configuration).validateConfiguration(configuration);
}

Json PrintingService::settingsRead(const Json& args) const {
  const auto request = RecordReader::request("printing_settings_read", args);
  const std::string scope = request.string("scope");
  checkScope(scope);
  return withStore([&] {
    auto store = PrintingStore::open(roamingData_);
    const auto stored = selectText(store.connection(), kSelectSettingsValue, scope);
    return stored ? parseStored(*stored) : Json(nullptr);
  });
}

// Replaces the whole document if expectedRevision is still the stored one. No expected revision
// means that nothing is stored yet: after a first write with revision "r1", the next one must
// expect "r1", and a second write without it fails with configuration_changed.
Json PrintingService::settingsWrite(const Json& args) const {
  const auto request = RecordReader::request("printing_settings_write", args);
  const std::string scope = request.string("scope");
  const auto expectedRevision = request.optionalString("expectedRevision");
  const Json* value = presentMember(request.value(), "value");
  checkScope(scope);
  const Json* revision = value != nullptr ? presentMember(*value, "revision") : nullptr;
  const Json* schemaVersion = value != nullptr ? presentMember(*value, "schemaVersion") : nullptr;
  require(revision != nullptr && revision->is_string() && !revision->get<std::string>().empty() &&
              revision->get<std::string>().size() <= kMaxRevisionBytes &&
              schemaVersion != nullptr && schemaVersion->is_number_integer() &&
              schemaVersion->get<int64_t>() == 1,
          printing_code::kInvalidConfiguration);
  const std::string document = value->dump();
  require(document.size() <= kMaxSettingsBytes, printing_code::kInvalidConfiguration);
  withStore([&] {
    auto store = PrintingStore::open(roamingData_);
    auto& db = store.connection();
    // The comparison and the write share one transaction; otherwise two writers could both match
    // the old revision and the later one would overwrite the earlier.
    StoreTransaction transaction(db);
    if (selectText(db, kSelectSettingsRevision, scope) != expectedRevision)
      fail(printing_code::kConfigurationChanged);
    db.prepare(kUpsertSettings)
        .bind(1, scope)
        .bind(2, revision->get<std::string>())
        .bind(3, document)
        .run();
    transaction.commit();
  });
  return nullptr;
}

Json PrintingService::read(const Json& args) const {
  const auto request = RecordReader::request("printing_read", args);
  const std::string scope = request.string("scope");
  const auto receiptId = request.optionalString("receiptId");
  checkScope(scope);
  return withStore([&] {
    auto store = PrintingStore::open(roamingData_);
    auto& db = store.connection();
    const auto profile = selectText(db, kSelectProfile, scope);
    Json attempts = Json::array();
    auto history = db.prepare(kHistory);
    history.bind(1, scope).bindOptional(2, receiptId).bindOptional(3, receiptId);
    while (history.step())
      attempts.push_back(parseStoredAttempt(history.text(0)));
    return Json{{"configuration", profile ? parseStored(*profile) : Json(nullptr)},
                {"attempts", std::move(attempts)}};
  });
}

// Uses the same revision check as settingsWrite, but against the revision inside the stored
// profile. Validation comes before the store is opened, so a bad configuration never waits for a
// database lock.
Json PrintingService::configure(const Json& args) const {
  const auto request = RecordReader::request("printing_configure", args);
  const std::string scope = request.string("scope");
  const auto expectedRevision = request.optionalString("expectedRevision");
  const Json* configuration = presentMember(request.value(), "configuration");
  checkScope(scope);
  require(configuration != nullptr, printing_code::kInvalidConfiguration);
  validateConfiguration(*configuration);
  withStore([&] {
    auto store = PrintingStore::open(roamingData_);
    auto& db = store.connection();
    StoreTransaction transaction(db);
    checkNotMigrated(db, scope);
    if (selectText(db, kSelectProfileRevision, scope) != expectedRevision)
      fail(printing_code::kConfigurationChanged);
    db.prepare(kUpsertProfile).bind(1, scope).bind(2, configuration->dump()).run();
    transaction.commit();
  });
  return nullptr;
}

// Journals a new attempt or returns the one already there, so a caller that lost the answer can
// repeat the call with the same id and still have one row. The returned attempt may then differ
// from the given one, for example in its status.
Json PrintingService::reserve(const Json& args) const {
  const auto request = RecordReader::request("printing_reserve", args);
  const Json* given = presentMember(request.value(), "attempt");
  require(given != nullptr, printing_code::kInvalidAttempt);
  const Json attempt = normalizeAttempt(*given);
  const std::string& id = attempt.at("id").get_ref<const std::string&>();
  const std::string& scope = attempt.at("scope").get_ref<const std::string&>();
  checkScope(scope);
  validateConfiguration(attempt.at("configuration"));
  checkAttemptFields(attempt);
  const std::string payload = serializeAttempt(attempt);
  // Measured on the serialised text, which is exactly what the payload column receives.
  require(payload.size() <= kMaxAttemptBytes, printing_code::kReceiptTooLong);

  return withStore([&] {
    auto store = PrintingStore::open(roamingData_);
    auto& db = store.connection();
    StoreTransaction transaction(db);
    if (attempt.at("purpose") == "original") {
      auto original = db.prepare(kSelectOriginal);
      original.bind(1, scope).bind(2, attempt.at("receiptId").get<std::string>());
      if (original.step()) {
        // The document has its original already: that attempt stands, whatever its status.
        auto existing = loadAttempt(db, original.text(0), scope);
        if (!existing)
          fail(printing_code::kStorageFailed);
        return *existing;
      }
    }
    // The same id again is a retried reserve in its scope; from another scope it is a bad id.
    if (const auto owner = selectText(db, kSelectAttemptScope, id)) {
      require(*owner == scope, printing_code::kInvalidAttempt);
      auto existing = loadAttempt(db, id, scope);
      if (!existing)
        fail(printing_code::kStorageFailed);
      return *existing;
    }
    // Purpose, status and printer id are copied from the payload into columns, because the store's
    // indexes and clean-up work on those. An update that changes the status must therefore change
    // both the column and the payload.
    db.prepare(kInsertAttempt)
        .bind(1, id)
        .bind(2, scope)
        .bind(3, attempt.at("receiptId").get<std::string>())
        .bind(4, attempt.at("purpose").get<std::string>())
        .bind(5, attempt.at("status").get<std::string>())
        .bind(6, configurationPrinterId(attempt.at("configuration")))
        .bind(7, payload)
        .run();
    transaction.commit();
    return attempt;
  });
}

PrintingService::Started PrintingService::startSubmission(PrintingStore& store,
                                                          const std::string& scope,
                                                          const std::string& attemptId,
                                                          const Artifact& artifact) const {
  checkArtifactLimits(artifact);
  auto& db = store.connection();
  // submit loaded the attempt earlier without a transaction, so it is loaded again here. Of two
  // concurrent submits, the second then finds the attempt already marked and sends nothing.
  StoreTransaction transaction(db);
  auto loaded = loadAttempt(db, attemptId, scope);
  if (!loaded)
    fail(printing_code::kAttemptMissing);
  Json attempt = std::move(*loaded);
  if (attempt.at("status") != "prepared" && attempt.at("status") != "waiting") {
    transaction.rollback();
    return {std::move(attempt), false};  // already sent or finished: a repeated submit
  }
  const Json& configuration = attempt.at("configuration");
  validateConfiguration(configuration);
  checkArtifactKind(attempt, configuration, artifact);
  if (transportFor(configuration).requiresOutputHash())
    require(artifact.outputHash == artifactHash(artifact), printing_code::kInvalidArtifact);
  checkGeometry(configuration, artifact);
  // Runs in the transaction that marks the attempt, so no settings or profile write can come
  // between this check and the mark.
  checkFreshness(db, attempt);

  attempt["status"] = "submitting";
  attempt["outputHash"] = artifact.outputHash;
  attempt["rendererVersion"] = artifact.rendererVersion;
  // The owner's start token goes only into the stored copy. The attempt handed back lacks it, so
  // recording the outcome from that attempt later drops the token from the row.
  Json stored = attempt;
  stored[kOwnerStartMember] = currentProcessStartToken();
  try {
    // From here the row counts against the unique index that allows one submitting attempt per
    // printer. The process id and start token let a later store open judge whether the owner still
    // lives.
    db.prepare(kMarkSubmitting)
        .bind(1, currentProcessId())
        .bind(2, serializeAttempt(stored))
        .bind(3, attemptId)
        .bind(4, scope)
        .run();
  } catch (const StoreError& error) {
    // Only the one-submission-per-printer index means another submission holds the printer.
    if (error.isUniqueConstraint())
      fail(printing_code::kPrinterBusy);
    throw;
  }
  transaction.commit();
  return {std::move(attempt), true};
}

// Prepares, marks and sends, in that order. A bad artifact fails before the row changes, and the
// mark is committed before output leaves, so a crash during sending leaves a submitting row that a
// later store open turns into unknown.
Json PrintingService::submit(const Json& args) const {
  const auto request = RecordReader::request("printing_submit", args);
  const std::string scope = request.string("scope");
  const std::string attemptId = request.string("attemptId");
  const Json* artifactValue = presentMember(request.value(), "artifact");
  checkScope(scope);
  require(isCanonicalAttemptId(attemptId), printing_code::kInvalidAttempt);
  require(artifactValue != nullptr, printing_code::kInvalidArtifact);
  const Artifact artifact = readArtifact(*artifactValue);

  return withStore([&] {
    auto store = PrintingStore::open(roamingData_);
    std::unique_ptr<PreparedSubmission> prepared;
    {
      // This copy only serves prepare(); startSubmission reads and checks the attempt again. No
      // transaction is open here, so a slow conversion does not keep other writers waiting.
      auto loaded = loadAttempt(store.connection(), attemptId, scope);
      if (!loaded)
        fail(printing_code::kAttemptMissing);
      prepared =
          transportFor((*loaded).at("configuration")).prepare(*loaded, artifact, store.folder());
    }
    Started started = startSubmission(store, scope, attemptId, artifact);
    if (!started.send)
      return started.attempt;

    SubmissionOutcome outcome;
    // Needs its own try inside withStore: without it, an exception from send would leave submit
    // before the outcome is recorded, and the row would stay submitting.
    try {
      outcome = prepared->send(started.attempt);
    } catch (const std::exception&) {
      outcome = SubmissionOutcome::unknown();  // output may be on its way
    }
    Json& attempt = started.attempt;
    attempt["status"] = outcome.status;
    attempt["jobId"] = outcome.jobId ? Json(*outcome.jobId) : Json(nullptr);
    attempt["errorCode"] = outcome.errorCode ? Json(*outcome.errorCode) : Json(nullptr);
    // Moving the status away from submitting frees the printer for the next attempt. Column and
    // payload change in one UPDATE, so they cannot disagree.
    store.connection()
        .prepare(kRecordOutcome)
        .bind(1, outcome.status)
        .bind(2, serializeAttempt(attempt))
        .bind(3, attemptId)
        .bind(4, scope)
        .run();
    return attempt;
  });
}

Json PrintingService::discover() const {
  return spooler_->discover();
}

Json PrintingService::networkDiscover() const {
  return network_->discover();
}

Json PrintingService::networkCheck(const Json& args) const {
  return network_->check(args);
}

Json PrintingService::networkTest(const Json& args) const {
  return network_->test(args);
}

}  // namespace kestrova::host
