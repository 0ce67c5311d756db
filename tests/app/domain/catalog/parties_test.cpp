/*
 * Drives customers and vendors through creation, update and archiving, and checks which currency
 * and price list a new document starts with. A step's work runs in a transaction on the fixture,
 * and later steps build on what earlier ones stored. Refusals come back as a code or text from the
 * fixture's failure reader, while audit records, queued sync operations and permissions are read
 * or set directly on the fixture.
 */
#include <gtest/gtest.h>

#include "app/domain/catalog/parties.h"
#include "app/domain/catalog/party_document_defaults.h"
#include "app/domain/catalog/price_lists.h"
#include "tests/app/domain/catalog/catalog_test_support.h"

namespace kestrova::app {
namespace {

using testing::CatalogFixture;

// GoogleTest builds a new object of this class for each test, so a test begins with a newly
// constructed fixture and an audit list of its own.
class PartiesTest : public ::testing::Test {
 protected:
  // An exception from createParty is not caught here and fails the test, so refusals are tested
  // through the fixture's failure method instead.
  Party create(PartyRole role, const PartyInput& input) {
    return fixture_.transaction(
        [&](TransactionContext& tx) { return createParty(tx, fixture_.services, role, input); });
  }
  Party update(PartyRole role, int64_t id, const PartyInput& input) {
    return fixture_.transaction([&](TransactionContext& tx) {
      return updateParty(tx, fixture_.services, role, id, input);
    });
  }

  CatalogFixture fixture_;
};

TEST_F(PartiesTest, RolesAreKeptAndWritesAreAuditedAndQueued) {
  // The name is stored trimmed, and a phone of nothing but spaces is stored as no phone. The true
  // in fourth place asks for the vendor role beside the customer role given to create.
  PartyInput both{"  Ahmad Trading ", std::string("  "), std::nullopt, true, {}, {}};
  const Party customer = create(PartyRole::Customer, both);
  EXPECT_EQ(customer.name, "Ahmad Trading");
  EXPECT_FALSE(customer.phone);
  EXPECT_TRUE(customer.isCustomer && customer.isVendor);
  EXPECT_TRUE(customer.syncId.starts_with("pty-"));

  // A vendor update keeps the vendor role, and the customer role unless asked.
  PartyInput vendorChange{"Ahmad", std::string("0991"), std::nullopt, std::nullopt, {}, {}};
  const Party updated = update(PartyRole::Vendor, customer.id, vendorChange);
  EXPECT_TRUE(updated.isVendor && updated.isCustomer);
  EXPECT_EQ(updated.phone, "0991");

  const auto listed = fixture_.transaction([](TransactionContext& tx) {
    // The same party is counted under both roles: two roles make one record that both lists show,
    // not two records.
    return std::make_pair(getParties(tx, PartyRole::Customer, {}).rows.size(),
                          getParties(tx, PartyRole::Vendor, {}).rows.size());
  });
  EXPECT_EQ(listed, std::make_pair(size_t{1}, size_t{1}));

  // One creation and one update have run, so two records are expected. ASSERT stops the test on
  // another count, because the next lines index into the list. The creation is filed under the
  // role it was called with, customers.
  ASSERT_EQ(fixture_.audit.records.size(), 2u);
  EXPECT_EQ(fixture_.audit.records[0].resource, "customers");
  EXPECT_EQ(fixture_.audit.records[1].action, "update");
  // The newest queued operation comes from the update and names the party by sync id, not by row
  // id.
  EXPECT_EQ(fixture_.sync.operations.back(), "upsert party " + customer.syncId);

  // Archiving as a vendor archives the one party.
  fixture_.transaction([&](TransactionContext& tx) {
    archiveParty(tx, fixture_.services, PartyRole::Vendor, customer.id);
  });
  // The check takes no role, so a party archived through its vendor role is refused for customers
  // as well. An id without a row, such as 999, gets a different text from an archived one.
  EXPECT_EQ(
      fixture_.failure([&](TransactionContext& tx) { ensureActivePartyExists(tx, customer.id); }),
      "Selected party is archived (id=" + std::to_string(customer.id) + ")");
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) { ensureActivePartyExists(tx, 999); }),
            "Selected party does not exist (id=999)");
}

TEST_F(PartiesTest, WritesAreRefusedWithTheirTexts) {
  const Party vendor = create(PartyRole::Vendor, {"Vendor", {}, {}, {}, {}, {}});
  // Prepares the archived list that one case below needs. It is created and archived in a single
  // transaction, and its id is read from the JSON that archivePriceList returns.
  const Json archivedList = fixture_.transaction([&](TransactionContext& tx) {
    const Json list = savePriceList(tx, fixture_.services, std::nullopt,
                                    {Json{{"en", "Old"}}, std::nullopt, std::nullopt}, {});
    return archivePriceList(tx, fixture_.services, list.at("id").get<int64_t>());
  });
  const int64_t archivedId = archivedList.at("id").get<int64_t>();

  struct Case {
    const char* name;
    PartyRole role;
    // Decides the call: a case with an id goes through updateParty, one without goes through
    // createParty.
    std::optional<int64_t> id;
    PartyInput input;
    std::string expected;
  };
  // A vendor addressed as a customer is refused with the same text as an id that does not exist.
  // SAR is a real currency outside the fixture's enabled EUR and USD, while ZZ is too short for a
  // currency code, so the two are refused with different keys.
  const Case cases[] = {
      {"blank name",
       PartyRole::Customer,
       std::nullopt,
       {" ", {}, {}, {}, {}, {}},
       "Party name is required"},
      {"vendor updated as a customer",
       PartyRole::Customer,
       vendor.id,
       {"X", {}, {}, {}, {}, {}},
       "Party not found"},
      {"unknown party", PartyRole::Vendor, 999, {"X", {}, {}, {}, {}, {}}, "Party not found"},
      {"archived price list",
       PartyRole::Customer,
       std::nullopt,
       {"X", {}, {}, {}, std::optional<int64_t>(archivedId), {}},
       "Price list not found"},
      {"disabled currency",
       PartyRole::Customer,
       std::nullopt,
       {"X", {}, {}, {}, {}, std::optional<std::string>("SAR")},
       "currencySettings.errors.disabled_currency"},
      {"unknown currency",
       PartyRole::Vendor,
       std::nullopt,
       {"X", {}, {}, {}, {}, std::optional<std::string>("ZZ")},
       "money.errors.invalid_currency"},
  };
  for (const Case& c : cases) {
    // A write that went through by mistake would give an empty string here, which matches no
    // expected text and so fails the case.
    EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
      if (c.id)
        updateParty(tx, fixture_.services, c.role, *c.id, c.input);
      else
        createParty(tx, fixture_.services, c.role, c.input);
    }),
              c.expected)
        << c.name;
  }

  // The services are copied so that dropping the auditor leaves the fixture's own set intact for
  // the last call. Without an auditor the write is refused rather than done unrecorded.
  DomainServices unaudited = fixture_.services;
  unaudited.audit = nullptr;
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    createParty(tx, unaudited, PartyRole::Customer, {"X", {}, {}, {}, {}, {}});
  }),
            "Party action requires scoped mutation audit");
  // From here on just customers.create is granted. The input also asks for the vendor role, so the
  // right to create customers is not enough and the second role needs its own permission.
  fixture_.permissions.allowAll = false;
  fixture_.permissions.granted = {"customers.create"};
  EXPECT_EQ(fixture_.failure([&](TransactionContext& tx) {
    createParty(tx, fixture_.services, PartyRole::Customer, {"X", {}, {}, true, {}, {}});
  }),
            "Permission denied: vendors.create");
}

// The two defaults are optionals inside optionals. An empty outer value leaves the stored default
// as it is, an outer value holding an empty inner one clears it, and a filled inner one sets it.
TEST_F(PartiesTest, DefaultsKeepClearAndKeepStoredValues) {
  const int64_t listId = fixture_.transaction([&](TransactionContext& tx) {
    return savePriceList(tx, fixture_.services, std::nullopt,
                         {Json{{"en", "Retail"}}, std::nullopt, std::nullopt}, {})
        .at("id")
        .get<int64_t>();
  });
  // The currency is trimmed and put in upper case before it is stored, so " eur " becomes EUR.
  const Party customer = create(
      PartyRole::Customer,
      {"C", {}, {}, {}, std::optional<int64_t>(listId), std::optional<std::string>(" eur ")});
  EXPECT_EQ(customer.defaultPriceListId, listId);
  EXPECT_EQ(customer.defaultCurrency, "EUR");
  // The stored list stays allowed after it was archived; the stored currency after it was
  // disabled.
  fixture_.transaction([&](TransactionContext& tx) {
    tx.runAsync("UPDATE price_lists SET archived_at = '2026-01-01' WHERE id = ?", {listId});
    tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"USD\"]'");
  });
  // Covers both ways in which an outdated default survives an update: the archived list is named
  // again by its id, and the disabled currency is left out of the input.
  const Party kept = update(PartyRole::Customer, customer.id,
                            {"C2", {}, {}, {}, std::optional<int64_t>(listId), {}});
  EXPECT_EQ(kept.defaultPriceListId, listId);
  EXPECT_EQ(kept.defaultCurrency, "EUR");
  // The typed empty optionals matter: they fill the outer optional with an empty inner one and so
  // clear the default. Plain {} would leave the outer one empty and keep the stored value.
  const Party cleared =
      update(PartyRole::Customer, customer.id,
             {"C2", {}, {}, {}, std::optional<int64_t>(), std::optional<std::string>()});
  EXPECT_FALSE(cleared.defaultPriceListId);
  EXPECT_FALSE(cleared.defaultCurrency);
}

TEST_F(PartiesTest, NewDocumentsStartWithThePartysCurrencyAndPriceList) {
  const int64_t wholesale = fixture_.transaction([&](TransactionContext& tx) {
    return savePriceList(tx, fixture_.services, std::nullopt, {Json{{"en", "Wholesale"}}, {}, {}},
                         {})
        .at("id")
        .get<int64_t>();
  });
  const Party euro =
      create(PartyRole::Customer, {"Euro buyer", std::nullopt, std::nullopt, std::nullopt,
                                   std::optional<int64_t>(wholesale), std::string("EUR")});
  const Party plain = create(PartyRole::Vendor, {"Plain", {}, {}, {}, {}, {}});
  // Joins currency and list id into one string, with "-" where no list was found, so that one
  // comparison covers both.
  auto defaults = [&](std::optional<int64_t> party, std::optional<std::string> returned = {}) {
    return fixture_.transaction([&](TransactionContext& tx) {
      const PartyDocumentDefaults found = newDocumentDefaults(tx, party, returned);
      return found.currency + " " + (found.priceListId ? std::to_string(*found.priceListId) : "-");
    });
  };
  const std::string w = std::to_string(wholesale);
  EXPECT_EQ(defaults(euro.id), "EUR " + w);
  EXPECT_EQ(defaults(euro.id, "USD"), "USD " + w);  // a return keeps its source's currency
  // A party without defaults, no party at all and an id that matches nothing start from the same
  // values. List 1 is the list the database already had, not the wholesale list made above.
  EXPECT_EQ(defaults(plain.id), "USD 1");
  EXPECT_EQ(defaults(std::nullopt), "USD 1");
  EXPECT_EQ(defaults(999), "USD 1");
  // Takes both of the euro buyer's defaults out of use, the list by archiving it and EUR by
  // leaving USD as the sole enabled currency, so the next read has to fall back for both.
  fixture_.transaction([&](TransactionContext& tx) {
    archivePriceList(tx, fixture_.services, wholesale);
    tx.runAsync("UPDATE app_settings SET enabled_currencies_json = '[\"USD\"]'");
  });
  // One enabled currency: the base; an archived default list: the preferred one.
  EXPECT_EQ(defaults(euro.id), "USD 1");
  // With every list archived there is nothing left to fall back to. The currency is still given
  // and the list is reported as absent, without an error.
  fixture_.transaction([](TransactionContext& tx) {
    tx.runAsync("UPDATE price_lists SET archived_at = '2026-01-01'");
  });
  EXPECT_EQ(defaults(euro.id), "USD -");
}

}  // namespace
}  // namespace kestrova::app
