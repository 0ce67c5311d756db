// Books import: the transactions of a plain-text journal posted as accountant adjustments, in
// batches of transactions, each batch in one database transaction.
//
// Before anything is written the whole journal is checked (parsePlainTextJournal, the business
// currency, amounts exact at its precision, at most 100 postings); a failure names the file's
// line. Accounts are matched by code (the last ":" segment when it is a chart code, a custom or
// money-account code or an account number), else by name (the "; name" of its account directive,
// else the last segment) among the ledgers of its category, else created as user ledgers under the
// category's root group. Each transaction's sync id is derived from its content and position, so
// a second import of the same file adds nothing. A failing batch leaves nothing of itself behind;
// earlier batches stay. Zero postings are left out (an adjustment line is never zero).
#pragma once

#include <cstddef>
#include <functional>

#include "app/domain/books/plain_text_journal.h"
#include "app/domain/store/domain_services.h"
#include "app/platform/database/transaction_coordinator.h"

namespace kestrova::app {

// Runs work in one committed database transaction.
using BooksTransactionRunner = std::function<void(const std::function<void(TransactionContext&)>&)>;

struct BooksImportOptions {
  std::size_t batchSize = 1000;
  // After every committed batch: transactions done so far and in all.
  std::function<void(std::size_t done, std::size_t total)> progress;
};

struct BooksImportResult {
  std::size_t transactions = 0;    // in the file
  std::size_t posted = 0;          // new journals
  std::size_t alreadyPresent = 0;  // found from an earlier import
  std::size_t empty = 0;           // only zero postings: nothing to post
  std::size_t accountsCreated = 0;
};

// The sync id of a transaction: "books-" + 24 hex characters of a digest of its position, date,
// code, description and postings.
std::string booksTransactionSyncId(const JournalTransaction& transaction);

BooksImportResult importBooks(const BooksTransactionRunner& run, const PlainTextJournal& journal,
                              const DomainServices& services,
                              const BooksImportOptions& options = {});

}  // namespace kestrova::app
