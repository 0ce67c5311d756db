// The ordered list of named schema migrations. A database's state is the set of these names
// recorded in __migrations; the order here is the order of execution (it is not the numeric
// order of the names).
#pragma once

#include <string_view>
#include <vector>

namespace kestrova::app {

inline constexpr std::string_view kInitialSchemaMigration = "001_initial_schema";
inline constexpr std::string_view kMoneyStorageScaleMigration = "042_money_storage_scale";
// The unnamed repair of old synchronisation roles runs on every call right after this step.
inline constexpr std::string_view kLegacyRoleRepairAfter = "036_pos_readable_references";

// All 126 names, 001_initial_schema first.
const std::vector<std::string_view>& migrationNames();

}  // namespace kestrova::app
