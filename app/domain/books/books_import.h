// Books import: the transactions of a plain-text journal posted as accountant adjustments, in
// batches of transactions, each batch in one database transaction.
//
// Before anything is written the whole journal is checked: every amount in the business
// currency, or in another supported currency with a cost in the business currency (posted as a
// foreign line with that base value), amounts exact at their currency's precision, at most 100
// postings on a date; a failure names the file's line.
//
// Accounts keep the journal's structure within the category each account has (its type: tag or
// its top-level name): the segments between the top-level name and the last become group
// accounts under the category's root group, the last segment a ledger named by it (or by the
// account directive's comment), numbered by it when it is a free account number. A journal
// account is found again, within its category only, by that path of names; else by an explicit
// code as its last segment (a chart node key, a custom or money-account code, an account
// number) when no other account of the journal ends in it; else, for an account with no
// intermediate segment, by the exact name of a ledger; else it is created.
//
// Postings with their own date are booked on it: each date of a transaction becomes its own
// entry, and a date whose postings do not balance on their own is balanced through the ledger
// "In transit" under the asset root. Each entry's sync id is derived from the transaction's
// content (date, code, description, postings) and how many identical transactions precede it,
// so a second import of the same file, or of one with transactions inserted or reordered, adds
// only what is new. A failing batch leaves nothing of itself behind; earlier batches stay. Zero
// postings are left out (an adjustment line is never zero).
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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
  std::size_t transactions = 0;     // in the file
  std::size_t posted = 0;           // transactions with a new journal (one per posting date)
  std::size_t alreadyPresent = 0;   // transactions found from an earlier import
  std::size_t empty = 0;            // transactions of zero postings only: nothing to post
  std::size_t accountsCreated = 0;  // ledgers and groups
  std::size_t periodicRulesIgnored = 0;
};

// The sync id of each transaction in order: "books-" + 24 hex characters of a digest of its date,
// code, description, postings and the number of identical transactions before it.
std::vector<std::string> booksTransactionSyncIds(const PlainTextJournal& journal);

BooksImportResult importBooks(const BooksTransactionRunner& run, const PlainTextJournal& journal,
                              const DomainServices& services,
                              const BooksImportOptions& options = {});

}  // namespace kestrova::app
