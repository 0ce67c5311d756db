// The current schema and the rows a fresh database starts with.
#pragma once

#include "app/platform/database/sql_types.h"
#include "app/platform/schema/migrations.h"

namespace kestrova::app {

// Creates every table, index, view and trigger of the current schema (all with IF NOT EXISTS),
// then the money_safe_* guards. Runs inside the caller's transaction.
void createCurrentSchema(SqlDatabase& database);

// The rows a fresh database holds once created: the singleton rows; unless joining, the main
// location, the initial cash account (unless seedMoneyAccount is false or a set-up mode is
// given), the default price list and the six units; the set-up row when a mode is given; the
// money format marker (1, 1, 4); the inventory valuation state; the sync inbox state; and the
// first inventory method revision (none when joining a business). Runs inside the caller's
// transaction, after createCurrentSchema.
void seedFreshDatabase(SqlDatabase& database, const RunMigrationsOptions& options);

}  // namespace kestrova::app
