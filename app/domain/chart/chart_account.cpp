/*
 * Decides which actions an account allows and brings typed account numbers into one stored form.
 * The actions rest on whether an account is custom or built in, narrowed by the usage facts the
 * caller has looked up. Nothing here reads the database, so those facts must be current when
 * passed in.
 */
#include "app/domain/chart/chart_account.h"

#include <optional>

#include "app/domain/chart/chart_account_error.h"
#include "base/utf16.h"

namespace kestrova::app {

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool isCustomAccount(const ChartAccount& account) {
  return account.syncId.rfind(kInventoryAccountPrefix, 0) != 0 && !account.templateKey &&
         !account.postingRole && !account.moneyAccountId;
}

bool isBuiltInAccount(const ChartAccount& account) {
  return !isCustomAccount(account);
}

ChartAccountActions chartAccountActions(const ChartAccount& account,
                                        const ChartAccountUsage& usage) {
  const bool inventory = account.syncId.rfind(kInventoryAccountPrefix, 0) == 0;
  const bool archivedMoneyLedger = account.moneyAccountId && usage.moneyAccountArchived;
  const bool templateGroup = account.templateKey && account.isGroup;
  ChartAccountActions actions;
  // A ledger made from a template can still be renamed and renumbered, but a template group
  // cannot.
  actions.edit = !inventory && !archivedMoneyLedger && !templateGroup;
  actions.move = isCustomAccount(account);
  // Depends on the group flag alone, so a built-in group accepts children even though it cannot be
  // moved.
  actions.addChild = account.isGroup;
  actions.remove = actions.move && !usage.hasChildren && !usage.hasJournalLines;
  return actions;
}

std::optional<std::string> normalizeAccountNumber(std::string_view text) {
  const std::optional<std::u16string> units = utf8ToUtf16(text);
  if (!units)
    throw ChartAccountError(ChartAccountErrorCode::NumberInvalid);
  std::string result;
  for (char16_t unit : *units) {
    if (unit >= 0x0660 && unit <= 0x0669)
      unit = static_cast<char16_t>(u'0' + (unit - 0x0660));
    else if (unit >= 0x06F0 && unit <= 0x06F9)
      unit = static_cast<char16_t>(u'0' + (unit - 0x06F0));
    // Checked before trimming, so a no-break space fails even at the ends of the text.
    if (unit > 0x7F)
      throw ChartAccountError(ChartAccountErrorCode::NumberInvalid);
    result.push_back(static_cast<char>(unit));
  }
  const size_t first = result.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return std::nullopt;
  result = result.substr(first, result.find_last_not_of(" \t\r\n") - first + 1);
  // ^\d+(?:[.-]\d+)*$ within 32 characters.
  bool valid = result.size() <= 32;
  // Tracks whether the last character was a digit, so a separator needs one before it and the text
  // must end in one: "10.2-3" passes, while ".1", "1..2" and "12-" fail.
  bool previousDigit = false;
  for (char c : result) {
    if (c >= '0' && c <= '9') {
      previousDigit = true;
    } else if ((c == '.' || c == '-') && previousDigit) {
      previousDigit = false;
    } else {
      valid = false;
    }
  }
  if (!valid || !previousDigit)
    throw ChartAccountError(ChartAccountErrorCode::NumberInvalid);
  return result;
}

}  // namespace kestrova::app
