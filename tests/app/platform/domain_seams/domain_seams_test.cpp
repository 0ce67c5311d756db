// The domain's permission, audit and synchronisation seams as the workspace
// fills them.
#include <gtest/gtest.h>

#include "app/domain/store/domain_services.h"
#include "app/platform/access/business_context_store.h"
#include "app/platform/domain_seams/business_permission_check.h"
#include "app/platform/domain_seams/recording_domain_seams.h"
#include "testing/app_host_fixture.h"
#include "testing/temp_dir.h"

namespace kestrova::app {
namespace {

// Only the grants and the membership status differ between the staff contexts of these tests; the
// rest is fixed, so an answer that changes can be traced to one of those two. The status defaults
// to "active", and the "revoked" case passes another one to show that a matching grant alone is
// not enough.
BusinessContext staff(PermissionGrants grants, std::string status = "active") {
  BusinessContext context;
  context.mode = "business";
  context.businessId = 3;
  context.role = "staff";
  context.membershipStatus = std::move(status);
  context.policyVersion = 29;
  context.permissions = std::move(grants);
  return context;
}

// One question to the check: under this context, is the action on the resource allowed? The name
// is printed when the answer differs.
struct CheckCase {
  const char* name;
  BusinessContext context;
  const char* resource;
  const char* action;
  bool expected;
};

// A default BusinessContext stands for personal use: it needs no grants, yet unknown actions and
// resources are still refused. Staff cases show how a question maps to a grant: "move" on the
// chart of accounts is answered by its update grant, and creating a payment matching also needs
// purchase.bills.view, so two of the three grants give false and all three give true.
TEST(BusinessPermissionCheck, AnswersTheDomainByManifestKeyOrNamespace) {
  const CheckCase cases[] = {
      {"personal creates rates", BusinessContext{}, "exchange-rates", "create", true},
      {"personal refuses unknown action", BusinessContext{}, "exchange-rates", "explode", false},
      {"unknown resource", BusinessContext{}, "secrets", "view", false},
      {"granted by key", staff({{"settings.exchange_rates.update", true}}), "exchange-rates",
       "update", true},
      {"other action not granted", staff({{"settings.exchange_rates.update", true}}),
       "exchange-rates", "delete", false},
      {"granted by namespace", staff({{"accounting.chart_of_accounts.view", true}}),
       "accounting.chart_of_accounts", "view", true},
      {"named operation", staff({{"accounting.chart_of_accounts.update", true}}),
       "accounting.chart_of_accounts", "move", true},
      {"legacy alias", staff({{"treasury.items.create", true}}), "money-accounts", "create", true},
      {"revoked", staff({{"settings.exchange_rates.create", true}}, "revoked"), "exchange-rates",
       "create", false},
      {"requirement missing",
       staff({{"treasury.payments.view", true}, {"treasury.payments.allocate", true}}),
       "payment-matching", "create", false},
      {"requirement met",
       staff({{"treasury.payments.view", true},
              {"treasury.payments.allocate", true},
              {"purchase.bills.view", true}}),
       "payment-matching", "create", true},
  };
  CurrentBusinessContext current;
  // The check is built once, before any context is set, so it has to ask the provider again on
  // each call to see the contexts set in the loop.
  const BusinessPermissionCheck check(current.provider());
  for (const CheckCase& test : cases) {
    current.set(test.context);
    EXPECT_EQ(check.allows(test.resource, test.action), test.expected) << test.name;
  }
}

TEST(BusinessPermissionCheck, DomainRefusalsFollowTheContextAsItChanges) {
  CurrentBusinessContext current;
  const BusinessPermissionCheck check(current.provider());
  DomainServices services;
  // DomainServices holds a plain pointer here, so the check must outlive its use through services.
  services.permissions = &check;
  current.set(staff({}));
  EXPECT_THROW(requirePermission(services, "exchange-rates", "create"), PermissionDeniedError);
  current.set(staff({{"settings.exchange_rates.create", true}}));
  EXPECT_NO_THROW(requirePermission(services, "exchange-rates", "create"));
  // Without a provider there is no context to judge by, and the answer is a refusal, even for
  // viewing.
  EXPECT_FALSE(BusinessPermissionCheck(nullptr).allows("exchange-rates", "view"));
}

// Members are built in declaration order: the page comes from the fixture, which needs the path of
// the directory, so these three must keep their order.
class RecordingSeams : public ::testing::Test {
 protected:
  template <typename Work>
  void inTransaction(Work&& work) {
    page_.database().withDatabaseTransaction([&](TransactionContext& context) { work(context); });
  }

  kestrova::testing::TempDir root_;
  kestrova::testing::AppHostFixture fixture_{root_.path()};
  kestrova::testing::AppPage page_ = fixture_.openPage("page");
  RecordingMutationAudit audit_;
  RecordingSyncQueue sync_;
};

TEST_F(RecordingSeams, KeepWhatCommittedTransactionsReportedAndNothingOfRolledBackOnes) {
  inTransaction([&](TransactionContext& sql) {
    audit_.record(sql, {"exchange-rates", "create", "rate-1", Json{{"rate", "1.5"}}});
    sync_.enqueueUpsert(sql, "exchange-rates", "rate-1");
    EXPECT_TRUE(audit_.records().empty()) << "kept before commit";
  });
  // The throw leaves the work after both seams were told of the delete, so the rollback has
  // something to discard, and the same exception must reach the caller.
  EXPECT_THROW(inTransaction([&](TransactionContext& sql) {
                 audit_.record(sql, {"exchange-rates", "delete", "rate-1", Json::object()});
                 sync_.enqueueDelete(sql, "exchange-rates", "rate-1");
                 throw std::runtime_error("rolled back");
               }),
               std::runtime_error);
  inTransaction([&](TransactionContext& sql) { sync_.enqueueDelete(sql, "accounts", "acc-2"); });

  const std::vector<MutationAuditRecord> records = audit_.records();
  // An assertion that stops the test, because the next lines index the first record.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].resource, "exchange-rates");
  EXPECT_EQ(records[0].action, "create");
  EXPECT_EQ(records[0].recordSyncId, "rate-1");
  EXPECT_EQ(records[0].details, (Json{{"rate", "1.5"}}));
  // Operations come back in commit order, and the delete of rate-1 from the rolled back
  // transaction is absent between the two.
  EXPECT_EQ(sync_.operations(),
            (std::vector<QueuedSyncOperation>{{"upsert", "exchange-rates", "rate-1"},
                                              {"delete", "accounts", "acc-2"}}));
}

}  // namespace
}  // namespace kestrova::app
