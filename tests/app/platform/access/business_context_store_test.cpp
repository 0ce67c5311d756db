// The business context row through a real host and the page's database runtime.
#include "app/platform/access/business_context_store.h"

#include <gtest/gtest.h>

#include "testing/app_host_fixture.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

// A valid snapshot that the tests alter one part at a time. Role and role label differ, so mixing
// them up would show, and the currency is padded and in lower case to exercise its clean-up.
// Policy version 29 matters: at 28 the read would drop the submit grant, because no update grant
// stands beside it.
BusinessAccessSnapshot ownerSnapshot() {
  BusinessAccessSnapshot snapshot;
  snapshot.businessId = 42;
  snapshot.businessName = "Corner Shop";
  snapshot.role = "owner";
  snapshot.membershipStatus = "active";
  snapshot.policyVersion = 29;
  snapshot.roleLabel = "manager";
  snapshot.permissions = {{"sales.invoices.view", true}, {"sales.invoices.submit", false}};
  snapshot.settings = {" eur ", "Corner Shop", "Main street 1", "555", true};
  snapshot.issuedAt = "2026-03-01T10:00:00.000Z";
  return snapshot;
}

// Gives each test a page database of its own, a store under test and a clock that the test moves.
// Writes go through the store inside a transaction, while reads use the free function
// getBusinessContextState, so the checks see what was stored and not what the store remembers.
class BusinessContextStoreTest : public ::testing::Test {
 protected:
  // Passes on what the work returns, so a test can check the store's true or false answer after
  // the transaction has finished.
  template <typename Work>
  auto inTransaction(Work&& work) {
    return page_.database().withDatabaseTransaction(std::forward<Work>(work));
  }

  BusinessContext read() {
    return inTransaction(
        [](TransactionContext& context) { return getBusinessContextState(context); });
  }

  // The clock's present time in the text form that the store writes, for comparing with
  // lastPolicySyncAt.
  std::string now() const { return isoInstant(clock_.nowMillis()); }

  // Members are built in this order and destroyed in reverse: the fixture needs the folder's path
  // and the page needs the fixture, so the page must go first and the folder last.
  kestrova::testing::TempDir root_;
  kestrova::testing::AppHostFixture fixture_{root_.path()};
  kestrova::testing::AppPage page_ = fixture_.openPage("page");
  ManualClock clock_;
  // Read by the store's callback at the time of each call, so a test can switch the workspace away
  // without building a new store.
  bool workspaceActive_ = true;
  // The callback accepts a workspace only while the flag is set and the database name matches. The
  // clock is declared earlier because the store receives it here.
  BusinessContextStore store_{[this](const WorkspaceIdentity& workspace) {
                                return workspaceActive_ && workspace.databaseName == "doviklite.db";
                              },
                              clock_};
};

TEST_F(BusinessContextStoreTest, AMissingTableReadsAsPersonalAndIsCreatedWithRowOne) {
  // This read must come first, since it creates the table and the row that the query below looks
  // up.
  EXPECT_EQ(read(), BusinessContext{});
  const auto row = page_.database().getFirstAsync("SELECT id, mode FROM business_context_state");
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ((*row)["id"], 1);
  EXPECT_EQ((*row)["mode"], "personal");
}

TEST_F(BusinessContextStoreTest, AppliesASnapshotAndReadsItBack) {
  inTransaction([&](TransactionContext& context) {
    store_.applyBusinessContextSnapshot(context, ownerSnapshot());
  });
  const BusinessContext context = read();
  EXPECT_TRUE(context.isBusiness());
  EXPECT_EQ(context.businessId, 42);
  EXPECT_EQ(context.businessName, "Corner Shop");
  EXPECT_EQ(context.role, "owner");
  EXPECT_EQ(context.roleLabel, "manager");
  EXPECT_EQ(context.membershipStatus, "active");
  EXPECT_EQ(context.policyVersion, 29);
  EXPECT_EQ(context.permissions,
            (PermissionGrants{{"sales.invoices.view", true}, {"sales.invoices.submit", false}}));
  ASSERT_TRUE(context.remoteSettings.has_value());
  // The snapshot held " eur ", so the currency was trimmed and put in upper case on the way in.
  EXPECT_EQ(context.remoteSettings->currency, "EUR");
  EXPECT_EQ(context.remoteSettings->businessAddress, "Main street 1");
  EXPECT_TRUE(context.remoteSettings->automaticSyncEnabled);
  EXPECT_EQ(context.lastPolicySyncAt, "2026-03-01T10:00:00.000Z");

  // A snapshot without an issue time is stamped from the clock instead.
  BusinessAccessSnapshot unissued = ownerSnapshot();
  unissued.issuedAt.reset();
  inTransaction(
      [&](TransactionContext& context) { store_.applyBusinessContextSnapshot(context, unissued); });
  EXPECT_EQ(read().lastPolicySyncAt, now());
}

TEST_F(BusinessContextStoreTest, UpgradesStoredGrantsOnReadAndToleratesMalformedJson) {
  // The result is dropped on purpose: the read makes sure that row 1 exists, as the UPDATE below
  // would otherwise have nothing to change.
  read();
  // Plain SQL goes round the store so that the row can hold grants as policy version 27 left them,
  // including a value that is not a boolean.
  page_.database().runAsync(
      "UPDATE business_context_state SET mode = 'business', business_id = 1, "
      "membership_status = 'active', policy_version = 27, permissions_json = ? WHERE id = 1",
      {Json(R"({"sales.invoices.update": true, "stock.alerts.manage": true, "odd": "yes"})")});
  // At version 27 the update grant yields a submit grant, stock.alerts.manage is split into
  // create, update and delete and then dropped, and "odd" disappears because its value is the text
  // "yes".
  EXPECT_EQ(read().permissions, (PermissionGrants{{"sales.invoices.update", true},
                                                  {"sales.invoices.submit", true},
                                                  {"stock.alerts.create", true},
                                                  {"stock.alerts.update", true},
                                                  {"stock.alerts.delete", true}}));

  page_.database().runAsync(
      "UPDATE business_context_state SET permissions_json = '{broken', "
      "remote_settings_json = '[1]' WHERE id = 1");
  // '{broken' does not parse, and '[1]' parses but is an array, not an object. Both columns read
  // as absent while the mode survives, so the context stays a business one and refuses permissions
  // instead of falling back to personal rights.
  const BusinessContext context = read();
  EXPECT_FALSE(context.permissions.has_value());
  EXPECT_FALSE(context.remoteSettings.has_value());
  EXPECT_TRUE(context.isBusiness());
  EXPECT_FALSE(canUseBusinessPermission(context, "sales.invoices.update"));
}

TEST_F(BusinessContextStoreTest, RefusesMalformedSnapshotsAndWritesNothing) {
  inTransaction([&](TransactionContext& context) {
    store_.applyBusinessContextSnapshot(context, ownerSnapshot());
  });
  // The state to compare with at the end is a stored business context, so both a partial write and
  // a reset to personal would be noticed.
  const BusinessContext before = read();
  // Each entry breaks one field of a valid snapshot. The large business id is 2 to the power 53,
  // one more than the largest integer counted as safe in a double. A blank membership status
  // counts as missing, and "manager" is refused as a role although it is valid as a role label.
  const std::vector<std::pair<const char*, std::function<void(BusinessAccessSnapshot&)>>> faults = {
      {"business id zero", [](BusinessAccessSnapshot& s) { s.businessId = 0; }},
      {"business id beyond safe",
       [](BusinessAccessSnapshot& s) { s.businessId = 9007199254740992; }},
      {"unknown role", [](BusinessAccessSnapshot& s) { s.role = "manager"; }},
      {"no membership status", [](BusinessAccessSnapshot& s) { s.membershipStatus = " "; }},
      {"negative policy", [](BusinessAccessSnapshot& s) { s.policyVersion = -1; }},
      {"unknown role label", [](BusinessAccessSnapshot& s) { s.roleLabel = "admin"; }},
  };
  for (const auto& [name, fault] : faults) {
    BusinessAccessSnapshot snapshot = ownerSnapshot();
    // The stored context has id 42, so a snapshot that slipped through would change the row. The
    // fault is applied afterwards because two of the faults set the id themselves.
    snapshot.businessId = 43;
    fault(snapshot);
    // Runs each fault through both entry points, since the full snapshot and the access refresh
    // must refuse the same input.
    for (int variant = 0; variant < 2; ++variant) {
      try {
        inTransaction([&](TransactionContext& context) {
          if (variant == 0)
            store_.applyBusinessContextSnapshot(context, snapshot);
          else
            store_.updateBusinessAccessSnapshot(context, snapshot, "doviklite.db");
        });
        ADD_FAILURE() << name << " was accepted";
      } catch (const BusinessContextError& error) {
        EXPECT_STREQ(error.what(), "The business access snapshot is invalid.") << name;
      }
    }
  }
  EXPECT_EQ(read(), before);
}

TEST_F(BusinessContextStoreTest, AccessUpdateKeepsTheNameAndOnlyTheSyncSetting) {
  inTransaction([&](TransactionContext& context) {
    store_.applyBusinessContextSnapshot(context, ownerSnapshot());
  });
  // Nearly every field differs from the stored snapshot, so the checks below can tell which ones
  // the refresh takes over and which it leaves alone.
  BusinessAccessSnapshot refreshed = ownerSnapshot();
  refreshed.businessName = "Renamed on the server";
  refreshed.role = "staff";
  refreshed.roleLabel = "staff";
  refreshed.policyVersion = 30;
  refreshed.permissions = {{"pos.sell", true}};
  refreshed.settings = {"USD", "Other", "Elsewhere", "000", false};
  refreshed.issuedAt = "2026-04-01T00:00:00.000Z";

  // The database name is not the one the active workspace has, so the update answers false and the
  // stored role stays "owner".
  EXPECT_FALSE(inTransaction([&](TransactionContext& context) {
    return store_.updateBusinessAccessSnapshot(context, refreshed, "doviklite-account-x.db");
  }));
  EXPECT_EQ(read().role, "owner");

  EXPECT_TRUE(inTransaction([&](TransactionContext& context) {
    return store_.updateBusinessAccessSnapshot(context, refreshed, "doviklite.db");
  }));
  const BusinessContext context = read();
  EXPECT_EQ(context.businessName, "Corner Shop");
  EXPECT_EQ(context.role, "staff");
  EXPECT_EQ(context.policyVersion, 30);
  EXPECT_EQ(context.permissions, (PermissionGrants{{"pos.sell", true}}));
  // Only the last value, the sync switch, comes from the refresh. The currency stays EUR although
  // USD was sent, and the name and address are kept as well.
  EXPECT_EQ(context.remoteSettings,
            (BusinessRemoteSettings{"EUR", "Corner Shop", "Main street 1", "555", false}));
  EXPECT_EQ(context.lastPolicySyncAt, "2026-04-01T00:00:00.000Z");
}

TEST_F(BusinessContextStoreTest, ProfileAndSyncUpdatesApplyOnlyInBusinessMode) {
  // With no snapshot applied yet the context is personal, so both updates answer false and leave
  // it at its defaults.
  EXPECT_FALSE(inTransaction([&](TransactionContext& context) {
    return store_.updateBusinessProfileContextSnapshot(context, "A", "B", "C");
  }));
  EXPECT_FALSE(inTransaction([&](TransactionContext& context) {
    return store_.updateBusinessSyncPolicyContextSnapshot(context, true);
  }));
  EXPECT_EQ(read(), BusinessContext{});

  // The profile update runs in the same transaction as the snapshot, so it has to see the business
  // mode that is not committed yet.
  inTransaction([&](TransactionContext& context) {
    store_.applyBusinessContextSnapshot(context, ownerSnapshot());
    EXPECT_TRUE(
        store_.updateBusinessProfileContextSnapshot(context, "  New name ", " Road 2 ", "\t777 "));
  });
  // Moves the clock after the earlier writes, so the time checked at the end can only come from
  // the sync policy update.
  clock_.advance(60'000);
  inTransaction([&](TransactionContext& context) {
    EXPECT_TRUE(store_.updateBusinessSyncPolicyContextSnapshot(context, false));
  });
  const BusinessContext context = read();
  EXPECT_EQ(context.businessName, "New name");
  // Spaces and the tab around the profile values are gone, the name is written both to the context
  // and to its settings, and the currency is untouched by either update.
  EXPECT_EQ(context.remoteSettings,
            (BusinessRemoteSettings{"EUR", "New name", "Road 2", "777", false}));
  EXPECT_EQ(context.lastPolicySyncAt, now());
}

TEST_F(BusinessContextStoreTest, RevocationRefusesEveryGrantAndClearingReturnsToPersonal) {
  inTransaction([&](TransactionContext& context) {
    store_.applyBusinessContextSnapshot(context, ownerSnapshot());
  });
  // The business id is right but the database name is not, so nothing is revoked.
  EXPECT_FALSE(inTransaction([&](TransactionContext& context) {
    return store_.revokeBusinessAccess(context, 42, "another.db");
  }));
  EXPECT_TRUE(inTransaction([&](TransactionContext& context) {
    return store_.revokeBusinessAccess(context, 42, "doviklite.db");
  }));
  BusinessContext context = read();
  EXPECT_TRUE(context.isBusiness());
  EXPECT_EQ(context.businessId, 42);
  EXPECT_EQ(context.businessName, "Corner Shop");
  EXPECT_EQ(context.membershipStatus, "revoked");
  EXPECT_FALSE(context.role.has_value());
  EXPECT_FALSE(context.roleLabel.has_value());
  // Revoking leaves an empty set of grants, not an absent one. The mode, id and name stay, so the
  // context remains a business one that refuses, and does not turn into a personal one that
  // allows.
  EXPECT_EQ(context.permissions, PermissionGrants{});
  EXPECT_FALSE(canUseBusinessPermission(context, "sales.invoices.view"));
  EXPECT_THROW(inTransaction([](TransactionContext& context) {
                 requireBusinessPermission(context, "sales.invoices.view");
               }),
               BusinessPermissionError);

  inTransaction([&](TransactionContext& context) { store_.clearBusinessContextState(context); });
  EXPECT_EQ(read(), BusinessContext{});
  // The same permission that was refused a moment ago is granted again, because clearing brings
  // back personal mode.
  EXPECT_NO_THROW(inTransaction([](TransactionContext& context) {
    requireBusinessPermission(context, "sales.invoices.view");
  }));
}

TEST_F(BusinessContextStoreTest, NotifiesAfterCommitOnlyForTheActiveWorkspace) {
  std::vector<BusinessContext> heard;
  const int id = store_.subscribeToBusinessContextChanges(
      [&](const BusinessContext& context) { heard.push_back(context); });

  // Two writes in one transaction give two notifications, delivered in order after the commit.
  // Each carries the context as it stood after its own write, so the first still has automatic
  // sync on and the second has it off.
  inTransaction([&](TransactionContext& context) {
    store_.applyBusinessContextSnapshot(context, ownerSnapshot());
    store_.updateBusinessSyncPolicyContextSnapshot(context, false);
    EXPECT_TRUE(heard.empty()) << "notified before commit";
  });
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].businessId, 42);
  EXPECT_TRUE(heard[0].remoteSettings->automaticSyncEnabled);
  EXPECT_FALSE(heard[1].remoteSettings->automaticSyncEnabled);

  // The exception rolls the transaction back, so the pending notification of the clear is dropped
  // along with its write.
  EXPECT_THROW(inTransaction([&](TransactionContext& context) {
                 store_.clearBusinessContextState(context);
                 throw std::runtime_error("work failed");
               }),
               std::runtime_error);
  EXPECT_EQ(heard.size(), 2u) << "a rolled back write was announced";
  EXPECT_TRUE(read().isBusiness());

  // The clear is still carried out, but the callback now answers false for the workspace, so
  // listeners are not told.
  workspaceActive_ = false;
  inTransaction([&](TransactionContext& context) { store_.clearBusinessContextState(context); });
  EXPECT_EQ(heard.size(), 2u) << "a switched-away workspace was announced";

  // The workspace is made active again first, so that the silence checked below can only be due to
  // unsubscribing.
  workspaceActive_ = true;
  store_.unsubscribe(id);
  inTransaction([&](TransactionContext& context) { store_.clearBusinessContextState(context); });
  EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace kestrova::app
