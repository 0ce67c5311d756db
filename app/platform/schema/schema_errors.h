// Errors of the schema and its migrations. Their messages are the fixed texts users and callers
// see; a failed migration rolls back everything it did.
#pragma once

#include <string>
#include <string_view>

#include "app/platform/app_error.h"
#include "app/platform/database/database_errors.h"

namespace kestrova::app {

inline constexpr std::string_view kUnsupportedMoneyFormat =
    "Unsupported database money format; open with a compatible app version";
inline constexpr std::string_view kMoneyMarkerWithoutFormat =
    "Money migration marker has no format metadata";
inline constexpr std::string_view kMoneyFormatWithoutMarker =
    "Money format metadata has no migration marker";

// Messages of the foreign-key checks that migrations run before they commit.
namespace foreign_key_messages {
inline constexpr std::string_view kCurrencySettings =
    "Currency settings migration failed foreign-key checks";
inline constexpr std::string_view kFrameworkSync =
    "Framework sync migration failed foreign-key checks";
inline constexpr std::string_view kPosCatalog = "POS catalog migration failed foreign-key checks";
inline constexpr std::string_view kSaleStockPolicy =
    "Sale stock policy migration failed foreign-key checks";
inline constexpr std::string_view kPosRegisterPriceLists =
    "POS register price lists migration failed foreign-key checks";
inline constexpr std::string_view kAllocationIntake =
    "Allocation intake migration failed foreign-key checks";
inline constexpr std::string_view kSyncMoneyUpgrade =
    "Sync money upgrade failed foreign-key checks";
inline constexpr std::string_view kMoneyUpgrade = "Money upgrade found invalid foreign keys";
inline constexpr std::string_view kLocalizedNames =
    "Foreign key violations after localized name migration";
}  // namespace foreign_key_messages

// A schema or migration failure with a fixed message. A database that must exist but does not
// fails with the runtime's BusinessAccountingSetupPendingError ("Business accounting setup is
// pending") instead.
class SchemaError : public AppError {
 public:
  explicit SchemaError(const std::string& message) : AppError(message) {}
};

}  // namespace kestrova::app
