// Preparing, completing and activating a business workspace on a real database, with the real
// business context and settings stores and a synchronisation engine that reports what it is told.
#include <gtest/gtest.h>

#include "app/platform/workspaces/business_workspace.h"
#include "tests/app/platform/workspaces/workspace_fixture.h"

namespace kestrova::app {
namespace {

using testing::messageOf;

// Synchronisation that keeps its state in memory and answers runs from a script.
class ScriptedSynchronization final : public BusinessSynchronization {
 public:
  // Reached by the "join" path. The "download_first" mode it leaves behind stays until a scripted
  // run completes, which is what makes activation refuse in the join test.
  void prepareDownloadFirstJoin(TransactionContext&, int64_t businessId) override {
    calls.push_back("download-first " + std::to_string(businessId));
    state.businessId = businessId;
    state.mode = "download_first";
  }
  // Sets the mode to "normal" at once, unlike the download-first variant, so a created business is
  // never in the state that blocks activation.
  void linkAndEnable(TransactionContext&, int64_t businessId) override {
    calls.push_back("link " + std::to_string(businessId));
    state.businessId = businessId;
    state.mode = "normal";
  }
  // Logs its arguments and leaves `state` alone. Because all three writers append to the same
  // list, a test can check their order as well as their arguments.
  void storeMembership(TransactionContext&, const std::string& role,
                       const std::string& status) override {
    calls.push_back("membership " + role + " " + status);
  }
  // The counter rises before the comparison, so with `completeOnRun` at 3 the runs numbered 1 and
  // 2 report unfinished work (first field true) and run 3 resets the mode and reports the end.
  // Later runs keep reporting the end.
  SyncRunReport runManualSync() override {
    ++runs;
    if (runs < completeOnRun)
      return {true, 0, 3, 3, "active", state.mode, state.businessId};
    state.mode = "normal";
    return {false, 0, 2, 2, "active", "normal", state.businessId};
  }
  // Ignores the executor: the state lives in this object, so a rolled-back transaction would not
  // undo it or the call log.
  State readSyncState(SqlExecutor&) override { return state; }

  State state;
  std::vector<std::string> calls;
  int runs = 0;
  // A value above the caller's limit on runs makes synchronisation look endless; the join test
  // uses 1000 for this.
  int completeOnRun = 3;
};

// Builds an enrollment that `prepare` accepts for this profile. Tests then spoil or change single
// fields, so each refusal can be traced to one cause.
BusinessEnrollment enrollmentFor(const AccountProfile& profile) {
  BusinessEnrollment enrollment;
  // The profile must belong to a business: the optional id is dereferenced without a check, so a
  // personal profile must not be passed.
  enrollment.businessId = *profile.businessId;
  enrollment.businessName = "Corner Shop";
  enrollment.businessPhone = "+963 11";
  enrollment.businessAddress = "Souq street";
  enrollment.country = "SY";
  enrollment.currency = "SYP";
  enrollment.setupCurrency = "SYP";
  enrollment.templateKey = "general-trading";
  enrollment.templateVersion = 3;
  // Has to equal the install id of the profile being prepared; a different one is refused as a
  // changed workspace.
  enrollment.deviceInstallId = profile.installId;
  enrollment.membership = {{"role", "owner"}, {"status", "active"}};
  enrollment.policy = {
      {"version", 29}, {"role_label", "owner"}, {"permissions", {{"sales.invoices.view", true}}}};
  return enrollment;
}

struct BusinessWorkspaceTest : ::testing::Test {
  // Declared before the page because the page is built from it, and destroyed after it because
  // members go in reverse order.
  testing::WorkspaceFixture fixture;
  std::unique_ptr<WorkspacePage> page = fixture.openPage();
  ScriptedSynchronization sync;
  AccountProfile profile;

  // The order matters: the store is initialised before it can add the business account, and the
  // switch needs the id that this returns. Afterwards `page->database()` works on the business
  // workspace.
  void SetUp() override {
    page->store().initialize();
    profile = page->store().ensureBusinessAccount(41, "Corner Shop", "qvo-device-1");
    page->store().switchAccount(profile.id);
  }

  // Passes the `profile` member as it is at the time of the call, so a test that moves to another
  // workspace must assign that member as well as switch the store.
  AccountingSetupResult prepare(const BusinessEnrollment& enrollment, const std::string& source) {
    return prepareBusinessWorkspace(page->database(), enrollment, source, {}, profile,
                                    page->accessPort(), sync);
  }
  // Read in a set-up transaction: a workspace whose set-up is pending opens only for that.
  BusinessContext context() {
    return page->database().withBusinessAccountingSetupTransaction(
        "create", [](TransactionContext& tx) { return getBusinessContextState(tx); });
  }
};

TEST_F(BusinessWorkspaceTest, ACreatedBusinessIsPreparedCompletedAndActivated) {
  const BusinessEnrollment enrollment = enrollmentFor(profile);
  EXPECT_EQ(prepare(enrollment, "create"), AccountingSetupResult::Initialized);
  const BusinessContext prepared = context();
  EXPECT_EQ(prepared.mode, "business");
  EXPECT_EQ(prepared.businessId, 41);
  EXPECT_EQ(prepared.role, "owner");
  EXPECT_EQ(prepared.membershipStatus, "active");
  // A created business is linked first and its membership stored second, with no download-first
  // step.
  EXPECT_EQ(sync.calls, (std::vector<std::string>{"link 41", "membership owner active"}));
  EXPECT_EQ(
      *page->database().getFirstAsync(
          "SELECT business_name, currency, business_country FROM app_settings"),
      (Json{{"business_country", "SY"}, {"business_name", "Corner Shop"}, {"currency", "SYP"}}));

  // The callback tells the current business id, here the same 41, so completion goes on. It
  // repeats runs until one reports the end: two unfinished, then the third.
  EXPECT_EQ(completeBusinessWorkspace(sync, 41, [] { return int64_t{41}; }).status, "active");
  EXPECT_EQ(sync.runs, 3);
  // Comes after completion, when the synchronisation mode is "normal". The 29 read below is the
  // version in the enrollment's policy.
  activateBusinessIdentity(page->database(), enrollment, page->accessPort(), sync);
  EXPECT_EQ(context().policyVersion, 29);

  // Preparing again finds the set-up done and only refreshes access.
  EXPECT_EQ(prepare(enrollment, "create"), AccountingSetupResult::AlreadyInitialized);
}

TEST_F(BusinessWorkspaceTest, RefusalsLeaveNothingBehind) {
  BusinessEnrollment enrollment = enrollmentFor(profile);
  struct Case {
    // Edits a copy of the valid enrollment, so every case differs from an accepted one in a single
    // field.
    std::function<void(BusinessEnrollment&)> change;
    std::string source;
    std::string message;
  };
  // The last four cases share one message though they break different parts: the membership
  // status, the role label, a permission that is text instead of a boolean, and a version of 2^53
  // given as a floating-point number.
  const std::vector<Case> cases = {
      {[](BusinessEnrollment& e) { e.templateKey.reset(); }, "create",
       "The business accounting setup is incomplete."},
      {[](BusinessEnrollment& e) { e.deviceInstallId = "qvo-other"; }, "create",
       "The onboarding workspace changed."},
      {[](BusinessEnrollment& e) { e.membership["status"] = "revoked"; }, "create",
       "The business access snapshot is invalid."},
      {[](BusinessEnrollment& e) { e.policy["role_label"] = "boss"; }, "create",
       "The business access snapshot is invalid."},
      {[](BusinessEnrollment& e) { e.policy["permissions"]["x.view"] = "yes"; }, "create",
       "The business access snapshot is invalid."},
      {[](BusinessEnrollment& e) { e.policy["version"] = 9007199254740992.0; }, "create",
       "The business access snapshot is invalid."},
  };
  for (const auto& c : cases) {
    BusinessEnrollment changed = enrollment;
    c.change(changed);
    EXPECT_EQ(messageOf([&] { prepare(changed, c.source); }), c.message) << c.message;
  }
  // The refusals came before any synchronisation step, and the context is still the personal one,
  // so a corrected enrollment can be tried on the same workspace.
  EXPECT_TRUE(sync.calls.empty());
  EXPECT_EQ(context().mode, "personal");

  // A workspace already linked to another business.
  page->database().withBusinessAccountingSetupTransaction("create", [](TransactionContext& tx) {
    // Written straight to the table, leaving the profile at business 41. The refusal below
    // therefore depends on the stored context (77) and not on the profile, which still matches the
    // enrollment.
    tx.runAsync(
        "UPDATE business_context_state SET mode = 'business', business_id = 77, "
        "membership_status = 'active'");
  });
  EXPECT_EQ(messageOf([&] { prepare(enrollment, "create"); }),
            "The local workspace already contains business activity");
}

TEST_F(BusinessWorkspaceTest, AJoinDownloadsFirstAndCompletionIsBounded) {
  BusinessEnrollment enrollment = enrollmentFor(profile);
  // The membership role and the policy's role label are separate values: "staff" goes to the
  // synchronisation engine, while "manager" is what the context returns as its label.
  enrollment.membership["role"] = "staff";
  enrollment.policy["role_label"] = "manager";
  EXPECT_EQ(prepare(enrollment, "join"), AccountingSetupResult::Initialized);
  EXPECT_EQ(sync.calls, (std::vector<std::string>{"download-first 41", "membership staff active"}));
  EXPECT_EQ(context().roleLabel, "manager");
  // Downloading first: not ready to activate.
  EXPECT_EQ(messageOf([&] {
              // No run has been made yet, so the mode is still "download_first" and activation is
              // refused.
              activateBusinessIdentity(page->database(), enrollment, page->accessPort(), sync);
            }),
            "The local business workspace setup is incomplete.");

  // Out of reach on purpose. Completion gives up with an exception after 25 runs instead of
  // looping for as long as work remains.
  sync.completeOnRun = 1000;
  EXPECT_THROW(completeBusinessWorkspace(sync, 41, [] { return int64_t{41}; }),
               SyncIncompleteError);
  EXPECT_EQ(sync.runs, 25);
  // The callback answers 42 while 41 is being completed. The script still never finishes, so
  // getting this message and not the incomplete error shows that the changed id is noticed before
  // the runs are used up.
  EXPECT_EQ(messageOf([&] { completeBusinessWorkspace(sync, 41, [] { return int64_t{42}; }); }),
            "The onboarding business changed.");

  // A legacy business joined without a recorded set-up.
  auto legacyProfile = page->store().ensureBusinessAccount(43, "Old", "qvo-device-1");
  page->store().switchAccount(legacyProfile.id);
  // `prepare` reads this member, so without the assignment it would pair the new enrollment with
  // the profile of business 41.
  profile = legacyProfile;
  BusinessEnrollment legacy = enrollmentFor(legacyProfile);
  // This flag goes with the two missing set-up values below. Without it, a missing template key is
  // refused, as the first refusal case shows for a created business.
  legacy.legacy = true;
  legacy.templateKey.reset();
  legacy.setupCurrency.reset();
  EXPECT_EQ(prepare(legacy, "join"), AccountingSetupResult::Initialized);
  // The enrollment still carries template version 3, yet 2 is stored along with set-up version 0,
  // so a legacy join does not copy the version it was given.
  EXPECT_EQ(*page->database().getFirstAsync(
                "SELECT setup_version, template_version FROM business_accounting_setup"),
            (Json{{"setup_version", 0}, {"template_version", 2}}));
}

}  // namespace
}  // namespace kestrova::app
