// The catalogue of every table of a workspace database, in catalogue order, with the module whose
// schema file (sql/<module>.sql) defines it.
//
// Three platform tables are created by their users on first use, not by migrations; they are
// listed with createdOnFirstUse and live in sql/first_use.sql.
#pragma once

#include <string_view>
#include <vector>

namespace kestrova::app {

struct CatalogueTable {
  std::string_view name;
  std::string_view module;
  bool createdOnFirstUse = false;
};

const std::vector<CatalogueTable>& tableCatalogue();

}  // namespace kestrova::app
