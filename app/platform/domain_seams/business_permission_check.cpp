/*
 * Answers permission questions by mapping a resource name to its manifest entry and testing that
 * entry's key against a freshly fetched business context; a missing provider refuses everything.
 */
#include "app/platform/domain_seams/business_permission_check.h"

#include "app/platform/access/business_permissions.h"
#include "app/platform/access/resource_manifest.h"

namespace kestrova::app {

BusinessPermissionCheck::BusinessPermissionCheck(BusinessContextProvider provider)
    : provider_(std::move(provider)) {}

bool BusinessPermissionCheck::allows(std::string_view resource, std::string_view action) const {
  const ResourceEntry* entry = findResource(resource);
  if (entry == nullptr)
    entry = findResourceByNamespace(resource);
  if (entry == nullptr || !provider_)
    return false;
  return !missingResourcePermission(provider_(), entry->key, action).has_value();
}

void CurrentBusinessContext::set(BusinessContext context) {
  std::lock_guard lock(mutex_);
  context_ = std::move(context);
}

BusinessContext CurrentBusinessContext::get() const {
  std::lock_guard lock(mutex_);
  return context_;
}

// The returned function captures this, so the object must outlive every copy of it, including one
// held by a BusinessPermissionCheck.
BusinessContextProvider CurrentBusinessContext::provider() const {
  return [this] { return get(); };
}

}  // namespace kestrova::app
