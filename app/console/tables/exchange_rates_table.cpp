// exchange-rates.*: the stored exchange rates, read and saved through the exchange-rate store.
#include "app/console/tables/domain_call.h"
#include "app/console/tables/tables.h"
#include "app/domain/money/exchange_rate_store.h"
#include "app/domain/money/money_error.h"

namespace kestrova::app {
namespace {

// Builds the console table through which exchange rates are listed, fetched, created and updated.
// Each operation pairs a reader, which turns the console arguments into a typed value, with a
// handler that works on the call's transaction and returns JSON. Create and update run through the
// same reader and the same save, and differ in their permission and in whether an id must be
// given. Records leave through rateJson, and errors pass through translate to become console
// failures.
constexpr const char* kKey = "exchange-rates";

ResourceDefinition definition() {
  ResourceDefinition resource;
  resource.key = kKey;
  resource.module = "treasury";
  resource.fields = {
      internal(readOnly(field("id", FieldKind::Integer))),
      required(field("rateDate", FieldKind::Date)),
      required(field("fromCurrency", FieldKind::Currency)),
      required(field("toCurrency", FieldKind::Currency)),
      required(rate(field("rate", FieldKind::Number))),
      readOnly(instant(field("archivedAt", FieldKind::Text))),
      readOnly(instant(field("createdAt", FieldKind::Text))),
      readOnly(instant(field("updatedAt", FieldKind::Text))),
  };
  resource.listColumns = {"rateDate", "fromCurrency", "toCurrency", "rate"};
  resource.filters = {"search", "includeArchived"};
  return resource;
}

Json rateJson(const ExchangeRate& rate) {
  return {{"id", rate.id},
          {"syncId", rate.syncId},
          {"rateDate", rate.rateDate},
          {"fromCurrency", rate.fromCurrency},
          {"toCurrency", rate.toCurrency},
          {"rate", rate.rate},
          {"archivedAt", rate.archivedAt ? Json(*rate.archivedAt) : Json()},
          {"createdAt", rate.createdAt},
          {"updatedAt", rate.updatedAt}};
}

// Fills the gaps a caller may leave: with no arguments the query has search "", page 0 and
// includeArchived false. An absent search reaches the store exactly as an empty one does.
ExchangeRatePageQuery readPageQuery(const Arguments& args) {
  ExchangeRatePageQuery query;
  query.search = args.optionalText("search").value_or("");
  query.page = args.optionalInteger("page").value_or(0);
  query.includeArchived = args.boolean("includeArchived", false);
  return query;
}

ExchangeRateInput readInput(const Arguments& args) {
  ExchangeRateInput input;
  // Update declares id and create does not, so it is read as optional here; that lets one reader
  // serve both.
  input.id = args.optionalInteger("id");
  input.rateDate = args.text("rateDate");
  input.fromCurrency = args.text("fromCurrency");
  input.toCurrency = args.text("toCurrency");
  input.rate = args.number("rate");
  return input;
}

// Answers with the record the store hands back, so the caller sees its id and timestamps as well
// as the values it sent.
Json saveRate(const OperationCall& call, const ExchangeRateInput& input) {
  TransactionContext& sql = call.transaction;
  return rateJson(upsertExchangeRateInTransaction(sql, input, ExchangeRateServices{call.services}));
}

}  // namespace

ModuleTable exchangeRatesTable() {
  const ResourceDefinition resource = definition();
  const std::vector<ArgumentDefinition> fields = writableFields(resource);
  std::vector<ArgumentDefinition> withId = fields;
  withId.insert(withId.begin(), required(reference("id", kKey)));

  ModuleTable table;
  table.resource = resource;
  table.operations = {
      operation<ExchangeRatePageQuery>(
          "exchange-rates.list", manifestPermission(kKey, "list"), OperationKind::Read,
          {field("search", FieldKind::Text), field("page", FieldKind::Integer),
           field("includeArchived", FieldKind::Boolean)},
          readPageQuery,
          [](const OperationCall& call, const ExchangeRatePageQuery& query) {
            TransactionContext& sql = call.transaction;
            const ExchangeRatePage page = getExchangeRatesPage(query, sql);
            Json rows = Json::array();
            for (const ExchangeRate& rate : page.rows)
              rows.push_back(rateJson(rate));
            return Json{{"rows", rows}, {"hasMore", page.hasMore}};
          }),
      operation<int64_t>(
          "exchange-rates.get", manifestPermission(kKey, "view"), OperationKind::Read,
          {required(reference("id", kKey))},
          [](const Arguments& args) { return args.integer("id"); },
          [](const OperationCall& call, const int64_t& id) {
            TransactionContext& sql = call.transaction;
            const std::optional<ExchangeRate> rate = findExchangeRateById(id, sql);
            if (!rate)
              throw ExchangeRateError("Exchange rate not found");
            return rateJson(*rate);
          }),
      operation<ExchangeRateInput>("exchange-rates.create", manifestPermission(kKey, "create"),
                                   OperationKind::Write, fields, readInput, saveRate),
      operation<ExchangeRateInput>("exchange-rates.update", manifestPermission(kKey, "update"),
                                   OperationKind::Write, withId, readInput, saveRate),
  };
  return table;
}

}  // namespace kestrova::app
