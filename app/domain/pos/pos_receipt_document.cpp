#include "app/domain/pos/pos_receipt_document.h"

#include "app/domain/pos/pos_cart_content.h"
#include "base/json_members.h"

namespace kestrova::app {
namespace {

std::string text(const Json& object, std::string_view name) {
  const Json& value = memberOrNull(object, name);
  return value.is_string() ? value.get<std::string>() : std::string();
}

int64_t units(const Json& object, std::string_view name) {
  const Json& value = memberOrNull(object, name);
  return value.is_number_integer() ? value.get<int64_t>() : 0;
}

// The stored rate a quote names, in the row's own direction: currency → base, or base → currency
// when the row was stored the other way round. Null without a quote.
Json quotedRate(const Json& quote, const std::string& currency, const std::string& base) {
  if (!quote.is_object() || !memberOrNull(quote, "value").is_string())
    return nullptr;
  const bool inverse = memberOrNull(quote, "inverse") == true;
  return {{"from", inverse ? base : currency},
          {"to", inverse ? currency : base},
          {"value", text(quote, "value")}};
}

}  // namespace

Json posSalePrintDocument(const Json& receipt, const std::string& receiptSyncId,
                          const std::string& locale, const std::string& timeZone) {
  const Json& content = memberOrNull(receipt, "content");
  const std::string currency = text(content, "currency");
  const Json& invoiceItems = memberOrNull(memberOrNull(receipt, "invoice"), "items");
  const Json& lines = memberOrNull(content, "lines");
  Json items = Json::array();
  for (size_t index = 0; lines.is_array() && index < lines.size(); ++index) {
    const Json& line = lines[index];
    const Json& item = invoiceItems.is_array() && index < invoiceItems.size() ? invoiceItems[index]
                                                                              : Json::object();
    const int64_t discount = units(line, "discountMinor");
    items.push_back({{"name", text(item, "product_name_snapshot")},
                     {"unit", text(item, "selling_unit_name_snapshot")},
                     {"quantity", memberOrNull(line, "quantity")},
                     {"unitPriceMinor", units(line, "unitPriceMinor")},
                     {"discountMinor", discount},
                     {"netMinor", posCartLineAmount(line, currency) - discount}});
  }
  const Json& terms = memberOrNull(receipt, "terms");
  const std::string base = text(terms, "baseCurrency");
  // A foreign sale's rate, which also converted any tender in the business currency.
  const Json saleRate = quotedRate(memberOrNull(terms, "saleBaseQuote"), currency, base);
  Json tenders = Json::array();
  for (const Json& tender : memberOrNull(terms, "tenders")) {
    const std::string tenderCurrency = text(tender, "currency");
    tenders.push_back({{"accountName", text(tender, "accountName")},
                       {"kind", "received"},
                       {"currency", tenderCurrency},
                       {"minor", units(tender, "tenderedMinor")}});
    if (tenderCurrency != currency) {
      const Json own = quotedRate(memberOrNull(tender, "exchangeRateQuote"), tenderCurrency, base);
      const Json& rate = own.is_null() ? saleRate : own;
      if (!rate.is_null())
        tenders.back()["rate"] = rate;
    }
    if (units(tender, "changeMinor") > 0) {
      tenders.push_back({{"accountName", text(tender, "accountName")},
                         {"kind", "change"},
                         {"currency", text(tender, "currency")},
                         {"minor", units(tender, "changeMinor")}});
    }
  }
  const Json& registerSnapshot = memberOrNull(receipt, "register");
  const Json& customer = memberOrNull(receipt, "customer");
  Json document = {{"schemaVersion", 1},
                   {"kind", "sale"},
                   {"receiptId", receiptSyncId},
                   {"registerSyncId", text(registerSnapshot, "register_sync_id")},
                   {"reference", text(receipt, "reference")},
                   {"originalReference", nullptr},
                   {"completedAt", text(receipt, "completedAt")},
                   {"locale", locale},
                   {"timeZone", timeZone},
                   {"currency", currency},
                   {"registerName", text(registerSnapshot, "name")},
                   {"header", text(registerSnapshot, "receipt_header")},
                   {"footer", text(registerSnapshot, "receipt_footer")},
                   {"customerName", customer.is_object() ? text(customer, "name") : std::string()},
                   {"note", text(content, "note")},
                   {"items", std::move(items)},
                   {"totalMinor", posCartTotal(content)},
                   {"tenders", std::move(tenders)}};
  // A difference the cashier accepted is printed with the tenders.
  const int64_t difference =
      units(memberOrNull(memberOrNull(receipt, "terms"), "acceptance"), "difference");
  if (difference != 0)
    document["paymentDifferenceMinor"] = difference;
  if (!saleRate.is_null())
    document["saleRate"] = saleRate;
  return document;
}

}  // namespace kestrova::app
