// The application settings (`app_settings`, row 1) and the business profile kept in it.
//
// Every function runs inside the caller's transaction and first inserts row 1 when it is missing
// (default currency, country "SY", frequent actions shown). Reads are normalised (codes
// upper-cased, defaults for empty values); when the workspace belongs to a business with an
// active membership, the business's own name, address and phone take precedence over the local
// ones. Bad input fails before anything is written.
//
// AppSettingsStore is one per page: it owns the business-profile subscribers, told after commit
// and only while the transaction's workspace is still the active one. Subscribing and writing are
// thread-safe; the store must outlive the transactions that write through it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/platform/app_error.h"
#include "app/platform/database/transaction_coordinator.h"
#include "app/platform/domain_seams/domain_rules.h"
#include "app/platform/error_text.h"
#include "base/clock.h"

namespace kestrova::app {

struct AppSettings {
  std::string currency;         // upper-cased; the default currency when empty
  std::string businessCountry;  // upper-cased; "SY" when empty
  std::string businessName;
  std::string businessAddress;
  std::string businessPhone;
  bool showFrequentActions = true;
  bool invoiceDestinationEnabled = false;
  bool invoiceCustomerBalanceEnabled = false;
  bool posCategoriesEnabled = false;
  std::string posCardSize = "medium";           // small, medium, large
  std::string posProductAppearance = "images";  // images, colors
  bool operator==(const AppSettings&) const = default;
};

struct BusinessProfile {
  std::string businessName;
  std::string businessAddress;
  std::string businessPhone;
  bool operator==(const BusinessProfile&) const = default;
};

// A settings value that is not one of its allowed values ("Invalid POS appearance",
// "Invalid business country").
class AppSettingsError : public AppError {
 public:
  using AppError::AppError;
};

inline constexpr std::string_view kInvalidBusinessCountry = "Invalid business country";
inline constexpr std::string_view kInvalidPosAppearance = "Invalid POS appearance";
// The texts of AppSettingsError in English and Arabic (found by the English text).
std::span<const ErrorText> appSettingsErrorTexts();

inline constexpr const char* kSeedDefaultPriceList = "seed-price-list-default";
// The currency of a new workspace's settings, and of a stored code that is not three letters.
inline constexpr std::string_view kDefaultAppCurrency = "USD";

AppSettings getAppSettings(TransactionContext& context);
std::string getAppCurrency(TransactionContext& context);

// Trims and upper-cases the code. When it differs from the current currency it must be supported
// (MoneyError otherwise) and the base currency must not be locked (CurrencySettingsError
// base_locked), both by the domain's rules; the seeded default price list follows when it is
// still in the old currency and has no prices, and the enabled currencies are cleared (derived
// again from the new base). Returns the stored code.
std::string setAppCurrency(TransactionContext& context, std::string_view code,
                           const DomainRules& rules);

// Trims and upper-cases; empty (read as "SY") or two letters A-Z, else "Invalid business
// country".
void setBusinessCountry(TransactionContext& context, std::string_view code);

void setShowFrequentActions(TransactionContext& context, bool enabled);
void setInvoiceDestinationEnabled(TransactionContext& context, bool enabled);
void setInvoiceCustomerBalanceEnabled(TransactionContext& context, bool enabled);
void setPosCategoriesEnabled(TransactionContext& context, bool enabled);
// cardSize small, medium or large and appearance images or colors, else "Invalid POS appearance".
void setPosAppearance(TransactionContext& context, std::string_view cardSize,
                      std::string_view appearance);

// The profile shown to the user: the business's own for an active business membership, else the
// local one.
BusinessProfile getBusinessProfile(TransactionContext& context);

class AppSettingsStore {
 public:
  using ProfileListener = std::function<void(const BusinessProfile& profile)>;
  // True while the workspace is still the active one of the page; null: always notify.
  using ActiveWorkspacePredicate = std::function<bool(const WorkspaceIdentity& workspace)>;

  explicit AppSettingsStore(ActiveWorkspacePredicate isActiveWorkspace,
                            const Clock& clock = SystemClock::instance());

  // Stores the trimmed name, address and phone with updated_at (given, else now); subscribers
  // hear the resulting profile after commit.
  BusinessProfile setBusinessProfile(TransactionContext& context, const BusinessProfile& profile,
                                     std::optional<std::string> updatedAt = std::nullopt);
  // The profile received from another device, stamped with its own time.
  BusinessProfile applyBusinessProfileSnapshot(TransactionContext& context,
                                               const BusinessProfile& profile,
                                               const std::string& updatedAt);

  int subscribeToBusinessProfileChanges(ProfileListener listener);
  void unsubscribe(int id);
  // Tells the subscribers now (for changes made outside a transaction of this store).
  void notifyBusinessProfileChanged(const BusinessProfile& profile);

 private:
  const ActiveWorkspacePredicate isActiveWorkspace_;
  const Clock& clock_;
  std::mutex mutex_;
  std::map<int, ProfileListener> listeners_;
  int nextId_ = 1;
};

}  // namespace kestrova::app
