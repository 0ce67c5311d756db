// currency-conversions.*: conversions between two money accounts (list, get, create) with their
// journal, through the payments module's rules.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/payments/currency_conversions.h"
#include "app/domain/payments/payment_texts.h"

namespace kestrova::app {
namespace {

constexpr const char* kKey = "currency-conversions";

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "treasury";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(reference("fromMoneyAccountId", "money-accounts")),
      required(reference("toMoneyAccountId", "money-accounts")),
      // Each amount at its own side's currency: the fee is taken from the source account.
      required(moneyMinor(field("sourceAmountMinor", FieldKind::Integer), "sourceCurrency")),
      readOnly(field("sourceCurrency", FieldKind::Currency)),
      required(
          moneyMinor(field("destinationAmountMinor", FieldKind::Integer), "destinationCurrency")),
      readOnly(field("destinationCurrency", FieldKind::Currency)),
      moneyMinor(field("feeAmountMinor", FieldKind::Integer), "sourceCurrency"),
      rate(field("sourceRate", FieldKind::Text)),
      rate(field("destinationRate", FieldKind::Text)),
      required(instant(field("convertedAt", FieldKind::Text))),
      field("notes", FieldKind::Text),
  };
  resource.listColumns = {"convertedAt", "sourceAmountMinor", "sourceCurrency",
                          "destinationAmountMinor", "destinationCurrency"};
  resource.filters = {"page"};
  return resource;
}

// Gives list, get and create the same shape. The domain's "Units" members appear under
// "AmountMinor" names, matching the argument names create reads. The two rates are not part of the
// answer, while the base-currency amounts are.
Json conversionJson(const CurrencyConversion& c) {
  return {{"id", c.id},
          {"syncId", c.syncId},
          {"fromMoneyAccountId", c.fromMoneyAccountId},
          {"toMoneyAccountId", c.toMoneyAccountId},
          {"sourceAmountMinor", c.sourceUnits},
          {"sourceCurrency", c.sourceCurrency},
          {"sourceBaseCarryingAmountMinor", c.sourceBaseCarryingUnits},
          {"destinationAmountMinor", c.destinationUnits},
          {"destinationCurrency", c.destinationCurrency},
          {"destinationBaseAmountMinor", c.destinationBaseUnits},
          {"feeAmountMinor", c.feeUnits},
          {"feeBaseAmountMinor", c.feeBaseUnits},
          {"fxGainLossBaseAmountMinor", c.fxGainLossBaseUnits},
          {"baseCurrency", c.baseCurrency},
          {"convertedAt", c.convertedAt},
          {"notes", optionalJson(c.notes)}};
}

CurrencyConversionInput readConversion(const Arguments& args) {
  CurrencyConversionInput input;
  input.fromMoneyAccountId = args.integer("fromMoneyAccountId");
  input.toMoneyAccountId = args.integer("toMoneyAccountId");
  input.sourceUnits = args.integer("sourceAmountMinor");
  input.destinationUnits = args.integer("destinationAmountMinor");
  input.feeUnits = args.optionalInteger("feeAmountMinor").value_or(0);
  input.sourceRate = args.optionalText("sourceRate");
  input.destinationRate = args.optionalText("destinationRate");
  input.convertedAt = args.text("convertedAt");
  input.notes = args.optionalText("notes");
  return input;
}

}  // namespace

ModuleTable currencyConversionsTable() {
  ModuleTable table;
  table.resource = definition();
  table.operations = {
      operation<int64_t>(
          "currency-conversions.list", manifestPermission(kKey, "list"), OperationKind::Read,
          {field("page", FieldKind::Integer)},
          [](const Arguments& args) { return args.optionalInteger("page").value_or(0); },
          [](const OperationCall& call, const int64_t& page) {
            Json rows = Json::array();
            for (const CurrencyConversion& c : listCurrencyConversions(call.transaction, page))
              rows.push_back(conversionJson(c));
            return rows;
          }),
      operation<int64_t>(
          "currency-conversions.get", manifestPermission(kKey, "view"), OperationKind::Read,
          {required(reference("id", kKey))},
          [](const Arguments& args) { return args.integer("id"); },
          [](const OperationCall& call, const int64_t& id) {
            const std::optional<CurrencyConversion> c =
                findCurrencyConversion(call.transaction, id);
            if (!c)
              throw PaymentError("conversions.notFound");
            return conversionJson(*c);
          }),
      operation<CurrencyConversionInput>(
          "currency-conversions.create", manifestPermission(kKey, "submit"), OperationKind::Write,
          // Every field but the read-only id.
          std::vector<ArgumentDefinition>(table.resource.fields.begin() + 1,
                                          table.resource.fields.end()),
          readConversion,
          [](const OperationCall& call, const CurrencyConversionInput& input) {
            return conversionJson(createCurrencyConversion(call.transaction, input, call.services));
          }),
  };
  return table;
}

}  // namespace kestrova::app
