#include "app/domain/pos/pos_settlement.h"

#include <cmath>
#include <regex>
#include <set>

#include "app/domain/money/currency.h"
#include "app/domain/money/money.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_checkout_rates.h"
#include "app/domain/pos/pos_errors.h"
#include "base/canonical_json.h"

namespace kestrova::app {
namespace {

constexpr int kSettlementPricingVersion = 2;
constexpr size_t kMaxSettlementTenders = 20;
constexpr size_t kMaxSettlementLines = 500;
constexpr int64_t kSafeUnits = 9007199254740991;

void checkTerms(bool holds) {
  if (!holds)
    throw PosOperationError("checkout_invalid_terms");
}

int64_t termUnits(const Json& object, const char* name) {
  checkTerms(object.is_object() && object.contains(name) && object[name].is_number_integer());
  const int64_t value = object[name].get<int64_t>();
  checkTerms(value >= 0 && value <= kSafeUnits);
  return value;
}

std::string termText(const Json& object, const char* name) {
  checkTerms(object.is_object() && object.contains(name) && object[name].is_string());
  return object[name].get<std::string>();
}

double termRate(const Json& object, const char* name) {
  checkTerms(object.is_object() && object.contains(name) && object[name].is_number());
  const double rate = object[name].get<double>();
  checkTerms(std::isfinite(rate) && rate > 0);
  return rate;
}

bool hasTermMember(const Json& object, const char* name) {
  return object.is_object() && object.contains(name) && !object[name].is_null();
}

bool sameTerms(const Json& left, const Json& right) {
  return canonicalJson(left) == canonicalJson(right);
}

SettlementAcceptance acceptanceOfTerms(const Json& terms) {
  const Json& given = terms["acceptance"];
  checkTerms(given.is_object() && given.contains("difference") &&
             given["difference"].is_number_integer() && given.contains("snapshot") &&
             given["snapshot"].is_string());
  return {given["difference"].get<int64_t>(), given["snapshot"].get<std::string>()};
}

void checkTenderRates(const Json& terms, const Json& tender, const std::string& saleCurrency,
                      bool foreign) {
  const std::string base = termText(terms, "baseCurrency");
  const std::string currency = termText(tender, "currency");
  const double baseRate = termRate(tender, "baseExchangeRate");
  const double saleRate = termRate(tender, "exchangeRate");
  if (currency == base) {
    checkTerms(baseRate == 1 && !hasTermMember(tender, "exchangeRateQuote"));
  } else {
    // Every tender outside the base currency carries the quote it was converted at.
    checkTerms(hasTermMember(tender, "exchangeRateQuote"));
    checkTerms(nearestDouble(posCheckoutQuoteRate(tender["exchangeRateQuote"])) == baseRate);
  }
  if (currency == saleCurrency) {
    checkTerms(saleRate == 1);
    if (foreign)
      checkTerms(sameTerms(tender["exchangeRateQuote"], terms["saleBaseQuote"]));
  } else {
    checkTerms(saleRate ==
               nearestDouble(divideRatios(posTenderBaseRate(tender), posSaleBaseRate(terms))));
  }
}

}  // namespace

Ratio posSaleBaseRate(const Json& terms) {
  return hasTermMember(terms, "saleBaseQuote") ? posCheckoutQuoteRate(terms["saleBaseQuote"])
                                               : Ratio{1, 1};
}

Ratio posTenderBaseRate(const Json& tender) {
  return hasTermMember(tender, "exchangeRateQuote")
             ? posCheckoutQuoteRate(tender["exchangeRateQuote"])
             : Ratio{1, 1};
}

int64_t posAppliedAmount(const Json& terms, const Json& tender, const std::string& saleCurrency) {
  const int64_t applied = termUnits(tender, "appliedMinor");
  const std::string currency = termText(tender, "currency");
  if (currency == saleCurrency)
    return applied;
  if (termText(terms, "baseCurrency") == saleCurrency)
    return convertUnits(applied, posTenderBaseRate(tender), saleCurrency);
  const SettlementTender input{applied, currency, posTenderBaseRate(tender), false};
  const SettlementTarget target{saleCurrency, termText(terms, "baseCurrency"),
                                posSaleBaseRate(terms), 0, 0};
  return manualTenderDocumentAmount(input, target);
}

SettlementTarget posSettlementTarget(const Json& intent) {
  const Json& terms = intent["terms"];
  const std::string currency = termText(intent["content"], "currency");
  const std::string base = termText(terms, "baseCurrency");
  const Ratio rate = posSaleBaseRate(terms);
  const int64_t total = termUnits(terms, "totalMinor");
  return {currency, base, rate, total, currency == base ? total : convertUnits(total, rate, base)};
}

std::vector<SettlementTender> posSettlementInputs(const Json& intent) {
  std::vector<SettlementTender> tenders;
  for (const Json& tender : intent["terms"]["tenders"])
    tenders.push_back({termUnits(tender, "appliedMinor"), termText(tender, "currency"),
                       posTenderBaseRate(tender), false});
  return tenders;
}

SettlementReviewKeys posSettlementReviewKeys(const Json& intent) {
  SettlementReviewKeys keys;
  keys.targetKey = "pos-cart:" + termText(intent, "cartId") + ":" +
                   std::to_string(intent["cartRevision"].get<int64_t>());
  keys.date = termText(intent["terms"], "rateDate");
  for (const Json& tender : intent["terms"]["tenders"])
    keys.tenders.push_back({termText(tender, "moneyAccountSyncId"), termText(tender, "accountKind"),
                            hasTermMember(tender, "exchangeRateQuote")
                                ? termText(tender["exchangeRateQuote"], "value")
                                : ""});
  return keys;
}

SettlementReview reviewPosSettlement(const Json& intent) {
  return reviewSettlement(posSettlementTarget(intent), posSettlementInputs(intent),
                          posSettlementReviewKeys(intent));
}

std::vector<TenderSettlementRow> planPosSettlement(const Json& intent) {
  const Json& terms = intent["terms"];
  if (hasTermMember(terms, "acceptance")) {
    try {
      return planAcceptedSettlement(posSettlementTarget(intent), posSettlementInputs(intent),
                                    posSettlementReviewKeys(intent), acceptanceOfTerms(terms))
          .rows;
    } catch (const PosOperationError&) {
      throw;
    } catch (const std::exception&) {
      throw PosOperationError("checkout_invalid_terms");
    }
  }
  const std::string saleCurrency = termText(intent["content"], "currency");
  std::vector<TenderSettlementRow> rows;
  for (const Json& tender : terms["tenders"]) {
    TenderSettlementRow row;
    row.documentValue = posAppliedAmount(terms, tender, saleCurrency);
    row.allocatedUnits = row.documentValue;
    row.appliedUnits = termUnits(tender, "appliedMinor");
    rows.push_back(row);
  }
  return rows;
}

void validatePosSettlement(const Json& intent) {
  try {
    checkTerms(intent.is_object() && intent.contains("terms") && intent.contains("content"));
    const Json& terms = intent["terms"];
    const Json& content = intent["content"];
    checkTerms(terms.is_object() && content.is_object());
    checkTerms(!intent.contains("pricingVersion") ||
               intent["pricingVersion"] == kSettlementPricingVersion);
    checkTerms(intent.value("schemaVersion", 0) == 1 && intent.value("monetaryScale", 0) == 4);
    checkTerms(intent.contains("installationId") && intent["installationId"].is_string() &&
               !intent["installationId"].get<std::string>().empty());
    const std::string base = termText(terms, "baseCurrency");
    checkTerms(normalizeMoneyCurrency(base) == base);
    static const std::regex day(R"(\d{4}-\d{2}-\d{2})");
    checkTerms(std::regex_match(termText(terms, "rateDate"), day));
    const std::string saleCurrency = termText(content, "currency");
    const bool foreign = saleCurrency != base;
    const double saleRate = termRate(terms, "baseExchangeRate");
    if (foreign) {
      checkTerms(intent.contains("pricingVersion") && hasTermMember(terms, "saleBaseQuote"));
      checkTerms(nearestDouble(posCheckoutQuoteRate(terms["saleBaseQuote"])) == saleRate);
    } else {
      checkTerms(saleRate == 1 && !hasTermMember(terms, "saleBaseQuote"));
    }
    const Json& lines = content["lines"];
    checkTerms(lines.is_array() && !lines.empty() && lines.size() <= kMaxSettlementLines);
    std::set<std::string> lineIds;
    for (const Json& line : lines) {
      checkTerms(lineIds.insert(termText(line, "lineId")).second);
      checkTerms(termUnits(line, "discountMinor") <= posCartLineAmount(line, saleCurrency));
    }
    const int64_t total = posCartTotal(content);
    checkTerms(total > 0 && termUnits(terms, "totalMinor") == total);
    const Json& tenders = terms["tenders"];
    checkTerms(tenders.is_array() && !tenders.empty() && tenders.size() <= kMaxSettlementTenders);
    std::set<std::string> accounts;
    const bool accepted = hasTermMember(terms, "acceptance");
    for (const Json& tender : tenders) {
      checkTerms(accounts.insert(termText(tender, "moneyAccountSyncId")).second);
      const std::string currency = termText(tender, "currency");
      const int64_t step = postingStep(currency);
      const int64_t tendered = termUnits(tender, "tenderedMinor");
      const int64_t change = termUnits(tender, "changeMinor");
      const int64_t applied = termUnits(tender, "appliedMinor");
      checkTerms(tendered % step == 0 && change % step == 0 && applied % step == 0);
      checkTerms(applied > 0 && tendered - change == applied);
      checkTerms(!accepted || change == 0);
      checkTenderRates(terms, tender, saleCurrency, foreign);
    }
    const std::vector<TenderSettlementRow> rows = planPosSettlement(intent);
    if (!accepted) {
      int64_t settled = 0;
      for (const TenderSettlementRow& row : rows) {
        checkTerms(row.allocatedUnits > 0);
        settled += row.allocatedUnits;
      }
      checkTerms(settled == total);
    }
  } catch (const PosOperationError&) {
    throw;
  } catch (const std::exception&) {
    // A malformed member (wrong JSON type, an amount out of range) refuses the terms too.
    throw PosOperationError("checkout_invalid_terms");
  }
}

}  // namespace kestrova::app
