/*
 * Posts a parsed journal to the ledger batch by batch. A first run checks the currency and every
 * amount; each later run handles one slice of the transactions with its own account matcher and
 * its own counters. A transaction is recognised by its sync id, counted as empty, or turned into
 * an adjustment whose accounts the matcher finds or creates. Batch counters join the totals after
 * the runner has returned, so the result describes committed work.
 */
#include "app/domain/books/books_import.h"

#include <cstdlib>
#include <map>

#include "app/domain/chart/chart_accounts.h"
#include "app/domain/ledger/accountant_journals.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money_error.h"
#include "base/canonical_json.h"
#include "base/sha256.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

// Length limit in UTF-16 units, applied by cutting rather than by refusing, to reasons, evidence
// references and the names of created accounts.
constexpr std::size_t kMaxTextUnits = 500;
// Counts non-zero postings. The error text in checkedCurrency() spells the number out, so both
// change together.
constexpr std::size_t kMaxLines = 100;

// "Assets:Bank: Main " gives "Main". A segment of nothing but spaces gives an empty string, which
// byCode() treats as having no code to look for.
std::string lastSegment(const std::string& account) {
  const auto colon = account.rfind(':');
  std::string segment = colon == std::string::npos ? account : account.substr(colon + 1);
  const auto first = segment.find_first_not_of(' ');
  return first == std::string::npos
             ? ""
             : segment.substr(first, segment.find_last_not_of(' ') - first + 1);
}

struct BooksCurrency {
  std::string code;
  int64_t step = 1;  // storage units of the smallest postable amount
};

// The business currency, and the whole journal checked against it before anything is written.
BooksCurrency checkedCurrency(TransactionContext& tx, const PlainTextJournal& journal) {
  const std::optional<Json> row =
      tx.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  BooksCurrency currency{
      row ? row->at("currency").get<std::string>() : std::string(kDefaultCurrency), 1};
  // Amounts have four decimals in storage, so each decimal the currency lacks multiplies the step
  // by ten: precision 2 gives 100, precision 0 gives 10000, precision 4 leaves 1.
  for (int digits = postingPrecision(currency.code); digits < 4; ++digits)
    currency.step *= 10;
  // A missing commodity, or one that is not a valid currency code, is not compared; its amounts
  // are taken to be in the business currency.
  if (!journal.commodity.empty() && isValidCurrencyCode(journal.commodity) &&
      normalizeMoneyCurrency(journal.commodity) != currency.code)
    throw JournalFormatError(
        journal.commodityLine,
        "Commodity " + journal.commodity + " is not the business currency " + currency.code);
  for (const JournalTransaction& transaction : journal.transactions) {
    std::size_t lines = 0;
    for (const JournalPosting& posting : transaction.postings) {
      // With a step of 100, 12.34 is 123400 units and passes, while 12.345 is 123450 units and is
      // refused.
      if (posting.units % currency.step != 0)
        throw JournalFormatError(posting.line,
                                 "Amount has more decimals than " + currency.code + " allows");
      // Zero postings do not count towards the limit because postTransaction() leaves them out.
      lines += posting.units != 0 ? 1 : 0;
    }
    if (lines > kMaxLines)
      throw JournalFormatError(transaction.line, "A transaction may have at most 100 postings");
  }
  return currency;
}

struct MatchedAccount {
  std::string syncId;
  bool moneyAccount = false;
};

// Finds or creates the ledger of each account name within one batch's transaction.
class AccountMatcher {
 public:
  // Keeps references to its arguments, so they must outlive it. A matcher belongs to a single
  // batch: if that batch is rolled back, a longer-lived cache would still hold the sync ids of
  // accounts that no longer exist.
  AccountMatcher(TransactionContext& tx, const PlainTextJournal& journal,
                 const DomainServices& services, BooksImportResult& result)
      : tx_(tx), journal_(journal), services_(services), result_(result) {
    const std::optional<Json> chart =
        tx.getFirstAsync("SELECT template_key FROM account_chart WHERE id = 1");
    templateKey_ = chart ? chart->at("template_key").get<std::string>() : "";
  }

  // Tries the code, then the name, then creates a ledger. A code match counts whatever the
  // account's category is; the category restricts the search by name and decides where a new
  // account goes.
  MatchedAccount match(const std::string& account) {
    if (const auto found = cache_.find(account); found != cache_.end())
      return found->second;
    // The optional is read without a check because the parser refuses postings whose account names
    // no category. A journal built in another way has to keep that rule.
    const std::string category = *journalAccountCategory(account);
    const std::string segment = lastSegment(account);
    std::optional<MatchedAccount> matched = byCode(segment);
    const std::string name = declaredName(account, segment);
    if (!matched)
      matched = byName(name, category);
    if (!matched)
      matched = create(name, category);
    return cache_[account] = *matched;
  }

 private:
  static MatchedAccount fromRow(const Json& row) {
    return {row.at("sync_id").get<std::string>(), !row.at("money_account_id").is_null()};
  }

  std::optional<MatchedAccount> byCode(const std::string& segment) {
    if (segment.empty())
      return std::nullopt;
    // For the segment "cash" and the template "retail" this looks for the codes "cash",
    // "chart:retail:cash", "custom:cash" and "money:cash" and the account number "cash". The last
    // parameter belongs to the sort, which puts an account with exactly that code first.
    const std::optional<Json> row = tx_.getFirstAsync(
        "SELECT sync_id, money_account_id FROM accounts WHERE is_group = 0 AND "
        "(code = ? OR code = ? OR code = ? OR code = ? OR account_number = ?) "
        "ORDER BY code = ? DESC LIMIT 1",
        {segment, "chart:" + templateKey_ + ":" + segment, "custom:" + segment, "money:" + segment,
         segment, segment});
    if (!row)
      return std::nullopt;
    return fromRow(*row);
  }

  std::string declaredName(const std::string& account, const std::string& segment) const {
    const auto declared = journal_.accounts.find(account);
    if (declared != journal_.accounts.end() && !declared->second.name.empty())
      return declared->second.name;
    return segment.empty() ? account : segment;
  }

  std::optional<MatchedAccount> byName(const std::string& name, const std::string& category) {
    // Compares the name exactly with the account's names in every language. When several ledgers
    // share it, the one with the lowest id wins, so repeated lookups agree.
    const std::optional<Json> row = tx_.getFirstAsync(
        "SELECT account.sync_id AS sync_id, account.money_account_id AS money_account_id "
        "FROM accounts AS account WHERE account.is_group = 0 AND account.category = ? AND "
        "EXISTS (SELECT 1 FROM json_each(account.names) AS name WHERE name.value = ?) "
        "ORDER BY account.id LIMIT 1",
        {category, name});
    if (!row)
      return std::nullopt;
    return fromRow(*row);
  }

  MatchedAccount create(const std::string& name, const std::string& category) {
    const std::optional<Json> root = tx_.getFirstAsync(
        "SELECT id FROM accounts WHERE category = ? AND is_group = 1 "
        "AND parent_account_id IS NULL ORDER BY id LIMIT 1",
        {category});
    NewChartAccount account;
    if (root)
      account.parentId = root->at("id").get<int64_t>();
    // The name is stored under "en" whatever its language. This does not hinder later lookups, as
    // byName() searches all languages.
    account.names = Json{{"en", utf16Prefix(name, kMaxTextUnits)}};
    ++result_.accountsCreated;
    return {createChartAccountInTransaction(tx_, account, services_).syncId, false};
  }

  TransactionContext& tx_;
  const PlainTextJournal& journal_;
  const DomainServices& services_;
  BooksImportResult& result_;
  std::string templateKey_;
  std::map<std::string, MatchedAccount> cache_;
};

// Raises exactly one of the counters posted, alreadyPresent and empty, or throws.
void postTransaction(TransactionContext& tx, const JournalTransaction& transaction,
                     const BooksCurrency& currency, AccountMatcher& accounts,
                     const DomainServices& services, BooksImportResult& result) {
  const std::string syncId = booksTransactionSyncId(transaction);
  // This comes before any account is matched, so importing a file again creates no accounts for
  // transactions that are already there.
  if (findAccountantJournal(tx, syncId)) {
    ++result.alreadyPresent;
    return;
  }
  AccountantAdjustmentInput input;
  input.syncId = syncId;
  input.effectiveOn = transaction.date;
  input.reason = utf16Prefix(transaction.description, kMaxTextUnits);
  if (input.reason.find_first_not_of(" \t") == std::string::npos)
    input.reason = "Imported transaction";
  input.evidenceRef =
      utf16Prefix(transaction.code.empty() ? "Journal line " + std::to_string(transaction.line)
                                           : transaction.code,
                  kMaxTextUnits);
  input.currency = currency.code;
  bool moneyLines = false;
  for (const JournalPosting& posting : transaction.postings) {
    // Skipped before matching, so an account that appears with zero amounts alone is never
    // created.
    if (posting.units == 0)
      continue;
    const MatchedAccount account = accounts.match(posting.account);
    moneyLines = moneyLines || account.moneyAccount;
    // The sign becomes the side and the amount turns positive: -1100000 units is a credit of
    // 1100000.
    input.lines.push_back(
        {account.syncId, posting.units > 0 ? "debit" : "credit", std::llabs(posting.units)});
  }
  if (input.lines.empty()) {
    ++result.empty;
    return;
  }
  // Adjustments on money accounts need a cash-flow section; imported ones count as operating.
  if (moneyLines)
    input.cashFlowSection = "operating";
  try {
    postAccountantAdjustment(tx, input, services);
  } catch (const std::exception& error) {
    // Ledger errors know nothing of the file, so they are rethrown with the transaction's line.
    // The exception also leaves the runner's callback and ends the import at this batch.
    throw JournalFormatError(transaction.line, error.what());
  }
  ++result.posted;
}

}  // namespace

// The position keeps two identical transactions of one file apart, but it also means that
// inserting a transaction gives all later ones new ids. The line number is not included, so added
// blank lines change nothing. Altering the parts or their order here would make earlier imports
// unrecognisable.
std::string booksTransactionSyncId(const JournalTransaction& transaction) {
  Json postings = Json::array();
  for (const JournalPosting& posting : transaction.postings)
    postings.push_back(Json::array({posting.account, posting.units}));
  const Json key = Json::array(
      {transaction.ordinal, transaction.date, transaction.code, transaction.description, postings});
  return "books-" + sha256Hex(canonicalJson(key)).substr(0, 24);
}

BooksImportResult importBooks(const BooksTransactionRunner& run, const PlainTextJournal& journal,
                              const DomainServices& services, const BooksImportOptions& options) {
  BooksImportResult result;
  result.transactions = journal.transactions.size();
  BooksCurrency currency;
  run([&](TransactionContext& tx) { currency = checkedCurrency(tx, journal); });
  // A batch size of zero would never advance the loop below.
  const std::size_t batchSize = std::max<std::size_t>(options.batchSize, 1);
  for (std::size_t start = 0; start < journal.transactions.size(); start += batchSize) {
    const std::size_t end = std::min(start + batchSize, journal.transactions.size());
    BooksImportResult batch;
    run([&](TransactionContext& tx) {
      // Starts the counters afresh within the work itself, so a runner that calls it more than
      // once does not count a transaction twice.
      batch = BooksImportResult{};
      AccountMatcher accounts(tx, journal, services, batch);
      for (std::size_t index = start; index < end; ++index)
        postTransaction(tx, journal.transactions[index], currency, accounts, services, batch);
    });
    // Reached after the runner has returned; a batch that throws adds nothing. With 2500
    // transactions and a batch size of 1000 the slices end at 1000, 2000 and 2500.
    result.posted += batch.posted;
    result.alreadyPresent += batch.alreadyPresent;
    result.empty += batch.empty;
    result.accountsCreated += batch.accountsCreated;
    if (options.progress)
      options.progress(end, journal.transactions.size());
  }
  return result;
}

}  // namespace kestrova::app
