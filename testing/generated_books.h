// A generated plain-text journal for the report tests and benchmarks: `transactions`
// transactions over `accounts` ledgers (spread over the five categories, each with a name of its
// own), dated over two years from 2023-01-01, two or three postings each, from a fixed seed. Every
// account is new to a workspace's chart, so an import creates it under its category with its
// leaf name. Pure and thread-safe.
#pragma once

#include <string>

namespace kestrova::testing {

std::string generatedBooksJournal(int transactions, int accounts = 80);

}  // namespace kestrova::testing
