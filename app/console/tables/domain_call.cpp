/*
 * Looks up the permission guarding a resource's action and throws std::logic_error when the
 * manifest has none, so a mistaken table entry fails while the table is being built.
 */
#include "app/console/tables/domain_call.h"

#include <stdexcept>

#include "app/platform/access/business_permissions.h"

namespace kestrova::app {

std::string manifestPermission(std::string_view resourceKey, std::string_view action) {
  std::optional<std::string> permission = resourceActionPermission(resourceKey, action);
  if (!permission) {
    throw std::logic_error("Operation table: the manifest has no permission for " +
                           std::string(resourceKey) + " " + std::string(action));
  }
  return *permission;
}

}  // namespace kestrova::app
