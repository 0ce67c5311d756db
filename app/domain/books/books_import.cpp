#include "app/domain/books/books_import.h"

#include <cstdlib>
#include <map>
#include <set>
#include <tuple>

#include "app/domain/chart/chart_account.h"
#include "app/domain/chart/chart_account_error.h"
#include "app/domain/chart/chart_accounts.h"
#include "app/domain/ledger/accountant_journals.h"
#include "app/domain/money/currency.h"
#include "app/domain/money/money_error.h"
#include "base/canonical_json.h"
#include "base/sha256.h"
#include "base/utf16.h"

namespace kestrova::app {
namespace {

constexpr std::size_t kMaxTextUnits = 500;
constexpr std::size_t kMaxLines = 100;
constexpr const char* kTransitAccount = "Assets:In transit";

std::string trimmedSegment(std::string_view segment) {
  const auto first = segment.find_first_not_of(' ');
  if (first == std::string_view::npos)
    return "";
  return std::string(segment.substr(first, segment.find_last_not_of(' ') - first + 1));
}

// "Assets:Bank:Checking" -> {"Assets", "Bank", "Checking"}
std::vector<std::string> segmentsOf(const std::string& account) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  while (true) {
    const auto colon = account.find(':', start);
    segments.push_back(trimmedSegment(std::string_view(account).substr(
        start, colon == std::string::npos ? std::string::npos : colon - start)));
    if (colon == std::string::npos)
      return segments;
    start = colon + 1;
  }
}

int64_t stepOf(int precision) {
  int64_t step = 1;
  for (int digits = precision; digits < 4; ++digits)
    step *= 10;
  return step;
}

// One line of a planned entry.
struct PlannedLine {
  const JournalPosting* posting = nullptr;
  std::string account;  // the journal account
  std::string category;
  int64_t base = 0;  // signed, business currency
  std::optional<std::string> foreignCurrency;
  int64_t foreign = 0;  // signed, in the foreign currency
};

// What one transaction posts on one date.
struct PlannedEntry {
  std::string syncId;
  std::string date;
  const JournalTransaction* transaction = nullptr;
  std::vector<PlannedLine> lines;
};

std::string businessCurrencyOf(TransactionContext& tx) {
  const std::optional<Json> row =
      tx.getFirstAsync("SELECT currency FROM app_settings WHERE id = 1");
  return row ? row->at("currency").get<std::string>() : std::string(kDefaultCurrency);
}

// A posting as a line in the business currency, or a foreign line with its base value.
PlannedLine plannedLine(const JournalPosting& posting, const std::string& currency) {
  const auto refuse = [&](const std::string& what) {
    return JournalFormatError(posting.file, posting.line, what);
  };
  // A longer name would be cut when stored, and the account not found again by it.
  for (const std::string& segment : segmentsOf(posting.account)) {
    if (utf16Length(segment).value_or(kMaxTextUnits + 1) > kMaxTextUnits)
      throw refuse("An account name part is longer than 500 characters");
  }
  const int64_t step = stepOf(postingPrecision(currency));
  PlannedLine line{&posting, posting.account, posting.category, posting.units, std::nullopt, 0};
  const bool business = posting.commodity.empty() || posting.commodity == currency;
  if (!business) {
    if (!posting.cost || (!posting.cost->commodity.empty() && posting.cost->commodity != currency))
      throw refuse("Commodity " + posting.commodity + " is not the business currency " + currency +
                   " and has no cost in it");
    int precision = 0;
    try {
      precision = postingPrecision(posting.commodity);
    } catch (const MoneyError&) {
      throw refuse("Commodity " + posting.commodity + " is no currency this business can post");
    }
    if (posting.units % stepOf(precision) != 0)
      throw refuse("Amount has more decimals than " + posting.commodity + " allows");
    if ((posting.units == 0) != (posting.cost->units == 0))
      throw refuse("A cost of a zero amount, or a zero cost");
    line.foreignCurrency = posting.commodity;
    line.foreign = posting.units;
    line.base = posting.cost->units;
  }
  if (line.base % step != 0)
    throw refuse("Amount has more decimals than " + currency + " allows");
  return line;
}

// Every transaction's entries, the whole journal checked before anything is written.
std::vector<PlannedEntry> plannedEntries(const PlainTextJournal& journal,
                                         const std::string& currency) {
  const std::vector<std::string> syncIds = booksTransactionSyncIds(journal);
  std::vector<PlannedEntry> entries;
  for (std::size_t index = 0; index < journal.transactions.size(); ++index) {
    const JournalTransaction& transaction = journal.transactions[index];
    std::map<std::string, PlannedEntry> byDate;
    for (const JournalPosting& posting : transaction.postings) {
      const PlannedLine line = plannedLine(posting, currency);
      if (line.base == 0 && line.foreign == 0)
        continue;
      const std::string date = posting.date.value_or(transaction.date);
      PlannedEntry& entry = byDate[date];
      entry.date = date;
      entry.transaction = &transaction;
      entry.lines.push_back(line);
    }
    for (auto& [date, entry] : byDate) {
      entry.syncId = byDate.size() == 1 ? syncIds[index] : syncIds[index] + "-" + date;
      // At most 100 lines of at most 2^53 units each: the sum cannot overflow.
      const auto tooMany = [&] {
        return JournalFormatError(transaction.file, transaction.line,
                                  "A transaction may have at most 100 postings on a date");
      };
      if (entry.lines.size() > kMaxLines)
        throw tooMany();
      int64_t sum = 0;
      for (const PlannedLine& line : entry.lines)
        sum += line.base;
      if (sum != 0)
        entry.lines.push_back({nullptr, kTransitAccount, "asset", -sum, std::nullopt, 0});
      if (entry.lines.size() > kMaxLines)
        throw tooMany();
      entries.push_back(std::move(entry));
    }
    if (byDate.empty())
      entries.push_back({syncIds[index], transaction.date, &transaction, {}});
  }
  return entries;
}

struct MatchedAccount {
  std::string syncId;
  bool moneyAccount = false;
  std::string moneyCurrency;
};

struct ChartRow {
  int64_t id = 0;
  std::string syncId;
  std::string category;
  std::optional<int64_t> parent;
  bool group = false;
  bool moneyAccount = false;
  std::string moneyCurrency;  // of a money account's ledger
};

// The chart of accounts in memory for one batch: every lookup a map search, so that matching
// and creating many accounts stays linear.
class ChartIndex {
 public:
  explicit ChartIndex(TransactionContext& tx) {
    const std::optional<Json> chart =
        tx.getFirstAsync("SELECT template_key FROM account_chart WHERE id = 1");
    templateKey_ = chart ? chart->at("template_key").get<std::string>() : "";
    for (const Json& row : tx.getAllAsync(
             "SELECT account.id AS id, account.sync_id AS sync_id, account.code AS code, "
             "account.category AS category, account.names AS names, account.parent_account_id "
             "AS parent_account_id, account.account_number AS account_number, account.is_group "
             "AS is_group, account.money_account_id AS money_account_id, money.currency AS "
             "money_currency FROM accounts AS account LEFT JOIN money_accounts AS money ON "
             "money.id = account.money_account_id ORDER BY account.id")) {
      ChartRow account;
      account.id = row.at("id").get<int64_t>();
      account.syncId = row.at("sync_id").get<std::string>();
      account.category = row.at("category").get<std::string>();
      if (!row.at("parent_account_id").is_null())
        account.parent = row.at("parent_account_id").get<int64_t>();
      account.group = row.at("is_group").get<int64_t>() != 0;
      account.moneyAccount = !row.at("money_account_id").is_null();
      if (row.at("money_currency").is_string())
        account.moneyCurrency = row.at("money_currency").get<std::string>();
      std::vector<std::string> names;
      if (const Json parsed = Json::parse(row.at("names").get<std::string>(), nullptr, false);
          parsed.is_object()) {
        for (const auto& entry : parsed.items()) {
          if (entry.value().is_string())
            names.push_back(entry.value().get<std::string>());
        }
      }
      std::optional<std::string> number;
      if (row.at("account_number").is_string())
        number = row.at("account_number").get<std::string>();
      add(account, names, row.at("code").get<std::string>(), number);
    }
  }

  void add(const ChartRow& account, const std::vector<std::string>& names, const std::string& code,
           const std::optional<std::string>& number) {
    rows_[account.id] = account;
    if (!account.parent && account.group)
      roots_.try_emplace(account.category, account.id);
    for (const std::string& name : names) {
      children_[{account.parent.value_or(0), name, account.group}].push_back(account.id);
      if (!account.group)
        ledgersByName_.try_emplace({account.category, name}, account.id);
    }
    if (!account.group) {
      byCode_.try_emplace(code, account.id);
      if (number)
        byCode_.try_emplace("number:" + *number, account.id);
    } else if (number) {
      numbers_.insert(*number);
    }
  }

  std::optional<int64_t> root(const std::string& category) const {
    const auto found = roots_.find(category);
    return found == roots_.end() ? std::nullopt : std::optional<int64_t>(found->second);
  }

  std::optional<int64_t> child(int64_t parent, const std::string& name, bool group) const {
    const auto found = children_.find({parent, name, group});
    if (found == children_.end())
      return std::nullopt;
    return found->second.front();
  }

  // A ledger of the category with the explicit code.
  std::optional<int64_t> byCode(const std::string& segment, const std::string& category) const {
    for (const std::string& code : {"chart:" + templateKey_ + ":" + segment, "custom:" + segment,
                                    "money:" + segment, segment, "number:" + segment}) {
      const auto found = byCode_.find(code);
      if (found != byCode_.end() && rows_.at(found->second).category == category)
        return found->second;
    }
    return std::nullopt;
  }

  std::optional<int64_t> ledgerNamed(const std::string& category, const std::string& name) const {
    const auto found = ledgersByName_.find({category, name});
    return found == ledgersByName_.end() ? std::nullopt : std::optional<int64_t>(found->second);
  }

  bool numberTaken(const std::string& number) const {
    return numbers_.contains(number) || byCode_.contains("number:" + number);
  }
  void takeNumber(const std::string& number) { numbers_.insert(number); }

  const ChartRow& row(int64_t id) const { return rows_.at(id); }

 private:
  std::string templateKey_;
  std::map<int64_t, ChartRow> rows_;
  std::map<std::string, int64_t> roots_;
  std::map<std::tuple<int64_t, std::string, bool>, std::vector<int64_t>> children_;
  std::map<std::pair<std::string, std::string>, int64_t> ledgersByName_;
  std::map<std::string, int64_t> byCode_;
  std::set<std::string> numbers_;  // group numbers (ledgers' are in byCode_)
};

// What the journal as a whole says about its accounts: which paths are parents of others, and
// which last segments more than one account of a category ends in.
struct JournalShape {
  std::set<std::string> parents;
  std::set<std::pair<std::string, std::string>> sharedLastSegments;  // category, segment
};

JournalShape shapeOf(const std::vector<PlannedEntry>& entries) {
  std::map<std::string, std::string> accounts;  // account -> category
  for (const PlannedEntry& entry : entries) {
    for (const PlannedLine& line : entry.lines)
      accounts.emplace(line.account, line.category);
  }
  JournalShape shape;
  std::map<std::pair<std::string, std::string>, int> lastSegments;
  for (const auto& [account, category] : accounts) {
    std::vector<std::string> segments = segmentsOf(account);
    ++lastSegments[{category, segments.back()}];
    std::string prefix = segments.front();
    for (std::size_t index = 1; index < segments.size(); ++index) {
      shape.parents.insert(prefix);
      prefix += ":" + segments[index];
    }
  }
  for (const auto& [key, count] : lastSegments) {
    if (count > 1)
      shape.sharedLastSegments.insert(key);
  }
  return shape;
}

// Finds or creates the ledger of each journal account within one batch's transaction.
class AccountMatcher {
 public:
  AccountMatcher(TransactionContext& tx, const PlainTextJournal& journal, const JournalShape& shape,
                 const DomainServices& services, BooksImportResult& result)
      : tx_(tx),
        journal_(journal),
        shape_(shape),
        services_(services),
        result_(result),
        index_(tx) {}

  MatchedAccount match(const std::string& account, const std::string& category) {
    if (const auto found = cache_.find(account); found != cache_.end())
      return found->second;
    std::vector<std::string> path = segmentsOf(account);
    if (path.size() > 1)
      path.erase(path.begin());  // the top-level name stands for the category's root
    const bool parent = shape_.parents.contains(account);
    const std::string& leaf = path.back();
    const std::string name = ledgerName(account, leaf);
    std::optional<int64_t> matched = byPath(path, parent, name, category);
    if (!matched && !shape_.sharedLastSegments.contains({category, leaf}))
      matched = index_.byCode(leaf, category);
    if (!matched && path.size() == 1 && !parent)
      matched = index_.ledgerNamed(category, name);
    if (!matched)
      matched = create(path, parent, name, category);
    const ChartRow& row = index_.row(*matched);
    return cache_[account] = MatchedAccount{row.syncId, row.moneyAccount, row.moneyCurrency};
  }

 private:
  std::string ledgerName(const std::string& account, const std::string& leaf) const {
    const auto declared = journal_.accounts.find(account);
    // Cut as it is stored, so that it finds the ledger again.
    if (declared != journal_.accounts.end() && !declared->second.name.empty())
      return utf16Prefix(declared->second.name, kMaxTextUnits);
    return leaf.empty() ? account : leaf;
  }

  // The groups of the path's intermediate segments (and of the leaf when other accounts lie
  // below it), each by name under the one before.
  std::optional<int64_t> byPath(const std::vector<std::string>& path, bool parent,
                                const std::string& name, const std::string& category) const {
    std::optional<int64_t> group = index_.root(category);
    const std::size_t groups = path.size() - (parent ? 0 : 1);
    for (std::size_t index = 0; group && index < groups; ++index)
      group = index_.child(*group, path[index], true);
    if (!group)
      return std::nullopt;
    if (std::optional<int64_t> ledger = index_.child(*group, name, false))
      return ledger;
    if (std::optional<int64_t> ledger = index_.child(*group, path.back(), false))
      return ledger;
    if (const std::optional<int64_t> numbered = index_.byCode(path.back(), category);
        numbered && index_.row(*numbered).parent == group)
      return numbered;
    return std::nullopt;
  }

  int64_t create(const std::vector<std::string>& path, bool parent, const std::string& name,
                 const std::string& category) {
    std::optional<int64_t> group = index_.root(category);
    if (!group)
      throw std::runtime_error("The chart has no " + category + " group to create accounts in");
    const std::size_t groups = path.size() - (parent ? 0 : 1);
    for (std::size_t index = 0; index < groups; ++index) {
      if (const std::optional<int64_t> existing = index_.child(*group, path[index], true))
        group = existing;
      else
        group = insert(*group, path[index], "", true);
    }
    return insert(*group, name, path.back(), false);
  }

  int64_t insert(int64_t parent, const std::string& name, const std::string& numberText,
                 bool isGroup) {
    NewChartAccount account;
    account.parentId = parent;
    account.isGroup = isGroup;
    account.names = Json{{"en", utf16Prefix(name.empty() ? "Unnamed" : name, kMaxTextUnits)}};
    std::optional<std::string> number;
    try {
      number = normalizeAccountNumber(numberText);
    } catch (const ChartAccountError&) {
    }
    if (number && !index_.numberTaken(*number)) {
      account.accountNumber = *number;
      index_.takeNumber(*number);
    } else {
      number.reset();
    }
    const ChartAccount created = createChartAccountInTransaction(tx_, account, services_);
    ++result_.accountsCreated;
    const ChartRow row{
        created.id, created.syncId, index_.row(parent).category, parent, isGroup, false, ""};
    index_.add(row, {account.names.at("en").get<std::string>()}, created.code, number);
    return created.id;
  }

  TransactionContext& tx_;
  const PlainTextJournal& journal_;
  const JournalShape& shape_;
  const DomainServices& services_;
  BooksImportResult& result_;
  ChartIndex index_;
  std::map<std::string, MatchedAccount> cache_;
};

void postEntry(TransactionContext& tx, const PlannedEntry& entry, const std::string& currency,
               AccountMatcher& accounts, const DomainServices& services,
               BooksImportResult& result) {
  const JournalTransaction& transaction = *entry.transaction;
  const auto refuse = [&](const std::string& what) {
    return JournalFormatError(transaction.file, transaction.line, what);
  };
  if (findAccountantJournal(tx, entry.syncId)) {
    ++result.alreadyPresent;
    return;
  }
  AccountantAdjustmentInput input;
  input.syncId = entry.syncId;
  input.effectiveOn = entry.date;
  input.reason = utf16Prefix(transaction.description, kMaxTextUnits);
  if (input.reason.find_first_not_of(" \t") == std::string::npos)
    input.reason = "Imported transaction";
  input.evidenceRef =
      utf16Prefix(transaction.code.empty() ? "Journal line " + std::to_string(transaction.line)
                                           : transaction.code,
                  kMaxTextUnits);
  input.currency = currency;
  bool moneyLines = false;
  try {
    for (const PlannedLine& line : entry.lines) {
      const MatchedAccount account = accounts.match(line.account, line.category);
      moneyLines = moneyLines || account.moneyAccount;
      // A money account holds money in its own currency only.
      const std::string lineCurrency = line.foreignCurrency.value_or(currency);
      if (account.moneyAccount && !account.moneyCurrency.empty() &&
          account.moneyCurrency != lineCurrency && line.posting != nullptr)
        throw JournalFormatError(line.posting->file, line.posting->line,
                                 "Account " + line.account + " is a money account in " +
                                     account.moneyCurrency + "; this amount is in " + lineCurrency);
      const int64_t sign = line.base != 0 ? line.base : line.foreign;
      AccountantJournalLine posted{account.syncId, sign > 0 ? "debit" : "credit",
                                   std::llabs(line.base), line.foreignCurrency,
                                   std::llabs(line.foreign)};
      input.lines.push_back(std::move(posted));
    }
  } catch (const JournalFormatError&) {
    throw;
  } catch (const std::exception& error) {
    throw refuse(error.what());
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
    throw refuse(error.what());
  }
  ++result.posted;
}

}  // namespace

std::vector<std::string> booksTransactionSyncIds(const PlainTextJournal& journal) {
  std::vector<std::string> ids;
  std::map<std::string, int> seen;  // content digest -> identical transactions so far
  for (const JournalTransaction& transaction : journal.transactions) {
    Json postings = Json::array();
    for (const JournalPosting& posting : transaction.postings) {
      Json written = Json::array({posting.account, posting.commodity, posting.units});
      if (posting.cost)
        written.push_back(Json::array({posting.cost->commodity, posting.cost->units}));
      if (posting.date)
        written.push_back(*posting.date);
      postings.push_back(std::move(written));
    }
    const std::string content = canonicalJson(
        Json::array({transaction.date, transaction.code, transaction.description, postings}));
    const int occurrence = seen[content]++;
    const std::string key = occurrence == 0 ? content : content + "#" + std::to_string(occurrence);
    ids.push_back("books-" + sha256Hex(key).substr(0, 24));
  }
  return ids;
}

BooksImportResult importBooks(const BooksTransactionRunner& run, const PlainTextJournal& journal,
                              const DomainServices& services, const BooksImportOptions& options) {
  BooksImportResult result;
  result.transactions = journal.transactions.size();
  result.periodicRulesIgnored = journal.periodicRules;
  std::string currency;
  run([&](TransactionContext& tx) { currency = businessCurrencyOf(tx); });
  const std::vector<PlannedEntry> entries = plannedEntries(journal, currency);
  const JournalShape shape = shapeOf(entries);
  const std::size_t batchSize = std::max<std::size_t>(options.batchSize, 1);
  // Batches of whole transactions: the entries of one transaction stay together.
  std::size_t start = 0;
  std::size_t transactionsDone = 0;
  while (start < entries.size()) {
    std::size_t end = start;
    std::size_t transactions = 0;
    while (end < entries.size() && transactions < batchSize) {
      const JournalTransaction* transaction = entries[end].transaction;
      while (end < entries.size() && entries[end].transaction == transaction)
        ++end;
      ++transactions;
    }
    BooksImportResult batch;
    run([&](TransactionContext& tx) {
      batch = BooksImportResult{};
      AccountMatcher accounts(tx, journal, shape, services, batch);
      // A transaction counts as posted when any of its dates is new.
      for (std::size_t index = start; index < end;) {
        BooksImportResult entry;
        const JournalTransaction* transaction = entries[index].transaction;
        for (; index < end && entries[index].transaction == transaction; ++index)
          postEntry(tx, entries[index], currency, accounts, services, entry);
        batch.posted += entry.posted > 0 ? 1 : 0;
        batch.alreadyPresent += entry.posted == 0 && entry.alreadyPresent > 0 ? 1 : 0;
        batch.empty += entry.posted == 0 && entry.alreadyPresent == 0 ? 1 : 0;
      }
    });
    result.posted += batch.posted;
    result.alreadyPresent += batch.alreadyPresent;
    result.empty += batch.empty;
    result.accountsCreated += batch.accountsCreated;
    transactionsDone += transactions;
    start = end;
    if (options.progress)
      options.progress(transactionsDone, journal.transactions.size());
  }
  return result;
}

}  // namespace kestrova::app
