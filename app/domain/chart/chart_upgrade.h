// Moving an installed chart forward between versions of its template.
//
// Version 1 → 2 simplifies the presentation: names are merged with adoptedAccountNames (default
// names take the new wording, names a user changed stay) and tree behaviours are set. Version
// 2 → 3 revises Arabic wording: an Arabic name is replaced only where it still equals the
// version-2 wording, and only while the workspace is not tied to a business (a business's chart
// wording comes from the business). Works inside the caller's transaction; the migration steps of
// the schema call these.
#pragma once

#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// Upgrades an installed general-trading chart of version 1 to version 2; nothing otherwise.
void upgradeChartToVersion2(SqlExecutor& sql);

// Upgrades an installed general-trading chart of version 2 to version 3 while the workspace is
// not tied to a business; nothing otherwise.
void upgradeChartToVersion3(SqlExecutor& sql);

}  // namespace kestrova::app
