#include "app/domain/pos/pos_cart_summary.h"

#include <set>

#include "app/domain/money/money.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_errors.h"

namespace kestrova::app {
namespace {

bool isSafeTenderAmount(const Json& value) {
  return value.is_number_integer() && value.get<int64_t>() >= 0 &&
         value.get<int64_t>() <= 9007199254740991;
}

std::string accountKindOf(const Json& openingCash, const std::string& account) {
  for (const Json& line : openingCash)
    if (line.value("money_account_sync_id", "") == account)
      return line.value("account_kind", "");
  throw PosOperationError("checkout_invalid_terms");
}

}  // namespace

Json posCartSummary(TransactionContext& tx, const Json& content) {
  const Json checked = validatePosCartContent(content);
  const std::string currency = checked["currency"];
  Json lines = Json::array();
  for (const Json& line : checked["lines"]) {
    const auto product =
        tx.getFirstAsync("SELECT name FROM products WHERE sync_id = ?", {line["productSyncId"]});
    const int64_t amount = posCartLineAmount(line, currency);
    lines.push_back({{"lineId", line["lineId"]},
                     {"productSyncId", line["productSyncId"]},
                     {"name", product && (*product)["name"].is_string() ? (*product)["name"] : ""},
                     {"amountMinor", amount},
                     {"netMinor", amount - line["discountMinor"].get<int64_t>()}});
  }
  return {{"subtotalMinor", posCartSubtotal(checked)},
          {"discountMinor", posCartDiscount(checked)},
          {"totalMinor", posCartTotal(checked)},
          {"lines", lines}};
}

Json quotePosTenders(const Json& content, const Json& tenders, const Json& openingCash) {
  const int64_t total = posCartTotal(validatePosCartContent(content));
  if (!tenders.is_array())
    throw PosOperationError("checkout_invalid_terms");
  std::set<std::string> seen;
  std::vector<int64_t> amounts;
  std::optional<size_t> lastCash;
  Json quoted = Json::array();
  for (const Json& tender : tenders) {
    if (!tender.is_object() || !tender.contains("moneyAccountSyncId") ||
        !tender["moneyAccountSyncId"].is_string() ||
        !isSafeTenderAmount(tender.value("tenderedMinor", Json())))
      throw PosOperationError("checkout_invalid_terms");
    const std::string account = tender["moneyAccountSyncId"];
    if (!seen.insert(account).second)
      throw PosOperationError("checkout_invalid_terms");
    if (accountKindOf(openingCash, account) == "cash")
      lastCash = quoted.size();
    amounts.push_back(tender["tenderedMinor"].get<int64_t>());
    quoted.push_back(
        {{"moneyAccountSyncId", account}, {"tenderedMinor", amounts.back()}, {"changeMinor", 0}});
  }
  const int64_t tendered = sumMinorUnits(amounts);
  const int64_t change = tendered > total ? tendered - total : 0;
  // The change is handed back in cash: it must leave something of the cash tender applied.
  bool ready = total > 0 && tendered >= total;
  if (change > 0) {
    if (lastCash && quoted[*lastCash]["tenderedMinor"].get<int64_t>() > change)
      quoted[*lastCash]["changeMinor"] = change;
    else
      ready = false;
  }
  for (const Json& tender : quoted)
    if (tender["tenderedMinor"].get<int64_t>() <= tender["changeMinor"].get<int64_t>())
      ready = false;
  return {{"totalMinor", total},
          {"tenderedMinor", tendered},
          {"remainingMinor", tendered < total ? total - tendered : 0},
          {"changeMinor", change},
          {"ready", ready},
          {"tenders", quoted}};
}

}  // namespace kestrova::app
