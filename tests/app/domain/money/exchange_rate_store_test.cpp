/*
 * Exercises saving and looking up exchange rates through SQL transactions on a fixture database.
 * The test class enables four currencies, then save() writes a rate through upsertExchangeRate and
 * read() runs a lookup inside a transaction and hands its result back. Tests save first and query
 * afterwards; the clock, audit records, sync operations and permissions they inspect or change sit
 * in fixture_. GoogleTest builds a new test object for each test, so expected row counts cover
 * that test's own saves. Refusals are compared by message text through rateFailure and
 * dateFailure.
 */
#include <gtest/gtest.h>

#include "app/domain/money/exchange_rate_store.h"
#include "app/domain/money/money_error.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app {
namespace {

using testing::DomainFixture;

// Turns a thrown std::exception into its message. The fallback return marks work that threw
// nothing, so a comparison with an expected message also fails when a refusal does not happen.
std::string rateFailure(const std::function<void()>& work) {
  try {
    work();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// JOD is left out of the enabled list, and the disabled-currency case in SavingValidatesAndAudits
// depends on that. fixture_ is declared before services_, so it is built first and destroyed last.
class ExchangeRateStoreTest : public ::testing::Test {
 protected:
  ExchangeRateStoreTest() {
    fixture_.transaction([](TransactionContext& sql) {
      sql.runAsync(
          "UPDATE app_settings SET enabled_currencies_json = '[\"USD\",\"SYP\",\"SAR\",\"EUR\"]'");
    });
    services_.domain = fixture_.services;
  }

  ExchangeRate save(const ExchangeRateInput& input) {
    return upsertExchangeRate(fixture_.runner(), input, services_);
  }

  // Result must be default-constructible and assignable, because the value leaves the transaction
  // callback through a captured reference. Callers name Result explicitly, since a lambda cannot
  // be deduced as a std::function argument.
  template <typename Result>
  Result read(const std::function<Result(TransactionContext&)>& work) {
    Result result{};
    fixture_.transaction([&](TransactionContext& sql) { result = work(sql); });
    return result;
  }

  DomainFixture fixture_;
  ExchangeRateServices services_;
};

TEST_F(ExchangeRateStoreTest, NewestRateWinsAndReverseRatesAreInverted) {
  // The leading nullopt is the id: without one a save adds a row, with one it updates that row.
  const ExchangeRate older = save({std::nullopt, "2024-03-01", "USD", "SYP", 13000});
  // Both saves use the same day and pair, so the date cannot decide between them. The advance
  // gives the second one a later createdAt.
  fixture_.clock.advance(1000);
  // Lower case and padding must be normalised on saving, or the lookup for USD and SYP below would
  // not return this row.
  const ExchangeRate newer = save({std::nullopt, "2024-03-01", "usd", " syp ", 13100});
  EXPECT_TRUE(newer.syncId.starts_with("fxr-"));
  EXPECT_EQ(newer.createdAt, isoInstant(fixture_.clock.nowMillis()));
  const auto found = read<std::optional<ExchangeRate>>([](TransactionContext& sql) {
    return findExchangeRate({"2024-03-01", "USD", "SYP"}, sql);
  });
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, newer.id);
  EXPECT_EQ(found->rate, 13100);
  EXPECT_NE(older.id, newer.id);

  save({std::nullopt, "2024-03-01", "SAR", "USD", 4});  // stored only as SAR → USD
  const auto directed = read<std::optional<DirectedExchangeRate>>([](TransactionContext& sql) {
    return findDirectedExchangeRate({"2024-03-01", "USD", "SAR"}, sql);
  });
  ASSERT_TRUE(directed);
  EXPECT_TRUE(directed->inverse);
  // Exact comparison works here because 1/4 has an exact binary form; exactRate carries the same
  // value as a fraction.
  EXPECT_EQ(directed->rate, 0.25);
  EXPECT_EQ(ratioText(directed->exactRate), "1/4");
  EXPECT_EQ(directed->fromCurrency, "USD");
  EXPECT_EQ(directed->toCurrency, "SAR");
  const auto quote = read<std::optional<SettlementExchangeQuote>>([](TransactionContext& sql) {
    return findSettlementExchangeQuote({"2024-03-01", "USD", "SAR"}, sql);
  });
  ASSERT_TRUE(quote);
  // The quote keeps the stored number as text with an inverse flag instead of a divided value, so
  // exchangeQuoteRate can still form exactly 1/4.
  EXPECT_EQ(quote->quote, (ExchangeQuote{"4", true}));
  EXPECT_EQ(ratioText(exchangeQuoteRate(quote->quote, Ratio{})), "1/4");
  // Unlike the directed lookup, this one returns the row as stored: SAR to USD at 4, although USD
  // to SAR was asked. A caller has to look at fromCurrency before using the rate.
  const auto pair = read<std::optional<ExchangeRate>>([](TransactionContext& sql) {
    return findExchangeRateForPair({"2024-03-01", "USD", "SAR"}, sql);
  });
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->fromCurrency, "SAR");
  EXPECT_EQ(pair->rate, 4);
}

TEST_F(ExchangeRateStoreTest, AnInvalidCurrencyNeverBorrowsAnotherPairsRate) {
  save({std::nullopt, "2024-03-01", "USD", "SYP", 13000});
  // The callback returns a dummy 0 because read() needs a value to store. A malformed code gives
  // an empty result here, not an exception.
  read<int>([](TransactionContext& sql) {
    EXPECT_FALSE(findExchangeRate({"2024-03-01", "US$", "SYP"}, sql));
    EXPECT_FALSE(findDirectedExchangeRate({"2024-03-01", "SYP", "??"}, sql));
    EXPECT_FALSE(findLatestDocumentExchangeRate("", "SYP", "2024-12-31", sql));
    EXPECT_TRUE(findExchangeRate({"2024-03-01", "usd", "syp"}, sql));
    return 0;
  });
}

TEST_F(ExchangeRateStoreTest, LatestForADocumentLooksBackInEitherDirection) {
  save({std::nullopt, "2024-01-10", "USD", "SYP", 12000});
  save({std::nullopt, "2024-02-10", "SYP", "USD", 0.00008});
  save({std::nullopt, "2024-04-10", "USD", "SYP", 14000});
  // Of the three rows, 2024-04-10 lies after the cutoff 2024-03-31, and 2024-02-10 is later than
  // 2024-01-10.
  const auto latest = read<std::optional<ExchangeRate>>([](TransactionContext& sql) {
    return findLatestDocumentExchangeRate("SYP", "USD", "2024-03-31", sql);
  });
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->rateDate, "2024-02-10");
  // The cutoff lies before the earliest row, 2024-01-10, so the search must come back empty and
  // not reach forward.
  EXPECT_FALSE(read<std::optional<ExchangeRate>>([](TransactionContext& sql) {
    return findLatestDocumentExchangeRate("USD", "SYP", "2023-12-31", sql);
  }));
}

// The domain's own error for every text that is not a calendar day, never another exception,
// and nothing stored.
std::string dateFailure(const std::function<void()>& work) {
  try {
    work();
  } catch (const ExchangeRateError& error) {
    return error.what();
  } catch (const std::exception& error) {
    // The prefix keeps a foreign exception from matching an expected text, even if its own message
    // happened to be the same.
    return std::string("unexpected ") + typeid(error).name() + ": " + error.what();
  }
  return "";
}

TEST_F(ExchangeRateStoreTest, DatesAreCheckedAsCalendarDays) {
  const std::string shape = "Exchange rate date must be YYYY-MM-DD";
  const std::string invalid = "Exchange rate date is invalid";
  // Two refusals are kept apart: text that is not four, two and two digits gets the shape message,
  // while well-formed text naming no real day gets the invalid one. 2024 is a leap year and 2023
  // is not, so February 29 passes only in 2024.
  const std::pair<std::string, std::string> cases[] = {
      {"2024-02-29", ""},
      {"2024-02-30", invalid},
      {"2023-02-29", invalid},
      {"2024-13-01", invalid},
      {"2024-00-10", invalid},
      {"2024-2-3", shape},
      {"2024-1--15", shape},
      {"202--01-31", shape},
      {"-024-01-01", shape},
      {"---1-01-01", shape},
      {"2024-01-1-", shape},
      {"2024-01-+1", shape},
      {"2024-01-15T00:00:00Z", shape},
  };
  for (const auto& [date, expected] : cases) {
    EXPECT_EQ(dateFailure([&] { save({std::nullopt, date, "USD", "SYP", 1}); }), expected) << date;
    // For the leap day the three lookups must run through without throwing. For a bad date the
    // first exception ends the work and has to pass through the transaction and read() unchanged.
    EXPECT_EQ(dateFailure([&] {
                read<int>([&](TransactionContext& sql) {
                  findExchangeRate({date, "USD", "SYP"}, sql);
                  findLatestDocumentExchangeRate("USD", "SYP", date, sql);
                  searchExchangeRateChoices({"USD", "SYP", std::nullopt, date}, "", 0, sql);
                  return 0;
                });
              }),
              expected)
        << date;
  }
  EXPECT_EQ(read<size_t>([](TransactionContext& sql) { return getExchangeRates(sql).size(); }), 1u)
      << "only the real day was stored";
}

TEST_F(ExchangeRateStoreTest, SavingValidatesAndAudits) {
  // The two codes differ as typed and match only after normalisation, so the equality check has to
  // follow it.
  EXPECT_EQ(rateFailure([&] {
              save({std::nullopt, "2024-03-01", "USD", "usd", 1});
            }),
            "Exchange rate currencies must be different");
  EXPECT_EQ(rateFailure([&] {
              save({std::nullopt, "2024-03-01", "USD", "SYP", 0});
            }),
            "Exchange rate must be positive");
  // NaN compares false with every number, so a check written as rate <= 0 would let it pass.
  EXPECT_EQ(rateFailure([&] {
              save({std::nullopt, "2024-03-01", "USD", "SYP", NAN});
            }),
            "Exchange rate must be positive");
  // GBP is refused as unsupported, while JOD in the next case is supported but not enabled by the
  // constructor; each has its own message.
  EXPECT_EQ(rateFailure([&] {
              save({std::nullopt, "2024-03-01", "USD", "GBP", 1});
            }),
            "Choose a supported currency.");
  EXPECT_EQ(rateFailure([&] {
              save({std::nullopt, "2024-03-01", "USD", "JOD", 1});
            }),
            "This currency is disabled for new entry. Enable it in Settings \u2192 Currencies.");
  // An id of 0 is refused as an identity, whereas 99 is well formed and fails because no such row
  // exists.
  EXPECT_EQ(rateFailure([&] {
              save({0, "2024-03-01", "USD", "SYP", 1});
            }),
            "Invalid exchange rate identity");
  EXPECT_EQ(rateFailure([&] {
              save({99, "2024-03-01", "USD", "SYP", 1});
            }),
            "Exchange rate not found");

  const ExchangeRate saved = save({std::nullopt, "2024-03-01", "USD", "SYP", 13000});
  // An update may change the rate but not what the rate is for: moving the date by one day is
  // refused.
  EXPECT_EQ(rateFailure([&] {
              save({saved.id, "2024-03-02", "USD", "SYP", 1});
            }),
            "Exchange rate date and currencies cannot change");
  // Archiving by direct SQL adds no audit record, so the count below still covers just the two
  // successful saves.
  fixture_.transaction([&](TransactionContext& sql) {
    sql.runAsync("UPDATE exchange_rates SET archived_at = '2024-04-01' WHERE id = ?",
                 SqlParams{saved.id});
  });
  const ExchangeRate updated = save({saved.id, "2024-03-01", "USD", "SYP", 13500});
  EXPECT_EQ(updated.rate, 13500);
  EXPECT_FALSE(updated.archivedAt) << "saving unarchives";
  // The insert and the update leave one record each; the refused saves before them leave none.
  ASSERT_EQ(fixture_.audit.records.size(), 2u);
  EXPECT_EQ(fixture_.audit.records[1].action, "update");
  EXPECT_EQ(fixture_.sync.operations.back(), "upsert exchange_rates " + saved.syncId);

  // Without an audit, nothing is written.
  ExchangeRateServices unaudited = services_;
  // Only the copy loses its audit. services_ keeps its own, so the next step fails on the
  // permission and not on this check.
  unaudited.domain.audit = nullptr;
  EXPECT_EQ(rateFailure([&] {
              upsertExchangeRate(fixture_.runner(), {std::nullopt, "2024-05-01", "USD", "SYP", 1},
                                 unaudited);
            }),
            "Exchange rate action requires scoped mutation audit");
  // Without the permission, nothing is written either.
  fixture_.permissions.allowAll = false;
  // Holding the update permission is not enough: a save without an id is checked against create.
  fixture_.permissions.granted = {"exchange-rates.update"};
  EXPECT_EQ(rateFailure([&] {
              save({std::nullopt, "2024-05-01", "USD", "SYP", 1});
            }),
            "Permission denied: exchange-rates.create");
  // The single row is the one saved earlier in this test.
  EXPECT_EQ(read<size_t>([](TransactionContext& sql) { return getExchangeRates(sql).size(); }), 1u);
}

// Stands in for the posted revaluations: it reports one syncId as recorded and ignores the
// executor.
class RecordedRates final : public RevaluationRateUsage {
 public:
  bool isRecordedInPostedRevaluation(SqlExecutor&, std::string_view syncId) override {
    return syncId == recorded;
  }
  std::string recorded;
};

TEST_F(ExchangeRateStoreTest, ARateRecordedInAPostedRevaluationKeepsItsValue) {
  const ExchangeRate saved = save({std::nullopt, "2024-03-01", "USD", "SYP", 13000});
  RecordedRates recorded;
  recorded.recorded = saved.syncId;
  // services_ gets only an address, so recorded must stay alive for each save made after this.
  services_.revaluations = &recorded;
  try {
    save({saved.id, "2024-03-01", "USD", "SYP", 14000});
    // Reached only if the save did not throw; FAIL then leaves the test at once.
    FAIL();
  } catch (const ExchangeRateError& error) {
    EXPECT_STREQ(error.what(), "This rate is recorded in a posted revaluation.");
    EXPECT_EQ(error.messageKey(), "journal.rateUsedByRevaluation");
  }
  EXPECT_NO_THROW(save({saved.id, "2024-03-01", "USD", "SYP", 13000})) << "same rate is allowed";
}

TEST_F(ExchangeRateStoreTest, SearchesBindTheirTextWithWildcardsEscaped) {
  // Two pairs over 28 days make 56 rows, which is one page of 50 and a second of 6.
  for (int day = 1; day <= 28; ++day) {
    // The zero keeps the date in YYYY-MM-DD shape: day 3 becomes 2024-02-03.
    const std::string date = "2024-02-" + std::string(day < 10 ? "0" : "") + std::to_string(day);
    save({std::nullopt, date, "USD", "SYP", 13000.0 + day});
    save({std::nullopt, date, "EUR", "USD", 1.1});
  }
  const ExchangeRatePage first = read<ExchangeRatePage>([](TransactionContext& sql) {
    return getExchangeRatesPage({"", 0, false}, sql);
  });
  EXPECT_EQ(first.rows.size(), 50u);
  EXPECT_TRUE(first.hasMore);
  EXPECT_EQ(first.rows.front().rateDate, "2024-02-28");
  const ExchangeRatePage second = read<ExchangeRatePage>([](TransactionContext& sql) {
    return getExchangeRatesPage({"", 1, false}, sql);
  });
  EXPECT_EQ(second.rows.size(), 6u);
  EXPECT_FALSE(second.hasMore);

  // Counts rows of the first page, so a result can never exceed the page size of 50.
  const auto count = [&](const std::string& text) {
    return read<size_t>([&](TransactionContext& sql) {
      return getExchangeRatesPage({text, 0, false}, sql).rows.size();
    });
  };
  // Words from different columns must match together: 13005 is the USD to SYP rate of day 5 alone.
  EXPECT_EQ(count("usd syp 13005"), 1u);
  EXPECT_EQ(count("eur usd 1.1"), 28u);
  EXPECT_EQ(count("%"), 0u) << "a percent sign matches itself only";
  EXPECT_EQ(count("2024_02"), 0u) << "an underscore matches itself only";
  EXPECT_EQ(count("' OR 1=1 --"), 0u);
  // The text matches all 56 rows, so page index 1 holds the last 6.
  const ExchangeRatePage searchedSecond = read<ExchangeRatePage>([](TransactionContext& sql) {
    return getExchangeRatesPage({"2024-02", 1, false}, sql);
  });
  EXPECT_EQ(searchedSecond.rows.size(), 6u) << "a searched page counts matches only";
  EXPECT_FALSE(searchedSecond.hasMore);

  // The pair is asked as SYP and USD but stored as USD to SYP, so choices match either direction.
  // The last field is an upper date limit, which leaves days 1 to 10.
  const ExchangeRatePage choices = read<ExchangeRatePage>([](TransactionContext& sql) {
    return searchExchangeRateChoices({"SYP", "USD", std::nullopt, "2024-02-10"}, "", 0, sql);
  });
  ASSERT_EQ(choices.rows.size(), 10u);
  EXPECT_EQ(choices.rows.front().rateDate, "2024-02-10");
  // The third field picks one exact day, and the search text narrows within it.
  const ExchangeRatePage onDay = read<ExchangeRatePage>([](TransactionContext& sql) {
    return searchExchangeRateChoices({"USD", "SYP", "2024-02-03", std::nullopt}, "13003", 0, sql);
  });
  ASSERT_EQ(onDay.rows.size(), 1u);
  EXPECT_EQ(read<size_t>([](TransactionContext& sql) {
              return getExchangeRatesForDate("2024-02-03", sql).size();
            }),
            2u);
  // The unknown id 9999 is skipped and does not make the call fail.
  const std::vector<ExchangeRate> byIds =
      read<std::vector<ExchangeRate>>([&](TransactionContext& sql) {
        return getExchangeRatesByIds({onDay.rows[0].id, 9999}, sql);
      });
  ASSERT_EQ(byIds.size(), 1u);
  EXPECT_EQ(byIds[0].rate, 13003);
}

TEST_F(ExchangeRateStoreTest, SearchesMatchTheRateAsTheSystemPrintsIt) {
  save({std::nullopt, "2024-03-01", "SYP", "USD", 0.0000769});
  save({std::nullopt, "2024-03-01", "SAR", "EUR", 1.0 / 13});
  // A rate this large prints with an exponent, so its 22-digit spelling must find nothing below.
  save({std::nullopt, "2024-03-02", "USD", "SYP", 1e21});
  const auto found = [&](const std::string& text) {
    return read<size_t>([&](TransactionContext& sql) {
      return getExchangeRatesPage({text, 0, false}, sql).rows.size();
    });
  };
  // Matching runs on the printed text, not on the numeric value: 7.69e-05 equals the first stored
  // rate but is not how it prints, so it finds no row.
  const std::pair<std::string, size_t> cases[] = {
      {"0.0000769", 1},
      {"syp usd 0.0000769", 1},
      {"7.69e-05", 0},
      {"0.07692307692307693", 1},
      {"0.0769230769230769", 1} /* a prefix */,
      {"1e+21", 1},
      {"1000000000000000000000", 0},
  };
  for (const auto& [text, count] : cases)
    EXPECT_EQ(found(text), count) << text;
  // The choices search uses the same printed text. The row is stored as SYP to USD, and the USD to
  // SYP row at 1e21 does not match.
  const ExchangeRatePage choices = read<ExchangeRatePage>([](TransactionContext& sql) {
    return searchExchangeRateChoices({"USD", "SYP", std::nullopt, std::nullopt}, "0.0000769", 0,
                                     sql);
  });
  ASSERT_EQ(choices.rows.size(), 1u);
  EXPECT_EQ(choices.rows[0].rate, 0.0000769);
}

}  // namespace
}  // namespace kestrova::app
