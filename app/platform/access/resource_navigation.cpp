#include "app/platform/access/resource_navigation.h"

namespace kestrova::app {

const std::vector<ModuleNavigation>& resourceNavigation() {
  // clang-format off
  static const std::vector<ModuleNavigation> navigation = {
    {"accounting", {
      {"chart-of-accounts", "list-tree"}, {"journal-entries", "book-open"},
      {"opening-balances", "scale"}, {"opening-trial-balances", "scale"},
      {"fiscal-transfers", "arrow-right-left"}, {"inventory-closes", "lock"},
      {"book-locks", "calendar-x"},
      {"inventory-counts", "clipboard-list"}, {"inventory-value-adjustments", "trending-down"}}},
    {"stock", {
      {"products", "package"}, {"product-templates", "layers"},
      {"product-attributes", "tags"}, {"categories", "folder"}, {"units", "ruler"},
      {"locations", "warehouse"}, {"price-lists", "badge-dollar-sign"}, {"recipes", "chef-hat"},
      {"production-entries", "factory"}, {"inventory-transfers", "truck"},
      {"stock-reconciliations", "clipboard-check"}, {"stock-alerts", "bell"}}},
    {"sales", {
      {"customers", "users"}, {"invoices", "file-text"}, {"credit-notes", "file-minus"},
      {"delivery-notes", "truck"}}},
    {"pos", {
      {"pos-registers", "monitor"}, {"pos-sessions", "clock"}, {"pos-receipts", "receipt"},
      {"pos-exchanges", "repeat"}, {"pos-conflicts", "alert-triangle"}}},
    {"purchase", {
      {"vendors", "building"}, {"bills", "file-text"}, {"debit-notes", "file-plus"},
      {"purchase-receipts", "package-check"}}},
    {"treasury", {
      {"money-accounts", "wallet"}, {"payments", "banknote"}, {"payment-matching", "link"},
      {"treasury-items", "list"}, {"exchange-rates", "percent"},
      {"currency-conversions", "arrow-left-right"}}},
    {"settings", {
      {"business-profile", "store"}, {"company-settings", "building-2"},
      {"general-settings", "settings"}, {"users", "user-cog"}, {"activity-log", "history"},
      {"invoice-settings", "file-cog"}, {"destinations", "map-pin"}, {"pos-settings", "monitor-cog"},
      {"printers", "printer"}, {"printing-defaults", "sliders"}, {"printing-media", "file"},
      {"print-presets", "copy"}, {"prints", "image"}}},
  };
  // clang-format on
  return navigation;
}

}  // namespace kestrova::app
