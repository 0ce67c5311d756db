#include "app/platform/workspaces/account_profile.h"

#include <array>

#include "app/platform/workspaces/personal_name.h"
#include "base/database_name.h"
#include "base/random.h"

namespace kestrova::app {
namespace {

// clang-format off
constexpr std::array<ErrorText, 10> kWorkspaceTexts = {{
  {"", account_text::kAccountNotFound, "مساحة العمل غير موجودة."},
  {"", account_text::kActiveAccountCannotBeDeleted, "لا يمكن حذف مساحة العمل النشطة."},
  {"", account_text::kActivatedAccountCannotBeDeleted, "لا يمكن حذف مساحة عمل مفعّلة."},
  {"", account_text::kActiveAccountNotInitialized, "مساحة العمل النشطة لم تُهيَّأ بعد."},
  {"", "Account tokens need an access token.", "بيانات دخول الحساب تحتاج إلى رمز وصول."},
  {"", "Invalid account color.", "لون مساحة العمل غير صالح."},
  {"", "Invalid business id.", "معرّف النشاط غير صالح."},
  {"", "Invalid install id.", "معرّف التثبيت غير صالح."},
  {"", "The workspace registry is damaged: ", "سجل مساحات العمل تالف: "},
  {"", kPersonalNameInvalid, "يجب أن يتكون الاسم الشخصي من حرف واحد إلى 100 حرف."},
}};
// clang-format on

constexpr std::string_view kDigits36 = "0123456789abcdefghijklmnopqrstuvwxyz";

}  // namespace

std::span<const ErrorText> workspaceErrorTexts() {
  return kWorkspaceTexts;
}

namespace {

// Draws random bytes until count characters are collected. Bytes 252 to 255 are dropped, so one
// round can fall short and the outer loop then draws again. Byte 40 gives 40 % 36 = 4, the
// character '4'.
std::string randomBase36(std::size_t count) {
  std::string out;
  while (out.size() < count) {
    for (const char byte : randomBytes(count)) {
      const auto value = static_cast<unsigned char>(byte);
      // 252 = 7 * 36: values above it would favour the first characters.
      if (value < 252 && out.size() < count)
        out.push_back(kDigits36[value % 36]);
    }
  }
  return out;
}

[[noreturn]] void damaged(const std::string& member) {
  throw AccountRegistryError("The workspace registry is damaged: invalid " + member + ".");
}

std::string text(const Json& value, const char* member) {
  const auto found = value.find(member);
  if (found == value.end() || !found->is_string())
    damaged(member);
  return found->get<std::string>();
}

// Absent and null both mean no value; any other type than a string counts as damage.
std::optional<std::string> optionalText(const Json& value, const char* member) {
  const auto found = value.find(member);
  if (found == value.end() || found->is_null())
    return std::nullopt;
  if (!found->is_string())
    damaged(member);
  return found->get<std::string>();
}

}  // namespace

// Takes the lowest digit first and inserts it in front: 1300 leaves remainder 4, then 36 leaves 0,
// then 1 leaves 1, which gives "104". The early return supplies the digit for zero, where the loop
// would produce an empty text, and also covers negative numbers.
std::string base36(int64_t value) {
  if (value <= 0)
    return "0";
  std::string out;
  while (value > 0) {
    out.insert(out.begin(), kDigits36[value % 36]);
    value /= 36;
  }
  return out;
}

std::string newAccountId(const Clock& clock) {
  return "acct-" + base36(clock.nowMillis()) + "-" + randomBase36(6);
}

std::string newInstallId(const Clock& clock) {
  return "qvo-" + base36(clock.nowMillis()) + "-" + randomBase36(8);
}

std::string newInstallationId() {
  return "qvo-" + randomUuidV4();
}

std::string accountDatabaseName(std::string_view accountId) {
  return "doviklite-account-" + std::string(accountId) + ".db";
}

std::string defaultAccountLabel(std::size_t position) {
  return "Account " + std::to_string(position + 1);
}

// Position 7 gives 7 % 6 = 1, the second colour.
std::string paletteColor(std::size_t position) {
  return kAccountPalette[position % kAccountPalette.size()];
}

WorkspaceProfile AccountProfile::toWorkspaceProfile(bool standaloneResetPending) const {
  WorkspaceProfile profile;
  profile.accountId = id;
  profile.databaseName = databaseName;
  profile.state = activationState;
  if (businessId)
    profile.businessId = std::to_string(*businessId);
  profile.standaloneResetPending = standaloneResetPending;
  profile.label = label;
  return profile;
}

Json AccountProfile::toJson() const {
  Json value = {{"id", id},
                {"label", label},
                {"color", color},
                {"icon", icon ? Json(*icon) : Json()},
                {"installId", installId},
                {"databaseName", databaseName},
                {"activationState", activationState},
                {"createdAt", createdAt},
                {"lastUsedAt", lastUsedAt}};
  if (businessId)
    value["businessId"] = *businessId;
  return value;
}

AccountProfile AccountProfile::fromJson(const Json& value) {
  if (!value.is_object())
    damaged("profile");
  AccountProfile profile;
  profile.id = text(value, "id");
  if (profile.id.empty())
    damaged("id");
  profile.label = text(value, "label");
  profile.color = text(value, "color");
  profile.icon = optionalText(value, "icon");
  profile.installId = text(value, "installId");
  profile.databaseName = text(value, "databaseName");
  if (!isValidDatabaseName(profile.databaseName))
    damaged("databaseName");
  profile.activationState = text(value, "activationState");
  if (profile.activationState != kDraftState && profile.activationState != kActivatedState)
    damaged("activationState");
  const auto business = value.find("businessId");
  if (business != value.end() && !business->is_null()) {
    // The type is tested first because reading a text as a number would raise the JSON library's
    // own error instead of AccountRegistryError.
    if (!business->is_number_integer() || business->get<int64_t>() < 1)
      damaged("businessId");
    profile.businessId = business->get<int64_t>();
  }
  profile.createdAt = text(value, "createdAt");
  profile.lastUsedAt = text(value, "lastUsedAt");
  return profile;
}

}  // namespace kestrova::app
