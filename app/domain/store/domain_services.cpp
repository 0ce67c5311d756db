#include "app/domain/store/domain_services.h"

#include <array>

#include "base/random.h"

namespace kestrova::app {

std::span<const ErrorText> permissionErrorTexts() {
  static constexpr std::array<ErrorText, 1> kTexts = {{
      {"permission_denied", "Permission denied: ", "ليست لديك صلاحية لهذا الإجراء: "},
  }};
  return kTexts;
}

PermissionDeniedError::PermissionDeniedError(std::string_view resource, std::string_view action)
    : AppError("Permission denied: " + std::string(resource) + "." + std::string(action),
               "permission_denied") {}

void requirePermission(const DomainServices& services, std::string_view resource,
                       std::string_view action) {
  if (services.permissions == nullptr || !services.permissions->allows(resource, action))
    throw PermissionDeniedError(resource, action);
}

std::string createSyncId(std::string_view prefix, const Clock& clock) {
  int64_t millis = clock.nowMillis();
  std::string base36;
  // Digits come out lowest first, hence the insert at the front: 1295 gives "zz". The loop body
  // runs at least once, so zero gives "0".
  do {
    base36.insert(base36.begin(), "0123456789abcdefghijklmnopqrstuvwxyz"[millis % 36]);
    millis /= 36;
  } while (millis > 0);
  return std::string(prefix) + "-" + base36 + "-" + randomHex(12);
}

std::string nowIso(const DomainServices& services) {
  return isoInstant(services.clock->nowMillis());
}

}  // namespace kestrova::app
