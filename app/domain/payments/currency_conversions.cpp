#include "app/domain/payments/currency_conversions.h"

#include <functional>

#include "app/domain/ledger/posting_engine.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/currency_settings.h"
#include "app/domain/money/exchange_rate_store.h"
#include "app/domain/money/money.h"
#include "app/domain/payments/money_accounts.h"
#include "app/domain/payments/payment_journal.h"
#include "app/domain/payments/payment_texts.h"
#include "app/domain/payments/settlement_arithmetic.h"
#include "app/platform/database/sql_rows.h"

namespace kestrova::app {
namespace {

// Shared by both reads. conversionFromRow looks the values up by these column names, so a new
// field has to be added here and there together.
constexpr const char* kConversionColumns =
    "id, sync_id, from_money_account_id, to_money_account_id, source_amount_minor, "
    "source_currency, base_currency, source_base_carrying_amount_minor, destination_amount_minor, "
    "destination_currency, destination_base_amount_minor, fee_amount_minor, fee_currency, "
    "fee_base_amount_minor, fx_gain_loss_base_amount_minor, converted_at, notes, archived_at, "
    "docstatus";

CurrencyConversion conversionFromRow(const Json& row) {
  CurrencyConversion c;
  c.id = integerMember(row, "id");
  c.syncId = textMember(row, "sync_id");
  c.fromMoneyAccountId = integerMember(row, "from_money_account_id");
  c.toMoneyAccountId = integerMember(row, "to_money_account_id");
  c.sourceUnits = integerMember(row, "source_amount_minor");
  c.sourceCurrency = textMember(row, "source_currency");
  c.baseCurrency = textMember(row, "base_currency");
  c.sourceBaseCarryingUnits = integerMember(row, "source_base_carrying_amount_minor");
  c.destinationUnits = integerMember(row, "destination_amount_minor");
  c.destinationCurrency = textMember(row, "destination_currency");
  c.destinationBaseUnits = integerMember(row, "destination_base_amount_minor");
  c.feeUnits = integerMember(row, "fee_amount_minor");
  c.feeCurrency = optionalTextMember(row, "fee_currency");
  c.feeBaseUnits = integerMember(row, "fee_base_amount_minor");
  c.fxGainLossBaseUnits = integerMember(row, "fx_gain_loss_base_amount_minor");
  c.convertedAt = textMember(row, "converted_at");
  c.notes = optionalTextMember(row, "notes");
  c.archivedAt = optionalTextMember(row, "archived_at");
  c.docstatus = static_cast<int>(integerMember(row, "docstatus"));
  return c;
}

// Text that cannot be parsed and a rate of zero or below end in the same failure: the first
// through the swallowed exception, the second by falling out of the try block.
Ratio parsedRate(const std::string& text) {
  try {
    const Ratio rate = decimalRatio(text);
    if (ratioSign(rate) > 0)
      return rate;
  } catch (const std::exception&) {
  }
  throw PaymentError("paymentEntry.invalid");
}

// The rate of a money account's currency to base: 1 for the base itself, the given text, else the
// rate on file for the day (the money module's missing-rate refusal without one).
Ratio accountRate(TransactionContext& tx, const MoneyAccount& account, const std::string& base,
                  const std::optional<std::string>& given, const std::string& day) {
  if (account.currency == base)
    return Ratio{1, 1};
  if (given)
    return parsedRate(*given);
  return exchangeQuoteRate(requireRateQuoteOnFile(account.currency, base, day, tx), Ratio{});
}

// units at the account's average base per unit over its posted lines (the fallback rate when it
// holds no positive balance).
int64_t carryingBase(TransactionContext& tx, const MoneyAccount& account, int64_t units,
                     const std::string& base, const std::function<Ratio()>& fallback) {
  if (account.currency == base)
    return units;
  const std::optional<Json> row = tx.getFirstAsync(
      "SELECT COALESCE(SUM(CASE direction WHEN 'debit' THEN amount_minor ELSE -amount_minor END), "
      "0) AS native, COALESCE(SUM(CASE direction WHEN 'debit' THEN base_amount_minor "
      "ELSE -base_amount_minor END), 0) AS base FROM journal_lines WHERE money_account_id = ?",
      {account.id});
  const int64_t native = integerMember(*row, "native");
  const int64_t baseBalance = integerMember(*row, "base");
  if (native <= 0 || baseBalance <= 0)
    return convertUnits(units, fallback(), base);
  return quantizeRatio(
      Ratio{mpz_class(std::to_string(units)) * mpz_class(std::to_string(baseBalance)),
            mpz_class(std::to_string(native))},
      postingPrecision(base), Rounding::HalfAwayFromZero);
}

PostingLine conversionLine(std::string account, const char* direction, int64_t units,
                           const std::string& currency, int64_t baseUnits,
                           const std::string& baseCurrency) {
  PostingLine line;
  line.accountCode = std::move(account);
  line.direction = direction;
  line.currency = currency;
  line.baseCurrency = baseCurrency;
  line.exactUnits = ExactUnits{units, baseUnits};
  // The cast comes before the division, which would otherwise drop the fraction: 230 base for 200
  // units gives 1.15. Zero units get 1.0 to avoid dividing by zero.
  line.exchangeRate = units == 0 ? 1.0 : static_cast<double>(baseUnits) / units;
  return line;
}

}  // namespace

std::optional<CurrencyConversion> findCurrencyConversion(TransactionContext& tx, int64_t id) {
  const std::optional<Json> row = tx.getFirstAsync(
      std::string("SELECT ") + kConversionColumns + " FROM currency_conversions WHERE id = ?",
      {id});
  if (!row)
    return std::nullopt;
  return conversionFromRow(*row);
}

// Pages count from 0, so page 2 skips 100 rows. Drafts are listed; the id settles the order of
// conversions with the same time, which keeps page borders steady.
std::vector<CurrencyConversion> listCurrencyConversions(TransactionContext& tx, int64_t page) {
  std::vector<CurrencyConversion> conversions;
  for (const Json& row : tx.getAllAsync(std::string("SELECT ") + kConversionColumns +
                                            " FROM currency_conversions WHERE archived_at IS NULL "
                                            "ORDER BY converted_at DESC, id DESC LIMIT 50 OFFSET ?",
                                        {page * 50}))
    conversions.push_back(conversionFromRow(row));
  return conversions;
}

CurrencyConversion createCurrencyConversion(TransactionContext& tx,
                                            const CurrencyConversionInput& input,
                                            const DomainServices& services) {
  requirePermission(services, "treasury.currency_conversions", "submit");
  CurrencyConversion conversion;
  tx.withSavepoint([&](TransactionContext& tx) {
    if (input.fromMoneyAccountId == input.toMoneyAccountId || input.sourceUnits <= 0 ||
        input.destinationUnits <= 0 || input.feeUnits < 0 || input.convertedAt.size() < 10 ||
        (input.docstatus != 0 && input.docstatus != 1))
      throw PaymentError("conversions.invalid");
    const MoneyAccount from = requireMoneyAccount(tx, input.fromMoneyAccountId);
    const MoneyAccount to = requireMoneyAccount(tx, input.toMoneyAccountId);
    if (!input.baseCurrency.empty())
      assertDocumentBaseCurrency(input.baseCurrency, tx);
    const std::string base = getCurrencySettings(tx).baseCurrency;
    const std::string day = input.convertedAt.substr(0, 10);
    const Ratio destinationRate = accountRate(tx, to, base, input.destinationRate, day);
    std::optional<Ratio> sourceRate;
    if (input.sourceRate && from.currency != base)
      sourceRate = parsedRate(*input.sourceRate);
    const auto fallback = [&] {
      if (!sourceRate)
        sourceRate = accountRate(tx, from, base, input.sourceRate, day);
      return *sourceRate;
    };
    const int64_t carrying = carryingBase(tx, from, input.sourceUnits, base, fallback);
    const int64_t feeBase = carryingBase(tx, from, input.feeUnits, base, fallback);
    const int64_t destinationBase = convertUnits(input.destinationUnits, destinationRate, base);
    const std::string syncId = createSyncId("cvn", *services.clock);
    const int64_t id =
        tx.runAsync(
              "INSERT INTO currency_conversions (sync_id, from_money_account_id, "
              "to_money_account_id, source_amount_minor, source_currency, base_currency, "
              "source_base_carrying_amount_minor, destination_amount_minor, "
              "destination_currency, destination_base_amount_minor, fee_amount_minor, "
              "fee_currency, fee_base_amount_minor, fx_gain_loss_base_amount_minor, "
              "converted_at, notes, docstatus) "
              "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
              {syncId, from.id, to.id, input.sourceUnits, from.currency, base, carrying,
               input.destinationUnits, to.currency, destinationBase, input.feeUnits, from.currency,
               feeBase, destinationBase - carrying, input.convertedAt,
               input.notes ? Json(*input.notes) : Json(), input.docstatus})
            .lastInsertRowId;
    if (input.docstatus == 1)
      postCurrencyConversionJournal(tx, id, true);
    services.audit->record(tx, {"currency-conversions", "create", syncId, Json::object()});
    if (services.sync != nullptr)
      services.sync->enqueueUpsert(tx, "currency-conversions", syncId);
    conversion = *findCurrencyConversion(tx, id);
  });
  return conversion;
}

void postCurrencyConversionJournal(TransactionContext& tx, int64_t id, bool required) {
  const std::optional<CurrencyConversion> c = findCurrencyConversion(tx, id);
  // Without required, a conversion that cannot be posted loses any journal it had, so a repeated
  // call brings the journal in line with the row's present state.
  if (!c || c->docstatus != 1 || c->archivedAt || c->sourceUnits <= 0 || c->destinationUnits <= 0) {
    if (required)
      throw PaymentError("conversions.requiredPosting");
    removePostingIfAny(tx, "currency_conversion", id, "conversion");
    return;
  }
  const MoneyAccount from = requireMoneyAccount(tx, c->fromMoneyAccountId);
  const MoneyAccount to = requireMoneyAccount(tx, c->toMoneyAccountId);
  std::vector<PostingLine> lines;
  PostingLine destination =
      conversionLine(moneyPostingRole(to.kind), "debit", c->destinationUnits,
                     c->destinationCurrency, c->destinationBaseUnits, c->baseCurrency);
  // carryingBase selects lines by money account, so the money lines must name theirs to count in
  // later averages.
  destination.moneyAccountId = to.id;
  lines.push_back(std::move(destination));
  // A fee whose base value is 0 gets no line, yet its source units still leave the account through
  // the credit below.
  if (c->feeBaseUnits != 0) {
    PostingLine fee = conversionLine("currency_conversion_fee", "debit", c->feeUnits,
                                     c->sourceCurrency, c->feeBaseUnits, c->baseCurrency);
    fee.description = paymentText("journal.currencyConversionFee");
    lines.push_back(std::move(fee));
  }
  // One credit takes source and fee out together: 200 units at 220 base plus a fee of 10 at 11
  // credits 210 units at 231 base.
  PostingLine source = conversionLine(
      moneyPostingRole(from.kind), "credit", c->sourceUnits + c->feeUnits, c->sourceCurrency,
      c->sourceBaseCarryingUnits + c->feeBaseUnits, c->baseCurrency);
  source.moneyAccountId = from.id;
  lines.push_back(std::move(source));
  // Closes the gap between the two base values. With 230 base arriving, the debits are 230 + 11 =
  // 241 against a credit of 231, and the stored difference 230 − 220 = 10 balances them. The fee
  // cancels out, being on both sides.
  if (std::optional<PostingLine> exchange =
          realizedExchangeLine(c->fxGainLossBaseUnits, c->baseCurrency))
    lines.push_back(std::move(*exchange));
  // Source, id and event must match those given to removePostingIfAny above, or removal would look
  // for a different journal.
  PostingSource entry =
      postingSourceOf("currency_conversion", id, "conversion", c->convertedAt.substr(0, 10),
                      paymentText("journal.currencyConversion") + " " + std::to_string(id));
  replacePosting(tx, entry, std::move(lines));
}

}  // namespace kestrova::app
