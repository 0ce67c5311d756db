// What the catalogue's database tests share: the workspace fixture with two enabled currencies and
// a reader of failures (the code when the failure has one, else its text).
#pragma once

#include <functional>
#include <string>

#include "app/domain/catalog/catalog_error.h"
#include "app/domain/money/money_error.h"
#include "tests/app/domain/support/domain_fixture.h"

namespace kestrova::app::testing {

// The code of the failure (catalogue code, "currencySettings.errors.*", "money.errors.*"), else
// its text; "" when work succeeds.
inline std::string failureOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const CatalogError& error) {
    return error.code().empty() ? error.what() : error.code();
  } catch (const CurrencySettingsError& error) {
    return error.messageKey();
  } catch (const MoneyError& error) {
    return error.messageKey();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class CatalogFixture : public DomainFixture {
 public:
  CatalogFixture() {
    transaction([](TransactionContext& tx) {
      tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"EUR\",\"USD\"]'");
    });
  }

  // Runs work in its own transaction and returns its failure (see failureOf).
  std::string failure(const std::function<void(TransactionContext&)>& work) {
    return failureOf([&] { transaction([&](TransactionContext& tx) { work(tx); }); });
  }
};

}  // namespace kestrova::app::testing
