// The module menus: for each module, its resources in menu order with their icons (presentation
// only; permissions come from the manifest). Immutable data; thread-safe.
#pragma once

#include <string>
#include <vector>

namespace kestrova::app {

struct NavigationItem {
  std::string resource;  // a manifest resource key
  std::string icon;
};

struct ModuleNavigation {
  std::string module;
  std::vector<NavigationItem> items;
};

// Every module of the application in menu order; every manifest resource appears exactly once,
// under its own module.
const std::vector<ModuleNavigation>& resourceNavigation();

}  // namespace kestrova::app
