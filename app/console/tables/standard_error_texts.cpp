#include <optional>
#include <string>
#include <string_view>

#include "app/console/tables/tables.h"
#include "app/domain/catalog/catalog_error.h"
#include "app/domain/chart/chart_account_error.h"
#include "app/domain/documents/document_cutoff.h"
#include "app/domain/documents/document_errors.h"
#include "app/domain/documents/document_messages.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/inventory/inventory_texts.h"
#include "app/domain/ledger/fiscal_transfers.h"
#include "app/domain/ledger/ledger_errors.h"
#include "app/domain/ledger/period_end_texts.h"
#include "app/domain/money/money_error.h"
#include "app/domain/openings/opening_trial_balance.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/reports/report_error.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/access/business_context_store.h"
#include "app/platform/access/business_permissions.h"
#include "app/platform/settings/app_settings.h"
#include "app/platform/workspaces/account_profile.h"
#include "app/printing/printing_error.h"

namespace kestrova::app {
namespace {

template <typename... Errors>
bool isOneOf(const AppError& error) {
  return ((dynamic_cast<const Errors*>(&error) != nullptr) || ...);
}

std::optional<std::string> found(std::optional<std::string_view> text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

std::optional<std::string> inventoryText(const AppError& error, std::string_view locale) {
  if (!isOneOf<InventoryAccountingError, InsufficientValuedStockError>(error))
    return std::nullopt;
  return found(inventoryErrorText(error.code(), locale));
}

std::optional<std::string> documentText(const AppError& error, std::string_view locale) {
  if (!isOneOf<DocumentError, DocumentAccountingError>(error))
    return std::nullopt;
  return found(documentMessage(error.code(), locale));
}

std::optional<std::string> paymentErrorText(const AppError& error, std::string_view locale) {
  if (!isOneOf<PaymentError>(error) || findPaymentText(error.code()) == nullptr)
    return std::nullopt;
  return paymentText(error.code(), locale);
}

// A point-of-sale code reads the same whichever module raised it.
std::optional<std::string> posText(const AppError& error, std::string_view locale) {
  const std::string_view code = error.code();
  if (!code.starts_with("pos.") || findPosErrorText(code.substr(4)) == nullptr)
    return std::nullopt;
  return posErrorMessage(code, locale);
}

std::optional<std::string> printingText(const AppError& error, std::string_view locale) {
  if (!isOneOf<PrintingError>(error) || printingErrorText(error.code()).empty())
    return std::nullopt;
  return std::string(locale == "ar" ? printingErrorArabicText(error.code())
                                    : printingErrorText(error.code()));
}

// Opening balances raise their catalogue key as their code; the opening trial balance and fiscal
// transfers raise the short code under their own prefix.
std::optional<std::string> periodEndErrorText(const AppError& error, std::string_view locale) {
  std::string key = error.code();
  if (isOneOf<OpeningTrialBalanceError>(error))
    key = std::string(kOpeningTrialTextPrefix) + key;
  else if (isOneOf<FiscalTransferError>(error))
    key = std::string(kFiscalTransferTextPrefix) + key;
  if (findPeriodEndText(key) == nullptr)
    return std::nullopt;
  return periodEndText(key, locale);
}

}  // namespace

void addStandardErrorTexts(OperationRegistry& registry) {
  registry.addErrorTexts(periodEndErrorText);
  registry.addErrorTexts(catalogueOf<CatalogError>(catalogErrorTexts));
  registry.addErrorTexts(catalogueOf<MoneyError>(moneyErrorTexts));
  registry.addErrorTexts(catalogueOf<CurrencySettingsError>(currencySettingsErrorTexts));
  registry.addErrorTexts(catalogueOf<ExchangeRateError>(exchangeRateErrorTexts));
  registry.addErrorTexts(catalogueOf<ChartAccountError>(chartAccountErrorTexts));
  registry.addErrorTexts(catalogueOf<JournalError>(journalErrorTexts));
  registry.addErrorTexts(catalogueOf<ClosedAccountingPeriodError>(journalErrorTexts));
  registry.addErrorTexts(catalogueOf<PostingError>(postingErrorTexts));
  registry.addErrorTexts(catalogueOf<ReportError>(reportErrorTexts));
  registry.addErrorTexts(catalogueOf<AppSettingsError>(appSettingsErrorTexts));
  registry.addErrorTexts(catalogueOf<AccountRegistryError>(workspaceErrorTexts));
  registry.addErrorTexts(catalogueOf<PermissionDeniedError>(permissionErrorTexts));
  registry.addErrorTexts(catalogueOf<BusinessPermissionError>(businessAccessErrorTexts));
  registry.addErrorTexts(catalogueOf<BusinessContextError>(businessAccessErrorTexts));
  registry.addErrorTexts(catalogueOf<CutoffError>(cutoffErrorTexts));
  registry.addErrorTexts(inventoryText);
  registry.addErrorTexts(documentText);
  registry.addErrorTexts(paymentErrorText);
  registry.addErrorTexts(posText);
  registry.addErrorTexts(printingText);
}

}  // namespace kestrova::app
