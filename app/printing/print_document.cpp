#include "app/printing/print_document.h"

#include <cmath>
#include <regex>

#include "app/domain/money/currency.h"
#include "app/domain/money/money_numeric.h"
#include "app/printing/print_format.h"
#include "app/printing/printing_error.h"
#include "base/json_members.h"

namespace kestrova::app {
namespace {

[[noreturn]] void refuseDocument() {
  throw PrintingError("printing.invalid_document");
}

std::string readText(const Json& object, std::string_view name, bool required = false) {
  const Json* value = presentMember(object, name);
  if (!value) {
    if (required)
      refuseDocument();
    return {};
  }
  if (!value->is_string())
    refuseDocument();
  return value->get<std::string>();
}

std::optional<std::string> readOptionalText(const Json& object, std::string_view name) {
  if (!presentMember(object, name))
    return std::nullopt;
  return readText(object, name);
}

int64_t readMinor(const Json& value) {
  if (value.is_number_integer()) {
    const int64_t minor = value.get<int64_t>();
    if (minor > kMaxSafeInteger || minor < -kMaxSafeInteger)
      refuseDocument();
    return minor;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || std::trunc(number) != number ||
        std::fabs(number) > static_cast<double>(kMaxSafeInteger)) {
      refuseDocument();
    }
    return static_cast<int64_t>(number);
  }
  refuseDocument();
}

int64_t readMinorMember(const Json& object, std::string_view name) {
  const Json* value = presentMember(object, name);
  if (!value)
    refuseDocument();
  return readMinor(*value);
}

std::optional<int64_t> readOptionalMinor(const Json& object, std::string_view name) {
  const Json* value = presentMember(object, name);
  if (!value)
    return std::nullopt;
  return readMinor(*value);
}

PrintItem readItem(const Json& value) {
  if (!value.is_object())
    refuseDocument();
  PrintItem item;
  item.name = readText(value, "name");
  item.unit = readText(value, "unit");
  const Json* quantity = presentMember(value, "quantity");
  if (!quantity || !quantity->is_number() || !std::isfinite(quantity->get<double>())) {
    refuseDocument();
  }
  item.quantity = quantity->get<double>();
  item.unitPriceMinor = readMinorMember(value, "unitPriceMinor");
  item.discountMinor = readOptionalMinor(value, "discountMinor").value_or(0);
  item.netMinor = readMinorMember(value, "netMinor");
  return item;
}

std::optional<PrintRate> readOptionalRate(const Json& object, std::string_view name) {
  const Json* value = presentMember(object, name);
  if (!value)
    return std::nullopt;
  if (!value->is_object())
    refuseDocument();
  PrintRate rate{readText(*value, "from", true), readText(*value, "to", true),
                 readText(*value, "value", true)};
  static const std::regex code("[A-Z]{3}");
  static const std::regex decimal(R"([0-9]+(\.[0-9]+)?(e[+-]?[0-9]+)?)");
  if (!std::regex_match(rate.from, code) || !std::regex_match(rate.to, code) ||
      rate.value.size() > 40 || !std::regex_match(rate.value, decimal))
    refuseDocument();
  return rate;
}

Json rateToJson(const PrintRate& rate) {
  return {{"from", rate.from}, {"to", rate.to}, {"value", rate.value}};
}

PrintTender readTender(const Json& value) {
  if (!value.is_object())
    refuseDocument();
  PrintTender tender{readText(value, "accountName"), readText(value, "kind", true),
                     readText(value, "currency"), readMinorMember(value, "minor"),
                     readOptionalRate(value, "rate")};
  if (tender.kind != "received" && tender.kind != "change" && tender.kind != "refund") {
    refuseDocument();
  }
  return tender;
}

// Price times quantity at the currency's precision, half away from zero, in storage units (the
// quantity enters through its shortest decimal text, so 0.1 is one tenth exactly).
int64_t lineGross(const PrintItem& item, int precision) {
  try {
    return multiplyMinorUnitsByQuantity(item.unitPriceMinor, item.quantity, precision);
  } catch (const std::exception&) {
    refuseDocument();
  }
}

void checkDraftArithmetic(const PosPrintDocument& document) {
  const CurrencyInfo* currency = findCurrency(document.currency);
  if (!currency)
    refuseDocument();
  int64_t sum = 0;
  for (const PrintItem& item : document.items) {
    if (lineGross(item, currency->accountingPrecision) - item.discountMinor != item.netMinor) {
      refuseDocument();
    }
    sum += item.netMinor;
  }
  if (sum != document.totalMinor)
    refuseDocument();
}

}  // namespace

PosPrintDocument readPosPrintDocument(const Json& value) {
  if (!value.is_object())
    refuseDocument();
  const Json* schema = presentMember(value, "schemaVersion");
  if (schema && !(schema->is_number_integer() && schema->get<int64_t>() == 1))
    refuseDocument();
  PosPrintDocument document;
  document.kind = readText(value, "kind", true);
  if (document.kind != "sale" && document.kind != "refund" && document.kind != "draft" &&
      document.kind != "test") {
    refuseDocument();
  }
  document.receiptId = readText(value, "receiptId");
  document.registerSyncId = readText(value, "registerSyncId");
  document.reference = readText(value, "reference");
  document.originalReference = readOptionalText(value, "originalReference");
  document.completedAt = readText(value, "completedAt");
  if (presentMember(value, "locale"))
    document.locale = readText(value, "locale");
  if (presentMember(value, "timeZone"))
    document.timeZone = readText(value, "timeZone");
  document.currency = readText(value, "currency");
  document.registerName = readText(value, "registerName");
  document.header = readText(value, "header");
  document.footer = readText(value, "footer");
  document.customerName = readText(value, "customerName");
  document.note = readText(value, "note");
  if (const Json* items = presentMember(value, "items")) {
    if (!items->is_array() || items->size() > kMaxPrintItems)
      refuseDocument();
    for (const Json& item : *items)
      document.items.push_back(readItem(item));
  }
  document.totalMinor = readOptionalMinor(value, "totalMinor").value_or(0);
  document.paymentDifferenceMinor = readOptionalMinor(value, "paymentDifferenceMinor");
  document.saleRate = readOptionalRate(value, "saleRate");
  document.remainingMinor = readOptionalMinor(value, "remainingMinor");
  if (const Json* tenders = presentMember(value, "tenders")) {
    if (!tenders->is_array())
      refuseDocument();
    for (const Json& tender : *tenders)
      document.tenders.push_back(readTender(tender));
  }
  document.businessLogoDataUri = readOptionalText(value, "businessLogoDataUri");
  if (document.kind == "draft")
    checkDraftArithmetic(document);
  return document;
}

Json posPrintDocumentToJson(const PosPrintDocument& document) {
  Json items = Json::array();
  for (const PrintItem& item : document.items) {
    items.push_back({{"name", item.name},
                     {"unit", item.unit},
                     {"quantity", item.quantity},
                     {"unitPriceMinor", item.unitPriceMinor},
                     {"discountMinor", item.discountMinor},
                     {"netMinor", item.netMinor}});
  }
  Json tenders = Json::array();
  for (const PrintTender& tender : document.tenders) {
    tenders.push_back({{"accountName", tender.accountName},
                       {"kind", tender.kind},
                       {"currency", tender.currency},
                       {"minor", tender.minor}});
    if (tender.rate)
      tenders.back()["rate"] = rateToJson(*tender.rate);
  }
  Json value = {{"schemaVersion", 1},
                {"kind", document.kind},
                {"receiptId", document.receiptId},
                {"registerSyncId", document.registerSyncId},
                {"reference", document.reference},
                {"originalReference",
                 document.originalReference ? Json(*document.originalReference) : Json(nullptr)},
                {"completedAt", document.completedAt},
                {"locale", document.locale},
                {"timeZone", document.timeZone},
                {"currency", document.currency},
                {"registerName", document.registerName},
                {"header", document.header},
                {"footer", document.footer},
                {"customerName", document.customerName},
                {"note", document.note},
                {"items", std::move(items)},
                {"totalMinor", document.totalMinor},
                {"tenders", std::move(tenders)}};
  if (document.paymentDifferenceMinor) {
    value["paymentDifferenceMinor"] = *document.paymentDifferenceMinor;
  }
  if (document.saleRate)
    value["saleRate"] = rateToJson(*document.saleRate);
  if (document.remainingMinor)
    value["remainingMinor"] = *document.remainingMinor;
  if (document.businessLogoDataUri)
    value["businessLogoDataUri"] = *document.businessLogoDataUri;
  return value;
}

}  // namespace kestrova::app
