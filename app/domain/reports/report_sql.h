// The SQL of the reports, one statement per file of app/domain/reports/sql, embedded at build
// time. Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::app {

// The statement of the named file ("trial_balance"), with the shared fragments (account_tree,
// cash_flow_movements) spliced in where the file names them as /*@<file>*/. Fails std::logic_error
// for an unknown name (a mistake of ours).
const std::string& reportStatement(std::string_view name);

}  // namespace kestrova::app
