// AppRuntime: one page of the application. STABLE INTERFACE.
//
// Everything a page owns lives here, nothing in process-wide singletons: its document id, its
// database client (with the page lease runtime), its transaction coordinator and database runtime,
// its background-operation boundary and its secure-storage cache. What outlives a page is passed
// in: the host bridge (a new handle per page), the window's session storage (shared by the pages
// of one window, so a reload finds the previous page's lease records) and durable local storage.
//
// A reload is: drop the old AppRuntime without any cleanup (its bridge revoked), construct a new
// one with the same session storage. Two runtimes on one host are two pages.
#pragma once

#include <memory>
#include <string>

#include "app/platform/bridge/host_bridge.h"
#include "app/platform/database/database_runtime.h"
#include "app/platform/database/desktop_database_client.h"
#include "app/platform/services/secure_storage_client.h"
#include "app/platform/storage/local_storage.h"
#include "app/platform/storage/session_storage.h"
#include "base/clock.h"

namespace kestrova::app {

struct AppRuntimeOptions {
  HostBridgePtr bridge;              // null: no host
  SessionStoragePtr sessionStorage;  // the window's; null: no page lease runtime
  LocalStoragePtr localStorage;      // may be null
  DatabaseRuntimeHooks databaseHooks;
  std::shared_ptr<const Clock> clock;  // null: the system clock
  std::string documentId;              // empty: a random UUID
};

class AppRuntime {
 public:
  explicit AppRuntime(AppRuntimeOptions options);
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  const std::string& documentId() const { return client_->documentId(); }
  const HostBridgePtr& bridge() const { return bridge_; }
  bool isDesktopHostRuntime() const { return bridge_ != nullptr; }

  DesktopDatabaseClient& databaseClient() { return *client_; }
  DatabaseRuntime& database() { return *database_; }
  BackgroundOperations& backgroundOperations() { return database_->backgroundOperations(); }
  SecureStorageClient& secureStorage() { return secureStorage_; }
  LocalStorage* localStorage() { return localStorage_.get(); }
  const SessionStoragePtr& sessionStorage() const { return sessionStorage_; }
  const Clock& clock() const { return *clock_; }

 private:
  HostBridgePtr bridge_;
  SessionStoragePtr sessionStorage_;
  LocalStoragePtr localStorage_;
  std::shared_ptr<const Clock> clock_;
  std::shared_ptr<DesktopDatabaseClient> client_;
  std::unique_ptr<DatabaseRuntime> database_;
  SecureStorageClient secureStorage_;
};

}  // namespace kestrova::app
