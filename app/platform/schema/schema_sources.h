// The SQL of the current schema, embedded at build time from app/platform/schema/sql/*.sql.
#pragma once

#include <string_view>
#include <vector>

namespace kestrova::app {

struct SchemaSource {
  std::string_view module;  // the owning module, the file's base name ("money", "chart", ...)
  std::string_view sql;     // the file's statements
};

// Every module's file, in the order they must run: a file's triggers only name tables created by
// itself or by files before it.
const std::vector<SchemaSource>& currentSchemaSources();

// The tables their users create on first use rather than the migrations (activity_events,
// diagnostic_events, sync_runs), all with IF NOT EXISTS.
const std::vector<SchemaSource>& firstUseTableSources();

}  // namespace kestrova::app
