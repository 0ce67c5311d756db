// The workspace's migration step for the chart of accounts, and the runtime hooks that open a
// workspace with schema and chart together.
//
// A workspace that is not waiting for a business accounting set-up has its chart installed by the
// migrations (older databases get it from their upgrade steps, a fresh one must get it as well):
// after the schema migrations, installChartWhereMissing provisions the default template with its
// system roles (provisionPersonalChart) when no chart is installed and no set-up is pending, and
// gives an installed chart that lacks system roles its missing ones (restoreMissingSystemRoles).
// It runs in its own immediate transaction and is idempotent, so an open interrupted between
// schema and chart finishes the chart on the next open.
// Pending set-ups get their chart from the business set-up (provisionWorkspaceChart) or from the
// business being joined.
#pragma once

#include <functional>

#include "app/platform/database/database_runtime.h"
#include "app/platform/schema/runtime_migrations.h"

namespace kestrova::app {

// Returns true when it installed the chart. Failures roll the transaction back and propagate.
bool installChartWhereMissing(SqlDatabase& database);

// DatabaseRuntimeHooks::runMigrations: the schema migrations, then installChartWhereMissing.
std::function<void(SqlDatabase& database, const MigrationOptions& options)>
makeWorkspaceMigrationsHook(RuntimeMigrationsConfig config);

// The schema and accounting steps of a workspace open: runMigrations (schema and chart) and
// ensureAccountingInitialized. Other members are left empty for the caller.
DatabaseRuntimeHooks workspaceDatabaseHooks(RuntimeMigrationsConfig config);

}  // namespace kestrova::app
