// Reading the journal: pages of entries (newest posting date first) with optional date range and
// source kind, and one entry with its lines. Reads only; runs in the caller's transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/database/sql_types.h"

namespace kestrova::app {

inline constexpr int64_t kJournalEntryPageSize = 50;

struct JournalLineView {
  int64_t id = 0;
  std::string syncId;
  int64_t lineIndex = 0;
  int64_t accountId = 0;
  std::string accountCode;
  std::optional<int64_t> moneyAccountId;
  std::optional<int64_t> partyId;
  std::string direction;
  int64_t amountMinor = 0;
  std::string currency;
  int64_t baseAmountMinor = 0;
  std::string baseCurrency;
  double exchangeRate = 1;
  std::optional<std::string> description;
};

struct JournalEntryView {
  int64_t id = 0;
  std::string syncId;
  std::string sourceKind;
  int64_t sourceId = 0;
  std::string sourceEvent;
  std::string effectiveAt;
  std::string description;
  std::optional<std::string> purpose;
  std::optional<int64_t> reversesJournalEntryId;
  int64_t baseDebitMinor = 0;          // sum of the debit lines in base units
  std::vector<JournalLineView> lines;  // filled by findJournalEntry only
};

struct JournalEntryQuery {
  std::optional<std::string> from;  // posting dates from (inclusive)
  std::optional<std::string> to;    // to (inclusive)
  std::optional<std::string> sourceKind;
  int64_t page = 0;
};

struct JournalEntryPage {
  std::vector<JournalEntryView> rows;
  bool hasMore = false;
};

JournalEntryPage listJournalEntries(SqlExecutor& sql, const JournalEntryQuery& query);
std::optional<JournalEntryView> findJournalEntry(SqlExecutor& sql, int64_t id);

}  // namespace kestrova::app
