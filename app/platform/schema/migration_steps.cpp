#include "app/platform/schema/migration_steps.h"

#include <vector>

namespace kestrova::app {

namespace {

// Upgrade steps of databases created by earlier versions, added here as functions.
const std::vector<MigrationStep>& steps() {
  static const std::vector<MigrationStep> list = {};
  return list;
}

}  // namespace

const MigrationStep* findMigrationStep(std::string_view name) {
  for (const auto& step : steps()) {
    if (step.name == name)
      return &step;
  }
  return nullptr;
}

}  // namespace kestrova::app
