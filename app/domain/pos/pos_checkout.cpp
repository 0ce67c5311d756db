#include "app/domain/pos/pos_checkout.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/catalog/pos_prices.h"
#include "app/domain/documents/document_settlement.h"
#include "app/domain/inventory/inventory_errors.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/money.h"
#include "app/domain/payments/cash_documents.h"
#include "app/domain/payments/pos_payment_projections.h"
#include "app/domain/pos/pos_bindings.h"
#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_carts.h"
#include "app/domain/pos/pos_checkout_rates.h"
#include "app/domain/pos/pos_errors.h"
#include "app/domain/pos/pos_rows.h"
#include "app/domain/pos/pos_sale_aggregate.h"
#include "app/domain/pos/pos_sessions.h"
#include "app/domain/pos/pos_settlement.h"
#include "base/canonical_json.h"
#include "base/js_number.h"
#include "base/random.h"
#include "base/sha256.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr int kPricingVersion = 2;

[[noreturn]] void refuse(const char* code) {
  throw PosOperationError(code);
}

void requireFinite(const Json& value) {
  if (value.is_number_float() && !std::isfinite(value.get<double>()))
    refuse("checkout_invalid_content");
  if (value.is_structured()) {
    for (const Json& member : value)
      requireFinite(member);
  }
}

int64_t stepOf(const std::string& currency) {
  int64_t step = 1;
  for (int digit = postingPrecision(currency); digit < kMoneyStorageDecimals; ++digit)
    step *= 10;
  return step;
}

bool isSafeCount(const Json& value) {
  return value.is_number_integer() && value.get<int64_t>() >= 0 &&
         value.get<int64_t>() <= 9007199254740991;
}

std::string today(const DomainServices& services) {
  return nowIso(services).substr(0, 10);
}

// The tenders the cashier entered, checked against the session's counted accounts, with the
// rates of the day: tender → base from its own quote (the sale quote for a tender in the sale
// currency), tender → sale currency derived from the two.
Json tendersOf(TransactionContext& tx, const Json& terms, const Json& session,
               const std::string& saleCurrency, const std::string& base,
               const PosCheckoutRate& saleRate, const std::string& day) {
  const auto given = terms.find("tenders");
  if (given == terms.end() || !given->is_array() || given->empty() ||
      given->size() > kMaxPosTenders)
    refuse("checkout_invalid_terms");
  std::set<std::string> accounts;
  Json tenders = Json::array();
  for (const Json& tender : *given) {
    if (!tender.is_object() || !tender.contains("moneyAccountSyncId") ||
        !tender["moneyAccountSyncId"].is_string() ||
        !isSafeCount(tender.value("tenderedMinor", Json())) ||
        !isSafeCount(tender.value("changeMinor", Json(0))))
      refuse("checkout_invalid_terms");
    const std::string account = tender["moneyAccountSyncId"];
    if (!accounts.insert(account).second)
      refuse("checkout_invalid_terms");
    const Json* opened = nullptr;
    for (const Json& line : session["openingCash"]) {
      if (line.value("money_account_sync_id", "") == account)
        opened = &line;
    }
    if (opened == nullptr)
      refuse("checkout_cash_account_changed");
    const std::string tenderCurrency = opened->value("currency", "");
    const int64_t tendered = tender["tenderedMinor"];
    const int64_t change = tender.value("changeMinor", int64_t{0});
    const std::string kind = opened->value("account_kind", "");
    if ((change > 0 && kind != "cash") || change >= tendered ||
        tendered % stepOf(tenderCurrency) != 0 || change % stepOf(tenderCurrency) != 0)
      refuse("checkout_invalid_terms");
    const PosCheckoutRate rate = tenderCurrency == saleCurrency
                                     ? saleRate
                                     : resolvePosCheckoutRate(tx, tenderCurrency, base, day);
    const Ratio saleRatio =
        saleRate.quote.is_null() ? Ratio{1, 1} : posCheckoutQuoteRate(saleRate.quote);
    const Ratio tenderRatio = rate.quote.is_null() ? Ratio{1, 1} : posCheckoutQuoteRate(rate.quote);
    Json entry = {{"moneyAccountSyncId", account},
                  {"accountKind", kind},
                  {"accountName", opened->value("money_account_name", "")},
                  {"currency", tenderCurrency},
                  {"tenderedMinor", tendered},
                  {"changeMinor", change},
                  {"appliedMinor", tendered - change},
                  {"exchangeRate", tenderCurrency == saleCurrency
                                       ? 1.0
                                       : nearestDouble(divideRatios(tenderRatio, saleRatio))},
                  {"baseExchangeRate", rate.rate}};
    if (!rate.quote.is_null())
      entry["exchangeRateQuote"] = rate.quote;
    tenders.push_back(std::move(entry));
  }
  return tenders;
}

// The rates the client computed its tenders with, where it sent them, must be the day's.
void requireClientRates(const Json& given, const Json& terms) {
  const auto differs = [](const Json& sent, const Json& computed, const char* member) {
    return sent.is_object() && sent.contains(member) &&
           canonicalCheckoutJson(sent[member]) !=
               canonicalCheckoutJson(computed.value(member, Json()));
  };
  for (const char* member : {"baseExchangeRate", "saleBaseQuote", "baseCurrency", "rateDate"}) {
    if (differs(given, terms, member))
      refuse("checkout_exchange_rate_changed");
  }
  const Json& tenders = given["tenders"];
  for (size_t index = 0; index < tenders.size(); ++index) {
    for (const char* member : {"exchangeRate", "baseExchangeRate", "exchangeRateQuote"}) {
      if (differs(tenders[index], terms["tenders"][index], member))
        refuse("checkout_exchange_rate_changed");
    }
  }
}

// Every quote of the intent still the row of its day (checkout_exchange_rate_changed).
void requireSameRates(TransactionContext& tx, const Json& intent) {
  const Json& terms = intent["terms"];
  const std::string base = terms["baseCurrency"];
  const std::string day = terms["rateDate"];
  const std::string saleCurrency = intent["content"]["currency"];
  if (saleCurrency != base)
    resolvePosCheckoutRate(tx, saleCurrency, base, day, &terms["saleBaseQuote"]);
  for (const Json& tender : terms["tenders"]) {
    const std::string currency = tender["currency"];
    if (currency != base)
      resolvePosCheckoutRate(tx, currency, base, day, &tender["exchangeRateQuote"]);
  }
}

// Every tender account still an active payment account of the register, of its currency and kind.
void requireTenderAccounts(TransactionContext& tx, int64_t registerId, const Json& tenders) {
  for (const Json& tender : tenders) {
    const auto row = tx.getFirstAsync(
        "SELECT account.kind, link.currency FROM pos_register_cash_accounts AS link JOIN "
        "money_accounts AS account ON account.id = link.money_account_id WHERE link.register_id "
        "= ? AND account.sync_id = ? AND account.archived_at IS NULL",
        {registerId, tender["moneyAccountSyncId"]});
    if (!row || rows::text(*row, "kind") != tender["accountKind"] ||
        rows::text(*row, "currency") != tender["currency"])
      refuse("checkout_cash_account_changed");
  }
}

std::optional<Json> intentRow(TransactionContext& tx, const std::string& key) {
  return tx.getFirstAsync(
      "SELECT intent.checkout_key, intent.cart_id, intent.cart_revision, intent.intent_json, "
      "intent.content_digest, intent.status, intent.failure_code, cart.fenced, "
      "cart.installation_id, done.result_json FROM pos_checkout_intents AS intent JOIN pos_carts "
      "AS cart ON cart.cart_id = intent.cart_id LEFT JOIN pos_checkout_completions AS done ON "
      "done.checkout_key = intent.checkout_key WHERE intent.checkout_key = ?",
      {key});
}

Json recordOf(const Json& row) {
  const bool completed = rows::optionalText(row, "result_json").has_value();
  const bool fenced = rows::flag(row, "fenced");
  const std::string status = completed ? "completed" : rows::text(row, "status");
  std::string action = "resume_same_key";
  if (completed)
    action = "show_result";
  else if (fenced)
    action = "restored_read_only";
  else if (status == "failed")
    action = "revise_draft";
  else if (status == "uncertain")
    action = "lookup_same_key";
  return {{"checkoutKey", rows::text(row, "checkout_key")},
          {"intent", posJsonColumn(row, "intent_json")},
          {"digest", rows::text(row, "content_digest")},
          {"status", status},
          {"fenced", fenced},
          {"failureCode", rows::nullable(rows::optionalText(row, "failure_code"))},
          {"result", posJsonColumn(row, "result_json")},
          {"action", action}};
}

// The lines priced again for the day with the session's price list: each must keep its price
// and unit.
void requireCurrentPrices(TransactionContext& tx, int64_t registerId, const Json& content,
                          const std::string& day) {
  std::vector<PosCartLine> lines;
  std::vector<std::pair<int64_t, std::string>> units;
  for (const Json& line : content["lines"]) {
    const auto product =
        tx.getFirstAsync("SELECT id FROM products WHERE sync_id = ? AND archived_at IS NULL",
                         {line["productSyncId"]});
    if (!product)
      refuse("checkout_price_or_unit_changed");
    lines.push_back({rows::integer(*product, "id")});
  }
  PosPriceOptions options;
  options.priceListId = posCartPriceListId(tx, registerId, content);
  options.currency = content["currency"];
  options.day = day;
  const std::vector<PricedPosCartLine> priced = pricePosCartLines(tx, registerId, lines, options);
  for (size_t index = 0; index < priced.size(); ++index) {
    const Json& line = content["lines"][index];
    const auto unit =
        tx.getFirstAsync("SELECT sync_id FROM units WHERE id = ?", {priced[index].unitId});
    if (priced[index].unitPriceMinor != line["unitPriceMinor"].get<int64_t>() || !unit ||
        rows::text(*unit, "sync_id") != line["unitSyncId"])
      refuse("checkout_price_or_unit_changed");
  }
}

Json buildIntent(TransactionContext& tx, const PosContext& context, const Json& session,
                 const PosCheckoutRequest& request, const Json& content,
                 const DomainServices& services) {
  const auto business =
      tx.getFirstAsync("SELECT business_id FROM business_context_state WHERE id = 1");
  const auto binding = tx.getFirstAsync("SELECT sync_id FROM pos_register_bindings WHERE id = ?",
                                        {session["bindingId"]});
  const std::string base = getCurrencySettings(tx).baseCurrency;
  const std::string saleCurrency = content["currency"];
  const std::string day = today(services);
  const PosCheckoutRate saleRate = resolvePosCheckoutRate(tx, saleCurrency, base, day);
  Json terms = {
      {"totalMinor", posCartTotal(content)},
      {"baseCurrency", base},
      {"rateDate", day},
      {"baseExchangeRate", saleRate.rate},
      {"tenders", tendersOf(tx, request.terms, session, saleCurrency, base, saleRate, day)}};
  if (!saleRate.quote.is_null())
    terms["saleBaseQuote"] = saleRate.quote;
  if (request.terms.contains("acceptance") && !request.terms["acceptance"].is_null())
    terms["acceptance"] = request.terms["acceptance"];
  requireClientRates(request.terms, terms);
  return {{"pricingVersion", kPricingVersion},
          {"schemaVersion", 1},
          {"monetaryScale", 4},
          {"businessId", business ? (*business)["business_id"] : Json()},
          {"policyVersion", rows::nullable(context.policyVersion)},
          {"cartId", request.cartId},
          {"cartRevision", request.cartRevision},
          {"installationId", context.installId},
          {"cashierUserId", rows::nullable(context.userId)},
          {"registerSyncId", session["registerSnapshot"]["register_sync_id"]},
          {"sessionSyncId", session["syncId"]},
          {"bindingSyncId", binding ? rows::text(*binding, "sync_id") : ""},
          {"content", content},
          {"terms", terms}};
}

// An existing attempt for the cart revision or the key: returned when it is the same request.
Json existingAttempt(const Json& row, const PosContext& context, const Json& intent) {
  const Json stored = posJsonColumn(row, "intent_json");
  if (rows::flag(row, "fenced") || rows::text(row, "installation_id") != context.installId)
    refuse("checkout_fenced");
  if (stored["businessId"] != intent["businessId"])
    refuse("checkout_workspace_changed");
  if (stored["cashierUserId"] != intent["cashierUserId"])
    refuse("checkout_cashier_changed");
  // Compared as canonical text: a number read back from storage may differ in its JSON type.
  for (const char* member : {"cartId", "cartRevision", "sessionSyncId", "content"}) {
    if (canonicalCheckoutJson(stored[member]) != canonicalCheckoutJson(intent[member]))
      refuse("checkout_content_changed");
  }
  Json storedTerms = stored["terms"];
  Json givenTerms = intent["terms"];
  storedTerms.erase("rateDate");
  givenTerms.erase("rateDate");
  if (canonicalCheckoutJson(storedTerms) != canonicalCheckoutJson(givenTerms))
    refuse("checkout_content_changed");
  return recordOf(row);
}

Json invoiceInput(TransactionContext& tx, const Json& intent, const Json& session,
                  const std::string& reference, std::optional<int64_t> customerId) {
  const Json& content = intent["content"];
  const std::string currency = content["currency"];
  Json items = Json::array();
  for (const Json& line : content["lines"]) {
    const auto product = tx.getFirstAsync("SELECT id, name FROM products WHERE sync_id = ?",
                                          {line["productSyncId"]});
    const auto unit =
        tx.getFirstAsync("SELECT id FROM units WHERE sync_id = ?", {line["unitSyncId"]});
    if (!product || !unit)
      refuse("checkout_price_or_unit_changed");
    items.push_back(
        {{"productId", rows::integer(*product, "id")},
         {"name", rows::text(*product, "name")},
         {"quantity", formatJsNumber(line["quantity"].get<double>())},
         {"unitPrice", moneyToDecimalString(moneyFromUnits(line["unitPriceMinor"], currency))},
         {"sellingUnitId", rows::integer(*unit, "id")}});
  }
  Json input = {
      {"number", reference},
      {"currency", currency},
      {"baseCurrency", intent["terms"]["baseCurrency"]},
      {"exchangeRate", formatJsNumber(intent["terms"]["baseExchangeRate"].get<double>())},
      {"paymentType", customerId ? "credit" : "cash"},
      {"issuedAt", intent["terms"]["rateDate"]},
      {"locationId", session["locationId"]},
      {"discountAmount", moneyToDecimalString(moneyFromUnits(posCartDiscount(content), currency))},
      {"notes", content.value("note", "")},
      {"items", items}};
  if (customerId)
    input["partyId"] = *customerId;
  return input;
}

std::optional<int64_t> activeCustomer(TransactionContext& tx, const Json& content) {
  if (!content.contains("customerSyncId") || content["customerSyncId"].is_null())
    return std::nullopt;
  const auto row = tx.getFirstAsync(
      "SELECT id FROM parties WHERE sync_id = ? AND is_customer = 1 AND archived_at IS NULL",
      {content["customerSyncId"]});
  if (!row)
    refuse("checkout_customer_required");
  return rows::integer(*row, "id");
}

// The payment plan of each tender (pos_payment_projections.h): the applied amount on the
// tender's account from the customer (or none), at the tender's base rate and quote, settling
// what the settlement plan gives it of the invoice.
Json paymentPlans(TransactionContext& tx, const Json& intent, std::optional<int64_t> customerId,
                  const std::string& paidAt) {
  const Json& terms = intent["terms"];
  const std::vector<TenderSettlementRow> rows = planPosSettlement(intent);
  const bool accepted = terms.contains("acceptance") && !terms["acceptance"].is_null();
  Json plans = Json::array();
  for (size_t index = 0; index < rows.size(); ++index) {
    const Json& tender = terms["tenders"][index];
    const std::string currency = tender["currency"];
    const auto account = tx.getFirstAsync("SELECT id FROM money_accounts WHERE sync_id = ?",
                                          {tender["moneyAccountSyncId"]});
    if (!account)
      refuse("checkout_cash_account_changed");
    Json quote;
    if (tender.contains("exchangeRateQuote"))
      quote = {{"value", tender["exchangeRateQuote"]["value"]},
               {"inverse", tender["exchangeRateQuote"]["inverse"]}};
    plans.push_back(
        {{"moneyAccountId", rows::integer(*account, "id")},
         {"partyId", customerId ? Json(*customerId) : Json()},
         {"amount", moneyToDecimalString(moneyFromUnits(tender["appliedMinor"], currency))},
         {"currency", currency},
         {"baseCurrency", terms["baseCurrency"]},
         {"exchangeRate", formatJsNumber(tender["baseExchangeRate"].get<double>())},
         {"exchangeQuote", quote},
         {"method", tender["accountKind"]},
         {"paidAt", paidAt},
         {"documentUnits", rows[index].allocatedUnits},
         {"roundingTargetUnits", rows[index].roundingUnits},
         {"adjustment", accepted ? Json("accepted_difference") : Json()},
         {"retainedMinor", tender["appliedMinor"]}});
  }
  return plans;
}

// Settles the sale's cash invoice when the documents module asks: the payments of the stored
// plan, one per tender, then the last tender's rounding.
class PosSaleSettlement final : public DocumentSettlement {
 public:
  PosSaleSettlement(int64_t saleId, size_t tenders, const DomainServices& services)
      : saleId_(saleId), tenders_(tenders), services_(services) {}

  void settle(TransactionContext& tx, const CashSettlementRequest& request) override {
    projectPayments(tx, request.documentId);
  }
  bool isSettled(TransactionContext& tx, std::string_view kind, int64_t id) override {
    const std::optional<CashSettlement> settlement = readCashSettlement(tx, std::string(kind), id);
    return settlement && settlement->complete;
  }
  void release(TransactionContext& tx, std::string_view kind, int64_t id) override {
    releaseCashDocumentPayments(tx, std::string(kind), id, services_);
  }

  void projectPayments(TransactionContext& tx, int64_t invoiceId) {
    tx.runAsync("UPDATE pos_sales SET invoice_id = ? WHERE id = ?", {invoiceId, saleId_});
    for (size_t index = 0; index < tenders_; ++index)
      payments_.push_back(createPosPaymentProjection(tx, saleId_, index, services_));
    finalizePosSettlementRounding(tx, saleId_);
  }
  const std::vector<int64_t>& payments() const { return payments_; }

 private:
  int64_t saleId_;
  size_t tenders_;
  const DomainServices& services_;
  std::vector<int64_t> payments_;
};

// The register's price lists as they priced the sale (the register may have been edited since
// the session opened).
Json registerPricing(TransactionContext& tx, int64_t registerId) {
  const auto reg = tx.getFirstAsync(
      "SELECT reg.sync_id, list.sync_id AS price_list_sync_id FROM pos_registers AS reg LEFT "
      "JOIN price_lists AS list ON list.id = reg.price_list_id WHERE reg.id = ?",
      {registerId});
  Json additional = Json::array();
  for (const Json& list : tx.getAllAsync(
           "SELECT list.sync_id FROM pos_register_additional_price_lists AS link JOIN price_lists "
           "AS list ON list.id = link.price_list_id WHERE link.register_id = ? ORDER BY "
           "link.rowid",
           {registerId}))
    additional.push_back(list["sync_id"]);
  return {{"register_sync_id", reg ? (*reg)["sync_id"] : Json()},
          {"price_list_sync_id", reg ? (*reg)["price_list_sync_id"] : Json()},
          {"additional_price_list_sync_ids", additional}};
}

Json requireIntentForExecution(TransactionContext& tx, const PosContext& context,
                               const std::string& key) {
  const auto row = intentRow(tx, key);
  if (!row)
    refuse("checkout_intent_not_found");
  const Json intent = posJsonColumn(*row, "intent_json");
  if (!intent.is_object() || checkoutContentDigest(intent) != rows::text(*row, "content_digest") ||
      canonicalCheckoutJson(intent) != rows::text(*row, "intent_json"))
    refuse("checkout_digest_mismatch");
  const auto business =
      tx.getFirstAsync("SELECT business_id FROM business_context_state WHERE id = 1");
  if (intent["businessId"] != (business ? (*business)["business_id"] : Json()))
    refuse("checkout_workspace_changed");
  if (intent["installationId"] != context.installId ||
      (!intent["cashierUserId"].is_null() &&
       intent["cashierUserId"] != rows::nullable(context.userId)))
    refuse("checkout_cashier_changed");
  return *row;
}

}  // namespace

std::string canonicalCheckoutJson(const Json& value) {
  requireFinite(value);
  return canonicalJson(value);
}

std::string checkoutContentDigest(const Json& value) {
  return sha256Hex(canonicalCheckoutJson(value));
}

Json preparePosCheckoutInTransaction(TransactionContext& tx, const PosContext& context,
                                     const PosCheckoutRequest& request,
                                     const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-receipts", "sell");
  return tx.withSavepoint([&](TransactionContext& sp) {
    if (!request.terms.is_object())
      refuse("checkout_invalid_terms");
    const Json content = validatePosCartContent(request.content);
    const auto cart = sp.getFirstAsync(
        "SELECT cart_id, installation_id, revision, content_json, fenced FROM pos_carts WHERE "
        "cart_id = ?",
        {request.cartId});
    if (!cart)
      refuse("checkout_cart_not_found");
    const Json session = requirePosSellingSession(sp, context);
    const Json intent = buildIntent(sp, context, session, request, content, services);
    const Json& tenders = intent["terms"]["tenders"];
    if (request.terms.contains("totalMinor") &&
        request.terms["totalMinor"] != intent["terms"]["totalMinor"])
      refuse("checkout_invalid_terms");
    std::optional<Json> existing;
    if (request.checkoutKey) {
      existing = intentRow(sp, *request.checkoutKey);
      if (!existing)
        refuse("checkout_intent_not_found");
    } else {
      const auto byRevision = sp.getFirstAsync(
          "SELECT checkout_key FROM pos_checkout_intents WHERE cart_id = ? AND cart_revision = ?",
          {request.cartId, request.cartRevision});
      if (byRevision)
        existing = intentRow(sp, rows::text(*byRevision, "checkout_key"));
    }
    if (existing)
      return existingAttempt(*existing, context, intent);

    if (rows::flag(*cart, "fenced") || rows::text(*cart, "installation_id") != context.installId)
      refuse("checkout_fenced");
    if (rows::integer(*cart, "revision") != request.cartRevision ||
        rows::text(*cart, "content_json") != canonicalCheckoutJson(content))
      refuse("checkout_revision_conflict");
    if (content["currency"] != session["registerSnapshot"]["default_currency"])
      refuse("checkout_revision_required");
    // A sale currency disabled since the session opened takes no new sale.
    const std::vector<std::string> enabled = getCurrencySettings(sp).enabledCurrencies;
    if (std::find(enabled.begin(), enabled.end(), content["currency"].get<std::string>()) ==
        enabled.end())
      refuse("invalid_default_currency");
    const int64_t registerId = session["registerId"];
    requireTenderAccounts(sp, registerId, tenders);
    requireCurrentPrices(sp, registerId, content, today(services));
    validatePosSettlement(intent);
    const std::string key = randomUuidV4();
    sp.runAsync(
        "INSERT INTO pos_checkout_intents (checkout_key, cart_id, cart_revision, intent_json, "
        "content_digest, status, created_at) VALUES (?, ?, ?, ?, ?, 'prepared', ?)",
        {key, request.cartId, request.cartRevision, canonicalCheckoutJson(intent),
         checkoutContentDigest(intent), nowIso(services)});
    return recordOf(*intentRow(sp, key));
  });
}

Json reviewPosCheckoutInTransaction(TransactionContext& tx, const PosContext& context,
                                    const PosCheckoutRequest& request,
                                    const DomainServices& services) {
  requirePermission(services, "pos-receipts", "sell");
  if (!request.terms.is_object())
    refuse("checkout_invalid_terms");
  const Json content = validatePosCartContent(request.content);
  const auto cart =
      tx.getFirstAsync("SELECT cart_id FROM pos_carts WHERE cart_id = ?", {request.cartId});
  if (!cart)
    refuse("checkout_cart_not_found");
  const Json session = requirePosSellingSession(tx, context);
  PosCheckoutRequest unaccepted = request;
  unaccepted.terms.erase("acceptance");
  const Json intent = buildIntent(tx, context, session, unaccepted, content, services);
  requireTenderAccounts(tx, session["registerId"], intent["terms"]["tenders"]);
  const SettlementReview review = reviewPosSettlement(intent);
  return {
      {"difference", review.difference}, {"snapshot", review.snapshot}, {"terms", intent["terms"]}};
}

Json lookupPosCheckoutInTransaction(TransactionContext& tx, const std::string& checkoutKey) {
  const auto row = intentRow(tx, checkoutKey);
  if (!row)
    refuse("checkout_intent_not_found");
  return recordOf(*row);
}

Json executePosSaleInTransaction(TransactionContext& tx, const PosContext& context,
                                 const std::string& checkoutKey, const DomainServices& services,
                                 const PosSaleEnvironment& environment) {
  const Json row = requireIntentForExecution(tx, context, checkoutKey);
  if (const auto result = rows::optionalText(row, "result_json"))
    return Json::parse(*result);  // the recorded result, as stored (canonical member order)
  if (rows::flag(row, "fenced"))
    refuse("checkout_fenced");
  if (rows::text(row, "status") == "uncertain")
    refuse("checkout_outcome_unresolved");
  if (rows::text(row, "status") == "failed")
    refuse("checkout_revision_required");
  requirePosAudit(services);
  requirePermission(services, "pos-receipts", "sell");
  if (environment.numbering == nullptr)
    refuse("numbering_setup_required");
  const Json intent = posJsonColumn(row, "intent_json");
  validatePosSettlement(intent);
  const Json session = requirePosSellingSession(tx, context);
  if (session["syncId"] != intent["sessionSyncId"])
    refuse("checkout_session_unavailable");
  const PosBindingState binding = readPosBindingState(tx, session["registerId"], context.installId);
  if (binding.bindingSyncId != intent["bindingSyncId"].get<std::string>())
    refuse("checkout_binding_unavailable");
  const std::optional<int64_t> customerId = activeCustomer(tx, intent["content"]);
  const auto location = tx.getFirstAsync(
      "SELECT code FROM locations WHERE id = ? AND archived_at IS NULL", {session["locationId"]});
  if (!location)
    refuse("checkout_location_unavailable");
  requireSameRates(tx, intent);
  requireCurrentPrices(tx, session["registerId"], intent["content"], intent["terms"]["rateDate"]);
  const PosNumberingOwner owner{context.installId, *binding.bindingSyncId,
                                intent["registerSyncId"]};
  // A standalone workspace numbers its own receipts: keep its local series stocked.
  if (!context.businessWorkspace)
    prepareLocalPosNumberingReserve(*environment.numbering, owner.installationId,
                                    owner.registerSyncId, rows::text(*location, "code"), false);
  // The invoice's stock issue refuses a sale the location cannot cover; at the till that is the
  // register's own shortage, shown with the point of sale's text. The savepoint is rolled back
  // before the refusal leaves it.
  try {
    return tx.withSavepoint([&](TransactionContext& sp) {
      const std::string saleSyncId = randomUuidV4();
      const PosNumbering numbering = allocatePosNumber(sp, environment.numbering, "sale", owner);
      const std::string reference = claimPosNumber(sp, "sale", saleSyncId, numbering, owner);
      const Json invoiceDraft = invoiceInput(sp, intent, session, reference, customerId);
      const std::string now = nowIso(services);
      // The sale and its projection plan first: the tenders' payments are written from it.
      const Json& tenders = intent["terms"]["tenders"];
      const int64_t saleId =
          sp.runAsync(
                "INSERT INTO pos_sales (sync_id, checkout_key, content_digest, session_id, "
                "completed_at, projection_plan) VALUES (?, ?, ?, ?, ?, ?)",
                {saleSyncId, checkoutKey, rows::text(row, "content_digest"), session["id"], now,
                 canonicalJson(Json{{"invoice", invoiceDraft},
                                    {"payments", paymentPlans(sp, intent, customerId, now)}})})
              .lastInsertRowId;
      PosSaleSettlement settlement(saleId, tenders.size(), services);
      const Json invoice =
          createSubmittedDocument(sp, DocumentKind::Invoice, invoiceDraft, services,
                                  {environment.documents.stock, &settlement});
      const int64_t invoiceId = invoice["id"];
      // A credit sale's invoice is not settled by the documents module: its payments follow it.
      if (customerId)
        settlement.projectPayments(sp, invoiceId);
      const std::vector<int64_t>& payments = settlement.payments();
      if (payments.size() != tenders.size())
        throw PosRuntimeError("invalid_sale_aggregate");
      const auto customer =
          customerId
              ? sp.getFirstAsync("SELECT sync_id, name FROM parties WHERE id = ?", {*customerId})
              : std::nullopt;
      const Json snapshot = {
          {"content", intent["content"]},
          {"customer", customer ? Json{{"sync_id", rows::text(*customer, "sync_id")},
                                       {"name", rows::text(*customer, "name")}}
                                : Json()},
          {"invoice", invoice},
          {"terms", intent["terms"]},
          {"register", registerPricing(sp, session["registerId"])},
          {"reference", reference},
          {"completedAt", now}};
      const std::string receiptSyncId = randomUuidV4();
      Json aggregate = {
          {"schema_version", 1},
          {"sale_sync_id", saleSyncId},
          {"checkout_key", checkoutKey},
          {"content_digest", rows::text(row, "content_digest")},
          {"numbering", {{"series", numbering.series}, {"sequence", numbering.sequence}}},
          {"installation_id", context.installId},
          {"cashier_user_id", rows::nullable(context.userId)},
          {"register_sync_id", intent["registerSyncId"]},
          {"binding_sync_id", intent["bindingSyncId"]},
          {"session_sync_id", intent["sessionSyncId"]},
          {"completed_at", now},
          {"intent", intent},
          {"intent_json", rows::text(row, "intent_json")},
          {"invoice_id", invoiceId},
          {"payment_ids", payments},
          {"register", registerPricing(sp, session["registerId"])},
          {"receipt", {{"sync_id", receiptSyncId}, {"snapshot", snapshot}}}};
      aggregate.update(readPosSaleRecords(sp, invoiceId, payments));
      if (environment.alterAggregate)
        environment.alterAggregate(aggregate);
      validatePosSaleAggregate(aggregate);
      const int64_t receiptId =
          sp.runAsync("INSERT INTO pos_receipts (sync_id, sale_id, snapshot) VALUES (?, ?, ?)",
                      {receiptSyncId, saleId, canonicalJson(snapshot)})
              .lastInsertRowId;
      const Json result = {{"saleId", saleId},
                           {"receiptId", receiptId},
                           {"completedAt", now},
                           {"reference", reference}};
      sp.runAsync("UPDATE pos_sales SET source_payload = ? WHERE id = ?",
                  {canonicalJson(aggregate), saleId});
      sp.runAsync(
          "INSERT INTO pos_checkout_completions (checkout_key, sale_id, receipt_id, completed_at, "
          "result_json) VALUES (?, ?, ?, ?, ?)",
          {checkoutKey, saleId, receiptId, now, canonicalJson(result)});
      recordPosMutation(sp, services, "pos-receipts", "sell", saleSyncId,
                        {{"reference", reference}});
      if (services.sync != nullptr)
        services.sync->enqueueUpsert(sp, "pos_sale", saleSyncId);
      reconcilePosSession(sp, session["id"]);
      if (environment.afterCommit)
        sp.afterCommit([hook = environment.afterCommit, result] { hook(result); });
      return Json::parse(canonicalJson(result));
    });
  } catch (const InsufficientValuedStockError&) {
    refuse("checkout_stock_shortage");
  }
}

Json recordPosCheckoutFailureInTransaction(TransactionContext& tx, const PosContext& context,
                                           const std::string& checkoutKey,
                                           const std::string& status,
                                           const std::string& failureCode) {
  if (failureCode.empty())
    refuse("checkout_failure_code_required");
  if (status != "uncertain" && status != "failed")
    refuse("checkout_invalid_content");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json row = requireIntentForExecution(sp, context, checkoutKey);
    if (rows::optionalText(row, "result_json"))
      return recordOf(row);
    if (rows::text(row, "status") == "uncertain" && status == "failed")
      refuse("checkout_outcome_unresolved");
    sp.runAsync(
        "UPDATE pos_checkout_intents SET status = ?, failure_code = ? WHERE checkout_key = ?",
        {status, failureCode, checkoutKey});
    return recordOf(*intentRow(sp, checkoutKey));
  });
}

Json resolvePosCheckoutAfterRecovery(TransactionContext& tx, const PosContext& context,
                                     const std::string& checkoutKey) {
  assertRecoveredTransactionContext(tx);
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json row = requireIntentForExecution(sp, context, checkoutKey);
    const Json intent = posJsonColumn(row, "intent_json");
    std::string outcome = "completed";
    if (!rows::optionalText(row, "result_json")) {
      const auto registerRow = sp.getFirstAsync("SELECT id FROM pos_registers WHERE sync_id = ?",
                                                {intent["registerSyncId"]});
      const PosBindingState binding =
          registerRow
              ? readPosBindingState(sp, rows::integer(*registerRow, "id"), context.installId)
              : PosBindingState{};
      if (!binding.authorises(context.installId) ||
          binding.bindingSyncId != intent["bindingSyncId"].get<std::string>())
        refuse("checkout_outcome_unresolved");
      outcome = "noncommitted";
    }
    sp.runAsync(
        "INSERT INTO pos_checkout_recovery_events (checkout_key, previous_status, failure_code, "
        "outcome, account_id, database_name, resolved_at) VALUES (?, ?, ?, ?, ?, ?, "
        "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
        {checkoutKey, rows::text(row, "status"),
         rows::nullable(rows::optionalText(row, "failure_code")), outcome, sp.identity().accountId,
         sp.identity().databaseName});
    sp.runAsync(
        "UPDATE pos_checkout_intents SET status = 'prepared', failure_code = NULL WHERE "
        "checkout_key = ?",
        {checkoutKey});
    return Json{{"outcome", outcome}, {"record", recordOf(*intentRow(sp, checkoutKey))}};
  });
}

Json cancelPosCheckoutInTransaction(TransactionContext& tx, const PosContext& context,
                                    const std::string& checkoutKey,
                                    const DomainServices& services) {
  requirePosAudit(services);
  requirePermission(services, "pos-receipts", "sell");
  return tx.withSavepoint([&](TransactionContext& sp) {
    const Json row = requireIntentForExecution(sp, context, checkoutKey);
    if (rows::optionalText(row, "result_json"))
      refuse("checkout_intent_locked");
    if (rows::text(row, "status") == "uncertain")
      refuse("checkout_outcome_unresolved");
    const auto cart =
        sp.getFirstAsync("SELECT revision, content_json, fenced FROM pos_carts WHERE cart_id = ?",
                         {rows::text(row, "cart_id")});
    const int64_t revision = rows::integer(row, "cart_revision");
    if (rows::text(row, "status") == "failed" && cart &&
        rows::integer(*cart, "revision") != revision)
      return recordOf(row);
    if (!cart || rows::flag(*cart, "fenced") || rows::integer(*cart, "revision") != revision)
      refuse("checkout_revision_conflict");
    sp.runAsync(
        "INSERT INTO pos_checkout_recovery_events (checkout_key, previous_status, failure_code, "
        "outcome, account_id, database_name, resolved_at) VALUES (?, ?, 'pos.checkout_cancelled', "
        "'noncommitted', ?, ?, ?)",
        {checkoutKey, rows::text(row, "status"), sp.identity().accountId,
         sp.identity().databaseName, nowIso(services)});
    sp.runAsync(
        "UPDATE pos_checkout_intents SET status = 'failed', failure_code = "
        "'pos.checkout_cancelled' WHERE checkout_key = ?",
        {checkoutKey});
    const std::string now = nowIso(services);
    sp.runAsync("UPDATE pos_carts SET revision = ?, updated_at = ? WHERE cart_id = ?",
                {revision + 1, now, rows::text(row, "cart_id")});
    sp.runAsync(
        "INSERT INTO pos_cart_revisions (cart_id, revision, content_json, created_at) VALUES (?, "
        "?, ?, ?)",
        {rows::text(row, "cart_id"), revision + 1, rows::text(*cart, "content_json"), now});
    return recordOf(*intentRow(sp, checkoutKey));
  });
}

Json readPosReceipt(TransactionContext& tx, const PosContext& context,
                    const std::string& checkoutKey) {
  const auto row = tx.getFirstAsync(
      "SELECT done.result_json, receipt.snapshot, intent.intent_json FROM "
      "pos_checkout_completions AS done JOIN pos_checkout_intents AS intent ON "
      "intent.checkout_key = done.checkout_key JOIN pos_receipts AS receipt ON receipt.id = "
      "done.receipt_id WHERE done.checkout_key = ?",
      {checkoutKey});
  if (!row)
    refuse("checkout_outcome_unresolved");
  const Json intent = posJsonColumn(*row, "intent_json");
  if (intent["installationId"] != context.installId ||
      (!intent["cashierUserId"].is_null() &&
       intent["cashierUserId"] != rows::nullable(context.userId)))
    refuse("checkout_outcome_unresolved");
  Json receipt = posJsonColumn(*row, "snapshot");
  receipt.update(posJsonColumn(*row, "result_json"));
  receipt["checkoutKey"] = checkoutKey;
  receipt["currency"] = intent["content"]["currency"];
  return receipt;
}

}  // namespace kestrova::app
