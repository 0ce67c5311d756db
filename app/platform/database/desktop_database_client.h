// The desktop database client of one page: database handles, leases and reload recovery over the
// host's desktop_sqlite_* commands. STABLE INTERFACE.
//
// - openDesktopDatabaseAsync(name) first resolves what an earlier page of the same window left
//   behind (a lease record in the window's session storage: the earlier page was reloaded while
//   it held or was acquiring a lease), then opens the database and returns an unleased handle.
// - acquireDesktopDatabaseLease(name) prepares and acquires a lease. Before the acquire is sent, a
//   reload recovery record is written to session storage under
//   "dovik:desktop-sqlite-lease:v1:" + name ({documentId, acquisition, recoveryRequestId}); it is
//   removed when the lease is released or recovered, or when the attempt is known not granted.
//   A lost or unclear grant is reconciled (two tries); when that cannot decide,
//   DesktopLeaseAcquisitionUnknownError carries the PendingLeaseAcquisition.
// - Every host call goes through one wrapper: without a bridge it fails with
//   "Desktop SQLite bridge is not available in this runtime."; a rejection keeps the host's text.
//   An answer of the wrong shape is refused, never read as a default: "Invalid desktop SQLite
//   run response." (an object with integer changes and lastInsertRowId), "... query response."
//   (an array of row objects), "... open response." (the path), "... exists response." (a boolean),
//   and the lease texts below.
//
// Without session storage there is no page lease runtime: no record is written or read.
// Thread-safe: handles and leases may be used from several threads, but the host's leases (and the
// transaction coordinator above) are what keeps two users off one connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "app/platform/bridge/host_bridge.h"
#include "app/platform/database/sql_types.h"
#include "app/platform/storage/session_storage.h"

namespace kestrova::app {

// The record of one acquisition attempt (the members travel exactly so).
struct LeaseAcquisition {
  std::string databaseName;
  uint64_t connectionGeneration = 0;
  uint64_t leaseEpoch = 0;
  std::string requestId;

  Json toJson() const;
};

inline constexpr const char* kLeaseRecordPrefix = "dovik:desktop-sqlite-lease:v1:";

struct DesktopClientCore;  // what the client, its handles and its leases share

// An open database. Unleased handles send statements without credentials; the handle of a lease
// sends the lease's generation and token and fails once the lease is released or recovered.
class DesktopDatabaseHandle final : public SqlDatabase {
 public:
  const std::string& databaseName() const { return name_; }
  const std::string& databasePath() const { return path_; }
  // Closes the database (desktop_sqlite_close). A leased handle refuses.
  void closeAsync();
  bool leased() const { return credentials_ != nullptr; }

  struct Credentials {
    uint64_t connectionGeneration = 0;
    std::string leaseToken;
    std::atomic<bool> live{true};
  };
  DesktopDatabaseHandle(std::shared_ptr<DesktopClientCore> core, std::string name, std::string path,
                        std::shared_ptr<Credentials> credentials);

 protected:
  void doExec(const std::string& sql) override;
  RunResult doRun(const std::string& sql, const SqlParams& params) override;
  std::vector<Json> doGetAll(const std::string& sql, const SqlParams& params) override;

 private:
  Json request(const std::string& sql, const SqlParams* params) const;

  std::shared_ptr<DesktopClientCore> core_;
  std::string name_;
  std::string path_;
  std::shared_ptr<Credentials> credentials_;
};

class DesktopLease {
 public:
  DesktopLease(std::shared_ptr<DesktopClientCore> core, LeaseAcquisition acquisition,
               std::string leaseToken, std::string recoveryRequestId);

  const std::string& databaseName() const { return acquisition_.databaseName; }
  uint64_t connectionGeneration() const { return acquisition_.connectionGeneration; }
  const std::string& leaseToken() const { return credentials_->leaseToken; }
  const LeaseAcquisition& acquisition() const { return acquisition_; }
  bool live() const { return credentials_->live.load(); }
  DesktopDatabaseHandle& handle() { return *handle_; }

  // Gives the lease back (desktop_sqlite_release_lease) and removes the reload record.
  void release();
  // Closes the connection on behalf of a holder that cannot release (desktop_sqlite_recover_lease,
  // two tries); the host discards an open transaction.
  void recover();

 private:
  void checkLive() const;

  std::shared_ptr<DesktopClientCore> core_;
  LeaseAcquisition acquisition_;
  std::string recoveryRequestId_;
  std::shared_ptr<DesktopDatabaseHandle::Credentials> credentials_;
  std::shared_ptr<DesktopDatabaseHandle> handle_;
};

// An acquisition whose grant could not be confirmed.
class PendingLeaseAcquisition {
 public:
  PendingLeaseAcquisition(std::shared_ptr<DesktopClientCore> core, LeaseAcquisition acquisition,
                          std::string recoveryRequestId);
  const LeaseAcquisition& acquisition() const { return acquisition_; }
  // Asks the host again (two tries): the lease when it was granted, nullptr when it was not (the
  // attempt is then fenced and its record removed). Throws when it still cannot tell.
  std::shared_ptr<DesktopLease> reconcile();
  // Fenced close of a not-acquired attempt (desktop_sqlite_close_if_generation).
  void closeIfNotAcquired();

 private:
  std::shared_ptr<DesktopClientCore> core_;
  LeaseAcquisition acquisition_;
  std::string recoveryRequestId_;
};

class DesktopDatabaseClient {
 public:
  // bridge may be null (no host); sessionStorage may be null (no page lease runtime). documentId
  // identifies this page instance (a random UUID when empty).
  DesktopDatabaseClient(HostBridgePtr bridge, SessionStoragePtr sessionStorage,
                        std::string documentId = {});

  std::shared_ptr<DesktopDatabaseHandle> openDesktopDatabaseAsync(const std::string& name);
  bool desktopDatabaseExists(const std::string& name);
  std::shared_ptr<DesktopLease> acquireDesktopDatabaseLease(const std::string& name);
  // Stops the read-only query running on the database now (desktop_sqlite_interrupt): it fails
  // with the host's "interrupted" text. False when none runs. Callable from any thread, also
  // while another thread waits for that query.
  bool interruptQuery(const std::string& name);

  // The one wrapper of every database command.
  Json invoke(const std::string& command, const Json& record);
  const std::string& documentId() const;
  const HostBridgePtr& bridge() const;

 private:
  void resolveReloadRecovery(const std::string& name);

  std::shared_ptr<DesktopClientCore> core_;
};

}  // namespace kestrova::app
