#include "app/domain/pos/pos_return_document.h"

#include "base/json_members.h"

namespace kestrova::app {
namespace {

std::string returnText(const Json& object, std::string_view name) {
  const Json& value = memberOrNull(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

int64_t returnUnits(const Json& object, std::string_view name) {
  const Json& value = memberOrNull(object, name);
  return value.is_number_integer() ? value.get<int64_t>() : 0;
}

}  // namespace

Json posReturnPrintDocument(const Json& receipt, const std::string& receiptSyncId,
                            const std::string& locale, const std::string& timeZone) {
  const Json& plan = memberOrNull(receipt, "plan");
  const Json& note = memberOrNull(receipt, "creditNote");
  const Json& noteItems = memberOrNull(note, "items");
  const Json& lines = memberOrNull(plan, "lines");
  Json items = Json::array();
  for (size_t index = 0; lines.is_array() && index < lines.size(); ++index) {
    const Json& line = lines[index];
    const Json& item =
        noteItems.is_array() && index < noteItems.size() ? noteItems[index] : Json::object();
    const int64_t gross = returnUnits(line, "grossMinor");
    const int64_t net = returnUnits(line, "netMinor");
    items.push_back({{"name", returnText(item, "product_name_snapshot")},
                     {"unit", returnText(item, "selling_unit_name_snapshot")},
                     {"quantity", memberOrNull(line, "quantity")},
                     {"unitPriceMinor", returnUnits(item, "unit_price_minor")},
                     {"discountMinor", gross > net ? gross - net : 0},
                     {"netMinor", net}});
  }
  Json tenders = Json::array();
  for (const Json& refund : memberOrNull(plan, "refunds")) {
    tenders.push_back({{"accountName", returnText(refund, "accountName")},
                       {"kind", "refund"},
                       {"currency", returnText(refund, "currency")},
                       {"minor", returnUnits(refund, "refundMinor")}});
  }
  const Json& registerSnapshot = memberOrNull(receipt, "register");
  const Json& customer = memberOrNull(receipt, "customer");
  return {{"schemaVersion", 1},
          {"kind", "refund"},
          {"receiptId", receiptSyncId},
          {"registerSyncId", returnText(registerSnapshot, "register_sync_id")},
          {"reference", returnText(receipt, "reference")},
          {"originalReference", returnText(receipt, "originalReference")},
          {"completedAt", returnText(receipt, "completedAt")},
          {"locale", locale},
          {"timeZone", timeZone},
          {"currency", returnText(note, "currency")},
          {"registerName", returnText(registerSnapshot, "name")},
          {"header", returnText(registerSnapshot, "receipt_header")},
          {"footer", returnText(registerSnapshot, "receipt_footer")},
          {"customerName", customer.is_object() ? returnText(customer, "name") : std::string()},
          {"note", ""},
          {"items", std::move(items)},
          {"totalMinor", returnUnits(plan, "totalMinor")},
          {"tenders", std::move(tenders)}};
}

}  // namespace kestrova::app
