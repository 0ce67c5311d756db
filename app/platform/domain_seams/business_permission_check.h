// The domain's permission seam answered by the business permission rules: an action on a
// resource (a manifest key such as "exchange-rates", or an access namespace such as
// "accounting.chart_of_accounts") is allowed when the current business context grants the
// manifest's permission for it and every further requirement of the resource. Unknown resources
// and actions are refused.
//
// The context comes from a provider called on every check, so a check always sees the context
// as it is now; the provider must not start database work (checks run inside the domain's
// transactions). CurrentBusinessContext is a ready provider that the workspace code keeps up to
// date (for example from BusinessContextStore's change notifications). Both are thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <string_view>

#include "app/platform/access/business_context.h"
#include "app/platform/domain_seams/domain_seams.h"

namespace kestrova::app {

using BusinessContextProvider = std::function<BusinessContext()>;

class BusinessPermissionCheck final : public PermissionCheck {
 public:
  explicit BusinessPermissionCheck(BusinessContextProvider provider);
  bool allows(std::string_view resource, std::string_view action) const override;

 private:
  BusinessContextProvider provider_;
};

// The business context of the active workspace as last read or announced.
class CurrentBusinessContext {
 public:
  void set(BusinessContext context);
  BusinessContext get() const;
  BusinessContextProvider provider() const;

 private:
  mutable std::mutex mutex_;
  BusinessContext context_;
};

}  // namespace kestrova::app
