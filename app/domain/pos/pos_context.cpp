#include "app/domain/pos/pos_context.h"

#include "app/domain/pos/pos_errors.h"

namespace kestrova::app {

bool matchesPosCashier(const PosContext& context, std::string_view installId,
                       const std::optional<std::string>& cashierUserId) {
  return context.installId == installId && (!cashierUserId || cashierUserId == context.userId);
}

void requirePosAudit(const DomainServices& services) {
  if (services.audit == nullptr)
    throw PosOperationError("required_audit_missing");
}

void recordPosMutation(TransactionContext& tx, const DomainServices& services,
                       std::string_view resource, std::string_view action, std::string_view syncId,
                       Json details) {
  requirePosAudit(services);
  services.audit->record(tx, MutationAuditRecord{std::string(resource), std::string(action),
                                                 std::string(syncId), std::move(details)});
}

}  // namespace kestrova::app
