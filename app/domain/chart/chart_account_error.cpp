#include "app/domain/chart/chart_account_error.h"

#include <array>

namespace kestrova::app {
namespace {

struct ErrorText {
  std::string_view code;
  std::string_view text;
};

// Indexed by ChartAccountErrorCode.
constexpr std::array<ErrorText, 10> kErrors{{
    {"cycle", "An account cannot be moved beneath itself or one of its children."},
    {"failed", "Could not save the account. Please try again."},
    {"inUse", "This account has children or journal history and cannot be deleted."},
    {"invalidParent", "Choose a group in the same account category."},
    {"nameRequired", "Enter an account name."},
    {"notFound", "Account not found."},
    {"numberInvalid", "Use up to 32 digits, optionally separated by dots or hyphens."},
    {"numberTaken", "This account number is already in use."},
    {"permission", "You do not have permission to manage this account."},
    {"protected",
     "This action is unavailable for this account. Built-in structure, Treasury-linked accounts "
     "and financial history are protected."},
}};

}  // namespace

ChartAccountError::ChartAccountError(ChartAccountErrorCode code)
    : AppError("Chart account: " + std::string(kErrors[static_cast<size_t>(code)].code),
               "home.modules.accounting.chartOfAccounts.errors." +
                   std::string(kErrors[static_cast<size_t>(code)].code),
               std::string(kErrors[static_cast<size_t>(code)].text)),
      code_(code) {}

std::string_view ChartAccountError::codeName() const {
  return kErrors[static_cast<size_t>(code_)].code;
}

std::string ChartAccountError::messageKey() const {
  return AppError::code();
}

std::string_view ChartAccountError::userText() const {
  return kErrors[static_cast<size_t>(code_)].text;
}

}  // namespace kestrova::app
