// The module pages that are not resources (the report pages and the point-of-sale sell page) with
// the permissions that open them. Such a page is independent: any one of its permissions opens it,
// whatever the module permission. Every page the application shows must be declared here; the
// lookup of an undeclared page fails, so a page cannot appear without an access rule.
//
// Immutable data; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/platform/app_error.h"

namespace kestrova::app {

struct ModulePage {
  std::string module;  // "accounting", "pos", "reports", ...
  std::string page;    // "trial-balance", "sell"
  // Any one of these opens the page.
  std::vector<std::string> permissions;
};

// Every declared page, grouped by module in menu order.
const std::vector<ModulePage>& applicationModulePages();

// A page that has no access declaration: "Missing page access declaration: <module>/<page>".
class MissingPageAccessError : public AppError {
 public:
  MissingPageAccessError(std::string_view module, std::string_view page);
};

// The declaration of a page; throws MissingPageAccessError when there is none.
const ModulePage& requireModulePage(std::string_view module, std::string_view page);

// The declared pages of one module.
std::vector<const ModulePage*> modulePages(std::string_view module);

}  // namespace kestrova::app
