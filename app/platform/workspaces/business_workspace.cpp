#include "app/platform/workspaces/business_workspace.h"

namespace kestrova::app {
namespace {

constexpr int kMaxCompletionRuns = 25;
constexpr int64_t kMaxSafeInteger = 9007199254740991;

[[noreturn]] void invalidSnapshot() {
  throw BusinessContextError();
}

// The presence test must come before the lookup, since operator[] on a const JSON object has no
// defined result for a missing key.
std::string member(const Json& object, const char* name) {
  if (!object.is_object() || !object.contains(name) || !object[name].is_string())
    invalidSnapshot();
  return object[name].get<std::string>();
}

// The currency comes from the set-up, not from the business settings. The fallback values only
// fill the template reference: prepareBusinessWorkspace has already refused a missing key or
// version before it calls this.
BusinessAccountingSetup setupOf(const BusinessEnrollment& enrollment) {
  BusinessAccountingSetup setup;
  setup.version = 1;
  setup.country = enrollment.country;
  setup.baseCurrency = enrollment.setupCurrency;
  setup.chartTemplate = {enrollment.templateKey.value_or(""),
                         enrollment.templateVersion.value_or(0)};
  return setup;
}

// The snapshot applied in full to a workspace without a business, else only its access part;
// the sync state keeps the role and membership.
void applyAccess(TransactionContext& context, const BusinessAccessSnapshot& snapshot,
                 const WorkspaceAccessPort& access, BusinessSynchronization& sync) {
  // The context is read in the same transaction as the writes, so the choice between a full apply
  // and an access update rests on the state being changed.
  const BusinessContext current = access.readBusinessContext(context);
  if (current.businessId && *current.businessId != snapshot.businessId)
    throw BusinessWorkspaceError(business_text::kAnotherBusiness);
  if (!current.businessId)
    access.applyBusinessContext(context, snapshot);
  else
    access.updateBusinessAccess(context, snapshot);
  sync.storeMembership(context, snapshot.role, snapshot.membershipStatus);
}

}  // namespace

BusinessAccessSnapshot businessAccessSnapshot(const BusinessEnrollment& enrollment) {
  BusinessAccessSnapshot snapshot;
  snapshot.businessId = enrollment.businessId;
  snapshot.businessName = enrollment.businessName;
  snapshot.role = member(enrollment.membership, "role");
  snapshot.membershipStatus = member(enrollment.membership, "status");
  // The membership role and the policy's role label are separate values with separate lists:
  // "manager" is valid only as a label, so a manager has the role "staff" or "owner".
  if ((snapshot.role != "owner" && snapshot.role != "staff") ||
      snapshot.membershipStatus != "active")
    invalidSnapshot();
  const Json& policy = enrollment.policy;
  if (!policy.is_object() || !policy.contains("version") || !policy["version"].is_number_integer())
    invalidSnapshot();
  snapshot.policyVersion = policy["version"].get<int64_t>();
  if (snapshot.policyVersion < -kMaxSafeInteger || snapshot.policyVersion > kMaxSafeInteger)
    invalidSnapshot();
  snapshot.roleLabel = member(policy, "role_label");
  if (snapshot.roleLabel != "owner" && snapshot.roleLabel != "manager" &&
      snapshot.roleLabel != "staff")
    invalidSnapshot();
  if (!policy.contains("permissions") || !policy["permissions"].is_object())
    invalidSnapshot();
  // One grant that is not a boolean rejects the whole snapshot; skipping it would silently change
  // what the person may do.
  for (const auto& [permission, granted] : policy["permissions"].items()) {
    if (!granted.is_boolean())
      invalidSnapshot();
    snapshot.permissions[permission] = granted.get<bool>();
  }
  snapshot.settings.businessName = enrollment.businessName;
  snapshot.settings.businessPhone = enrollment.businessPhone;
  snapshot.settings.businessAddress = enrollment.businessAddress;
  // The set-up currency wins, and the settings currency is used only when the set-up has none, as
  // can happen with a legacy business.
  snapshot.settings.currency = enrollment.setupCurrency.value_or(enrollment.currency.value_or(""));
  snapshot.settings.automaticSyncEnabled = enrollment.automaticSyncEnabled;
  validateBusinessAccessSnapshot(snapshot);
  return snapshot;
}

AccountingSetupResult prepareBusinessWorkspace(
    DatabaseRuntime& runtime, const BusinessEnrollment& enrollment, const std::string& source,
    const std::function<void()>& assertCurrent, const AccountProfile& profile,
    const WorkspaceAccessPort& access, BusinessSynchronization& sync) {
  // Both conditions are needed: a legacy business with source "create" takes the normal path and
  // must bring a currency, template key and version.
  const bool legacyJoin = enrollment.legacy && source == "join";
  if (!legacyJoin &&
      (!enrollment.setupCurrency || !enrollment.templateKey || !enrollment.templateVersion))
    throw BusinessWorkspaceError(business_text::kSetupIncomplete);
  // Checked before anything is written: a bad snapshot must not leave a half-prepared workspace.
  const BusinessAccessSnapshot snapshot = businessAccessSnapshot(enrollment);
  // Called again after the transaction has returned. An exception from that second call stops the
  // caller from going on, but it is not raised inside the transaction.
  if (assertCurrent)
    assertCurrent();
  const auto result =
      runtime.withBusinessAccountingSetupTransaction(source, [&](TransactionContext& context) {
        // Checked inside the transaction, so the database compared with the profile is the one
        // about to be written. The profile must also match the enrolment's business and device
        // installation.
        if (context.identity() != profile.toWorkspaceProfile(false).identity() ||
            profile.businessId != enrollment.businessId ||
            profile.installId != enrollment.deviceInstallId)
          throw BusinessWorkspaceError(business_text::kWorkspaceChanged);
        const AccountingSetupResult outcome =
            legacyJoin
                ? initializeLegacyBusinessAccountingSetup(context, enrollment.businessId, access)
                : initializeBusinessAccountingSetup(context, enrollment.businessId,
                                                    setupOf(enrollment), source, access);
        // A repeated call gets AlreadyInitialized and skips this block, so it neither overwrites
        // the business profile nor restarts a download-first join. The access part below is
        // refreshed in both cases.
        if (outcome == AccountingSetupResult::Initialized) {
          access.setBusinessProfile(context, enrollment.businessName, enrollment.businessAddress,
                                    enrollment.businessPhone);
          if (source == "join")
            sync.prepareDownloadFirstJoin(context, enrollment.businessId);
          else
            sync.linkAndEnable(context, enrollment.businessId);
        }
        applyAccess(context, snapshot, access, sync);
        return outcome;
      });
  if (assertCurrent)
    assertCurrent();
  return result;
}

SyncRunReport completeBusinessWorkspace(BusinessSynchronization& sync, int64_t businessId,
                                        const std::function<int64_t()>& currentBusinessId) {
  for (int run = 0; run < kMaxCompletionRuns; ++run) {
    const SyncRunReport report = sync.runManualSync();
    // The business is checked before the report is judged, so even a complete report is refused if
    // onboarding has moved to another business. A report that names no business passes this test.
    if ((currentBusinessId && currentBusinessId() != businessId) ||
        (report.businessId && *report.businessId != businessId))
      throw BusinessWorkspaceError(business_text::kBusinessChanged);
    // All the conditions must hold in the same run. With 40 changes received and 38 applied, or
    // with the mode still "download_first", the loop runs again; after the 25th such run it gives
    // up.
    if (!report.hasMoreWork && report.conflicts == 0 && report.received == report.applied &&
        report.status == "active" && report.mode == "normal")
      return report;
  }
  throw SyncIncompleteError();
}

void activateBusinessIdentity(DatabaseRuntime& runtime, const BusinessEnrollment& enrollment,
                              const WorkspaceAccessPort& access, BusinessSynchronization& sync) {
  if (access.domain == nullptr)
    throw std::logic_error("activating a business needs the domain's rules");
  const BusinessAccessSnapshot snapshot = businessAccessSnapshot(enrollment);
  runtime.withDatabaseTransaction([&](TransactionContext& context) {
    const auto setup = context.getFirstAsync(
        "SELECT s.business_id FROM business_accounting_setup AS s JOIN account_chart AS c "
        "ON c.id = 1 AND c.template_key = s.template_key "
        "AND c.template_version = s.template_version WHERE s.id = 1");
    const auto state = sync.readSyncState(context);
    const bool ready =
        setup && setup->at("business_id") == Json(enrollment.businessId) &&
        state.businessId == enrollment.businessId && state.mode == "normal" &&
        access.domain->workspaceChartComplete(context) &&
        context.getFirstAsync("SELECT 1 AS found FROM inventory_policy_revisions LIMIT 1");
    if (!ready)
      throw BusinessWorkspaceError(business_text::kLocalSetupIncomplete);
    applyAccess(context, snapshot, access, sync);
  });
}

}  // namespace kestrova::app
