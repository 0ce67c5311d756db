/*
 * Turns database work into JSON commands for the host and checks the answers it reads before using
 * them. The client, its handles and its leases share one core with the bridge, the session storage
 * and the page's id, so they do not depend on the client staying alive. Acquiring a lease goes
 * prepare, store a record, acquire, and reconcile when the answer is in doubt; the record stays
 * until the lease ends or is known not to exist, so that a later page can settle it. Opening a
 * database settles such a record first. Ending a lease clears a flag that its handle checks for
 * each statement.
 */
#include "app/platform/database/desktop_database_client.h"

#include <future>
#include <map>
#include <mutex>

#include "app/platform/bridge/calling_convention.h"
#include "app/platform/database/database_errors.h"
#include "base/random.h"

namespace kestrova::app {

namespace {

// The member name of an answer or record, or null when it is not an object or has no such member.
const Json& member(const Json& object, const char* name) {
  // Static because a reference is returned. A missing member reads as null, so calls can be nested
  // and a test such as is_string() covers absence too.
  static const Json kNull;
  if (!object.is_object())
    return kNull;
  // The reference points into object, so callers keep the answer in a local for as long as they
  // use the member.
  const auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

}  // namespace

// bridge, session and documentId are set in the client's constructor and only read afterwards.
// mutex guards recoveries alone and is not held during host calls.
struct DesktopClientCore {
  HostBridgePtr bridge;
  SessionStoragePtr session;
  std::string documentId;
  std::mutex mutex;
  std::map<std::string, std::shared_future<void>> recoveries;  // database name → in flight

  Json invoke(const std::string& command, const Json& record) {
    if (!bridge)
      throw DatabaseError(database_text::kSqliteBridgeUnavailable);
    return invokeHostCommand(*bridge, command, record);
  }

  // Removes the reload record of name if it still belongs to the attempt requestId.
  void removeRecord(const std::string& name, const std::string& requestId) {
    if (!session)
      return;
    const std::string key = kLeaseRecordPrefix + name;
    const auto stored = session->getItem(key);
    if (!stored)
      return;
    // Broken text parses to a discarded value, from which member() reads null. Null never equals a
    // string, so an unreadable record is left in place.
    const Json record = Json::parse(*stored, nullptr, false);
    // The requestId ties the record to this attempt, and passing the exact text that was read
    // keeps a record written in between from being removed instead.
    if (member(member(record, "acquisition"), "requestId") == Json(requestId))
      session->removeIfEqual(key, *stored);
  }
};

namespace {

// 2^53 - 1. Up to here a double holds each whole number exactly; 2^53 + 1 would already turn into
// 2^53, and two generations could look equal.
constexpr uint64_t kMaxSafeInteger = 9007199254740991ULL;

// Accepts 1 up to the limit in either integer form of the JSON library; 0, -3, 1.0 and "1" are
// refused.
bool isSafePositive(const Json& value) {
  if (value.is_number_unsigned())
    return value.get<uint64_t>() >= 1 && value.get<uint64_t>() <= kMaxSafeInteger;
  if (value.is_number_integer())
    return value.get<int64_t>() >= 1 &&
           static_cast<uint64_t>(value.get<int64_t>()) <= kMaxSafeInteger;
  return false;
}

bool isNonEmptyString(const Json& value) {
  return value.is_string() && !value.get<std::string>().empty();
}

// The token of a grant for the prepared generation, or empty when the answer is not such a grant.
std::string grantedToken(const Json& answer, uint64_t generation) {
  // With generation 8 prepared, an answer for 7 yields no token, however well formed it is.
  const Json& answeredGeneration = member(answer, "connectionGeneration");
  const Json& token = member(answer, "leaseToken");
  if (!isSafePositive(answeredGeneration) || answeredGeneration.get<uint64_t>() != generation ||
      !isNonEmptyString(token)) {
    return {};
  }
  return token.get<std::string>();
}

// Outcome of one reconciliation: granted (token set), not acquired, or unusable answer (throws).
struct Reconciliation {
  bool granted = false;
  std::string token;
};

Reconciliation reconcileOnce(DesktopClientCore& core, const LeaseAcquisition& acquisition) {
  const Json answer = core.invoke("desktop_sqlite_reconcile_lease", acquisition.toJson());
  const Json& status = member(answer, "status");
  if (status == "notAcquired")
    return {};
  // A grant with another generation or no token falls through to the throw. Reading it as not
  // acquired would let callers drop the record of a lease the host may hold.
  if (status == "granted") {
    std::string token = grantedToken(answer, acquisition.connectionGeneration);
    if (!token.empty())
      return {true, std::move(token)};
  }
  throw DatabaseError(database_text::kInvalidReconciliation);
}

// Up to two reconciliations. Returns the lease token (granted), nullopt (not acquired), or throws
// DesktopLeaseAcquisitionUnknownError after two failed attempts.
std::optional<std::string> reconcileTwice(const std::shared_ptr<DesktopClientCore>& core,
                                          const LeaseAcquisition& acquisition,
                                          const std::string& recoveryRequestId) {
  std::exception_ptr lastError;
  // A lost call and an unusable answer both count as a failed attempt. If the first is lost and
  // the second says granted, the token is returned and the first error forgotten; a clear
  // notAcquired ends the loop at once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      Reconciliation result = reconcileOnce(*core, acquisition);
      if (!result.granted)
        return std::nullopt;
      return result.token;
    } catch (...) {
      lastError = std::current_exception();
    }
  }
  // The pending object carries the same acquisition and recoveryRequestId, so a later reconcile()
  // asks about this very attempt. The stored record is not touched here.
  throw DesktopLeaseAcquisitionUnknownError(
      lastError, std::make_shared<PendingLeaseAcquisition>(core, acquisition, recoveryRequestId));
}

// parseReloadRecord reads these members back by name, so the two have to change together.
Json leaseRecord(const DesktopClientCore& core, const LeaseAcquisition& acquisition,
                 const std::string& recoveryRequestId) {
  return Json{{"documentId", core.documentId},
              {"acquisition", acquisition.toJson()},
              {"recoveryRequestId", recoveryRequestId}};
}

// The validated record of an earlier page, or nullopt when there is none.
struct ReloadRecord {
  std::string documentId;
  LeaseAcquisition acquisition;
  std::string recoveryRequestId;
};

// No member is converted until the whole shape has passed. The databaseName inside must equal the
// requested name, so that a record cannot be used to close another database.
ReloadRecord parseReloadRecord(const std::string& name, const std::string& text) {
  const Json record = Json::parse(text, nullptr, false);
  const Json& acquisition = member(record, "acquisition");
  if (!record.is_object() || !isNonEmptyString(member(record, "documentId")) ||
      !isNonEmptyString(member(record, "recoveryRequestId")) || !acquisition.is_object() ||
      member(acquisition, "databaseName") != Json(name) ||
      !isNonEmptyString(member(acquisition, "requestId")) ||
      !isSafePositive(member(acquisition, "connectionGeneration")) ||
      !isSafePositive(member(acquisition, "leaseEpoch"))) {
    throw DatabaseError(database_text::kInvalidReloadRecord);
  }
  ReloadRecord result;
  result.documentId = member(record, "documentId").get<std::string>();
  result.recoveryRequestId = member(record, "recoveryRequestId").get<std::string>();
  result.acquisition.databaseName = name;
  result.acquisition.connectionGeneration =
      member(acquisition, "connectionGeneration").get<uint64_t>();
  result.acquisition.leaseEpoch = member(acquisition, "leaseEpoch").get<uint64_t>();
  result.acquisition.requestId = member(acquisition, "requestId").get<std::string>();
  return result;
}

// Takes back what the earlier page left: its granted lease is recovered, its attempt that never
// became a lease is fenced and closed.
void resolveEarlierPage(DesktopClientCore& core, const ReloadRecord& record) {
  const Json answer = core.invoke("desktop_sqlite_reconcile_lease", record.acquisition.toJson());
  const Json& status = member(answer, "status");
  if (status == "granted") {
    const std::string token = grantedToken(answer, record.acquisition.connectionGeneration);
    if (token.empty())
      throw DatabaseError(database_text::kInvalidReloadReconciliation);
    // Uses the recoveryRequestId stored by the earlier page, so a repeat after a lost answer goes
    // out under the same id; alreadyClosed is accepted below for such a repeat.
    const Json recovered =
        core.invoke("desktop_sqlite_recover_lease",
                    Json{{"databaseName", record.acquisition.databaseName},
                         {"connectionGeneration", record.acquisition.connectionGeneration},
                         {"leaseToken", token},
                         {"recoveryRequestId", record.recoveryRequestId}});
    const Json& recoveredStatus = member(recovered, "status");
    if (recoveredStatus != "closed" && recoveredStatus != "alreadyClosed")
      throw DatabaseError(database_text::kInvalidReloadRecovery);
  } else if (status == "notAcquired") {
    const Json closed =
        core.invoke("desktop_sqlite_close_if_generation", record.acquisition.toJson());
    const Json& closedStatus = member(closed, "status");
    // newerGeneration and ownershipChanged count as settled here, since the old attempt no longer
    // owns anything to close. PendingLeaseAcquisition::closeIfNotAcquired treats the same two as
    // errors.
    if (closedStatus != "closed" && closedStatus != "alreadyClosed" &&
        closedStatus != "newerGeneration" && closedStatus != "ownershipChanged") {
      throw DatabaseError(database_text::kInvalidReloadFencedClose);
    }
  } else {
    throw DatabaseError(database_text::kInvalidReloadReconciliation);
  }
}

}  // namespace

// One shape serves the acquire, the reconciliation, the fenced close and the stored record, so an
// attempt is described by the same members everywhere.
Json LeaseAcquisition::toJson() const {
  return Json{{"databaseName", databaseName},
              {"connectionGeneration", connectionGeneration},
              {"leaseEpoch", leaseEpoch},
              {"requestId", requestId}};
}

// ---- handle ----

DesktopDatabaseHandle::DesktopDatabaseHandle(std::shared_ptr<DesktopClientCore> core,
                                             std::string name, std::string path,
                                             std::shared_ptr<Credentials> credentials)
    : core_(std::move(core)),
      name_(std::move(name)),
      path_(std::move(path)),
      credentials_(std::move(credentials)) {}

Json DesktopDatabaseHandle::request(const std::string& sql, const SqlParams* params) const {
  // Checked for each statement, so a handle kept after its lease ended fails before anything is
  // sent.
  if (credentials_ && !credentials_->live.load())
    throw DatabaseError(database_text::kLeaseNotLive);
  Json record{{"databaseName", name_}, {"statement", sql}};
  // exec passes null and the member is left out; run and query send it even for an empty list.
  if (params)
    record["params"] = Json(*params);
  if (credentials_) {
    record["connectionGeneration"] = credentials_->connectionGeneration;
    record["leaseToken"] = credentials_->leaseToken;
  }
  return record;
}

void DesktopDatabaseHandle::closeAsync() {
  // A leased connection ends through DesktopLease::release() or recover(), which send the token
  // and remove the stored record; the plain close does neither.
  if (credentials_)
    throw DatabaseError(database_text::kLeasedClose);
  core_->invoke("desktop_sqlite_close", Json{{"databaseName", name_}});
}

void DesktopDatabaseHandle::doExec(const std::string& sql) {
  core_->invoke("desktop_sqlite_exec", request(sql, nullptr));
}

RunResult DesktopDatabaseHandle::doRun(const std::string& sql, const SqlParams& params) {
  const Json answer = core_->invoke("desktop_sqlite_run", request(sql, &params));
  const Json& changes = member(answer, "changes");
  const Json& rowId = member(answer, "lastInsertRowId");
  // SQLite allows negative row ids, so only the type of rowId is checked, while a negative count
  // of changes is refused.
  if (!changes.is_number_integer() || !rowId.is_number_integer() || changes.get<int64_t>() < 0)
    throw DatabaseError(database_text::kInvalidRunResponse);
  return RunResult{changes.get<int64_t>(), rowId.get<int64_t>()};
}

std::vector<Json> DesktopDatabaseHandle::doGetAll(const std::string& sql, const SqlParams& params) {
  Json answer = core_->invoke("desktop_sqlite_query", request(sql, &params));
  if (!answer.is_array())
    throw DatabaseError(database_text::kInvalidQueryResponse);
  std::vector<Json> rows;
  rows.reserve(answer.size());
  // Rows are moved out of the answer, which is why it is not const. One bad entry refuses the
  // whole result: [{"a":1}, 5] throws and the first row is not returned.
  for (auto& row : answer) {
    if (!row.is_object())
      throw DatabaseError(database_text::kInvalidQueryResponse);
    rows.push_back(std::move(row));
  }
  return rows;
}

// ---- lease ----

DesktopLease::DesktopLease(std::shared_ptr<DesktopClientCore> core, LeaseAcquisition acquisition,
                           std::string leaseToken, std::string recoveryRequestId)
    : core_(std::move(core)),
      acquisition_(std::move(acquisition)),
      recoveryRequestId_(std::move(recoveryRequestId)),
      credentials_(std::make_shared<DesktopDatabaseHandle::Credentials>()) {
  // The constructor's parameters have been moved from by now, so the body reads the members.
  credentials_->connectionGeneration = acquisition_.connectionGeneration;
  credentials_->leaseToken = std::move(leaseToken);
  // The handle shares credentials_, so clearing live in the lease stops the handle too. Its path
  // is empty because a lease is acquired without the open command that answers one.
  handle_ = std::make_shared<DesktopDatabaseHandle>(core_, acquisition_.databaseName, std::string(),
                                                    credentials_);
}

void DesktopLease::checkLive() const {
  if (!credentials_->live.load())
    throw DatabaseError(database_text::kLeaseNotLive);
}

void DesktopLease::release() {
  checkLive();
  // Host first, then the record, then live. If the host call throws, the lease is still live and
  // its record still stored, so recover() can be tried, by a reloaded page as well.
  core_->invoke("desktop_sqlite_release_lease",
                Json{{"databaseName", acquisition_.databaseName},
                     {"connectionGeneration", acquisition_.connectionGeneration},
                     {"leaseToken", credentials_->leaseToken}});
  core_->removeRecord(acquisition_.databaseName, acquisition_.requestId);
  credentials_->live.store(false);
}

void DesktopLease::recover() {
  checkLive();
  std::exception_ptr lastError;
  // Both tries send the same recoveryRequestId. If the first closes the connection but its answer
  // is lost, the second may hear alreadyClosed, which counts as success. After two failures the
  // lease is still live, so the call can be repeated.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      const Json answer =
          core_->invoke("desktop_sqlite_recover_lease",
                        Json{{"databaseName", acquisition_.databaseName},
                             {"connectionGeneration", acquisition_.connectionGeneration},
                             {"leaseToken", credentials_->leaseToken},
                             {"recoveryRequestId", recoveryRequestId_}});
      const Json& status = member(answer, "status");
      if (status != "closed" && status != "alreadyClosed")
        throw DatabaseError(database_text::kInvalidRecovery);
      core_->removeRecord(acquisition_.databaseName, acquisition_.requestId);
      credentials_->live.store(false);
      return;
    } catch (...) {
      lastError = std::current_exception();
    }
  }
  std::rethrow_exception(lastError);
}

// ---- pending acquisition ----

PendingLeaseAcquisition::PendingLeaseAcquisition(std::shared_ptr<DesktopClientCore> core,
                                                 LeaseAcquisition acquisition,
                                                 std::string recoveryRequestId)
    : core_(std::move(core)),
      acquisition_(std::move(acquisition)),
      recoveryRequestId_(std::move(recoveryRequestId)) {}

std::shared_ptr<DesktopLease> PendingLeaseAcquisition::reconcile() {
  const auto token = reconcileTwice(core_, acquisition_, recoveryRequestId_);
  // Removing the record frees the name, as acquireDesktopDatabaseLease refuses while one is
  // stored. If reconcileTwice throws instead, the record stays and the exception carries a new
  // pending object with the same data.
  if (!token) {
    core_->removeRecord(acquisition_.databaseName, acquisition_.requestId);
    return nullptr;
  }
  return std::make_shared<DesktopLease>(core_, acquisition_, *token, recoveryRequestId_);
}

void PendingLeaseAcquisition::closeIfNotAcquired() {
  const Json answer = core_->invoke("desktop_sqlite_close_if_generation", acquisition_.toJson());
  const Json& status = member(answer, "status");
  // A lost ownership is reported apart from an unusable answer. The stored record is not removed
  // here; reconcile() does that.
  if (status == "newerGeneration" || status == "ownershipChanged")
    throw DatabaseError(database_text::kOwnershipChanged);
  if (status != "closed" && status != "alreadyClosed")
    throw DatabaseError(database_text::kInvalidFencedClose);
}

// ---- client ----

DesktopDatabaseClient::DesktopDatabaseClient(HostBridgePtr bridge, SessionStoragePtr sessionStorage,
                                             std::string documentId)
    : core_(std::make_shared<DesktopClientCore>()) {
  core_->bridge = std::move(bridge);
  core_->session = std::move(sessionStorage);
  // The id tells this page's records from an earlier page's. A caller that passes its own needs a
  // new one for each page instance: with a reused id, resolveReloadRecovery would take an old
  // record for its own and skip it.
  core_->documentId = documentId.empty() ? randomUuidV4() : std::move(documentId);
}

Json DesktopDatabaseClient::invoke(const std::string& command, const Json& record) {
  return core_->invoke(command, record);
}

const std::string& DesktopDatabaseClient::documentId() const {
  return core_->documentId;
}
const HostBridgePtr& DesktopDatabaseClient::bridge() const {
  return core_->bridge;
}

bool DesktopDatabaseClient::desktopDatabaseExists(const std::string& name) {
  const Json answer = invoke("desktop_sqlite_exists", Json{{"databaseName", name}});
  // Null or a number is refused, since reading it as false would pass for a missing database.
  if (!answer.is_boolean())
    throw DatabaseError(database_text::kInvalidExistsResponse);
  return answer.get<bool>();
}

// Takes no lock of the core, so a thread waiting in invoke() for the query does not hold it up.
bool DesktopDatabaseClient::interruptQuery(const std::string& name) {
  const Json answer = invoke("desktop_sqlite_interrupt", Json{{"databaseName", name}});
  if (!answer.is_boolean())
    throw DatabaseError(database_text::kInvalidInterruptResponse);
  return answer.get<bool>();
}

std::shared_ptr<DesktopDatabaseHandle> DesktopDatabaseClient::openDesktopDatabaseAsync(
    const std::string& name) {
  // Comes first so that no connection is opened beside one the earlier page left; if it throws,
  // the open is not sent.
  resolveReloadRecovery(name);
  const Json path = invoke("desktop_sqlite_open", Json{{"databaseName", name}});
  if (!path.is_string() || path.get_ref<const std::string&>().empty())
    throw DatabaseError(database_text::kInvalidOpenResponse);
  return std::make_shared<DesktopDatabaseHandle>(core_, name, path.get<std::string>(), nullptr);
}

// One thread for each name does the work; callers that arrive meanwhile wait and get the same
// result or exception.
void DesktopDatabaseClient::resolveReloadRecovery(const std::string& name) {
  if (!core_->session)
    return;
  std::promise<void> promise;
  {
    std::unique_lock lock(core_->mutex);
    if (const auto found = core_->recoveries.find(name); found != core_->recoveries.end()) {
      auto inFlight = found->second;
      // Released before waiting: the working thread needs the mutex in finish(), so waiting under
      // it would deadlock. The copied future stays valid after the entry is erased.
      lock.unlock();
      inFlight.get();
      return;
    }
    // Added under the same lock as the lookup, so two callers cannot both find nothing and both
    // start.
    core_->recoveries.emplace(name, promise.get_future().share());
  }
  // Erases the entry before setting the promise, so the result reaches only those already waiting.
  // A later caller starts afresh, and a failure is retried instead of remembered.
  const auto finish = [&](std::exception_ptr error) {
    {
      std::lock_guard lock(core_->mutex);
      core_->recoveries.erase(name);
    }
    if (error) {
      promise.set_exception(error);
      std::rethrow_exception(error);
    }
    promise.set_value();
  };
  try {
    const std::string key = kLeaseRecordPrefix + name;
    const auto stored = core_->session->getItem(key);
    if (stored) {
      const ReloadRecord record = parseReloadRecord(name, *stored);
      // A record with this page's own id belongs to a lease it holds or is still acquiring, so it
      // is left alone.
      if (record.documentId != core_->documentId) {
        resolveEarlierPage(*core_, record);
        core_->session->removeIfEqual(key, *stored);
      }
    }
  } catch (...) {
    // finish() rethrows the error, so the call after this block is reached only on success.
    finish(std::current_exception());
  }
  finish(nullptr);
}

std::shared_ptr<DesktopLease> DesktopDatabaseClient::acquireDesktopDatabaseLease(
    const std::string& name) {
  const Json prepared = invoke("desktop_sqlite_prepare_lease", Json{{"databaseName", name}});
  if (!isSafePositive(member(prepared, "connectionGeneration")) ||
      !isSafePositive(member(prepared, "leaseEpoch"))) {
    throw DatabaseError(database_text::kInvalidLeaseGrant);
  }
  LeaseAcquisition acquisition{name, member(prepared, "connectionGeneration").get<uint64_t>(),
                               member(prepared, "leaseEpoch").get<uint64_t>(), randomUuidV4()};
  const std::string recoveryRequestId = randomUuidV4();
  // Stored before the acquire is sent, so that a page loaded while the host grants finds the
  // attempt. An existing record stops the new attempt, as overwriting it would lose what is needed
  // to recover the old lease. Old records are not resolved here but in openDesktopDatabaseAsync.
  if (core_->session &&
      !core_->session->insertIfAbsent(kLeaseRecordPrefix + name,
                                      leaseRecord(*core_, acquisition, recoveryRequestId).dump())) {
    throw DatabaseError(database_text::kOwnershipMustBeResolved);
  }

  std::exception_ptr original;
  // An unusable grant throws into the catch below: with generation 7 prepared, an answer for 6 is
  // no refusal but a reason to ask again. acquisition and recoveryRequestId are copied into the
  // lease, not moved, because the reconciliation may still need them.
  try {
    const Json grant = invoke("desktop_sqlite_acquire_lease", acquisition.toJson());
    std::string token = grantedToken(grant, acquisition.connectionGeneration);
    if (token.empty())
      throw DatabaseError(database_text::kInvalidLeaseGrant);
    return std::make_shared<DesktopLease>(core_, acquisition, std::move(token), recoveryRequestId);
  } catch (...) {
    original = std::current_exception();
  }
  // The answer was lost or unusable: ask whether the grant happened (and fence it if not).
  const auto token = reconcileTwice(core_, acquisition, recoveryRequestId);
  // Known not granted: the record goes, and the caller gets the first error, which tells why the
  // acquire failed. If reconcileTwice throws, the record stays.
  if (!token) {
    core_->removeRecord(name, acquisition.requestId);
    std::rethrow_exception(original);
  }
  return std::make_shared<DesktopLease>(core_, acquisition, *token, recoveryRequestId);
}

}  // namespace kestrova::app
