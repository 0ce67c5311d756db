/*
 * Builds the table of non-resource pages once, on first use, from the report permissions and one
 * hand-written point-of-sale entry, and answers lookups by scanning it. The table is never changed
 * afterwards, so the references and pointers handed out stay valid.
 */
#include "app/platform/access/module_pages.h"

#include "app/platform/access/resource_manifest.h"

namespace kestrova::app {
namespace {

std::vector<ModulePage> buildPages() {
  std::vector<ModulePage> pages;
  // Report pages: the report's own permission opens it.
  for (const std::string& module : applicationModules()) {
    // The outer loop sets the order of modules, the inner one keeps the reports' order within
    // each. A report whose module is not in applicationModules would get no page.
    for (const ReportPermission& report : reportPermissions()) {
      if (report.module == module)
        pages.push_back({module, std::string(report.key), {std::string(report.permission)}});
    }
    if (module == "pos")
      pages.push_back({"pos", "sell", {"pos.sell", "pos.sessions.open", "pos.sessions.close"}});
  }
  return pages;
}

}  // namespace

const std::vector<ModulePage>& applicationModulePages() {
  static const std::vector<ModulePage> pages = buildPages();
  return pages;
}

MissingPageAccessError::MissingPageAccessError(std::string_view module, std::string_view page)
    : AppError("Missing page access declaration: " + std::string(module) + "/" +
               std::string(page)) {}

const ModulePage& requireModulePage(std::string_view module, std::string_view page) {
  for (const ModulePage& declared : applicationModulePages()) {
    if (declared.module == module && declared.page == page)
      return declared;
  }
  // An unknown module and an unknown page within a known module end here alike.
  throw MissingPageAccessError(module, page);
}

std::vector<const ModulePage*> modulePages(std::string_view module) {
  std::vector<const ModulePage*> pages;
  for (const ModulePage& declared : applicationModulePages()) {
    if (declared.module == module)
      pages.push_back(&declared);
  }
  return pages;
}

}  // namespace kestrova::app
