#include "host/printing/attempt_record.h"

#include "host/printing/printing_error.h"
#include "host/printing/printing_store.h"

namespace kestrova::host {
namespace {

enum class Kind { String, Boolean, Any, NullableString, NullableAny };

struct MemberRule {
  const char* name;
  Kind kind;
};

constexpr MemberRule kFixedMembers[] = {
    {"id", Kind::String},
    {"scope", Kind::String},
    {"receiptId", Kind::String},
    {"reference", Kind::String},
    {"purpose", Kind::String},
    {"automatic", Kind::Boolean},
    {"status", Kind::String},
    {"createdAt", Kind::String},
    {"configuration", Kind::Any},
    {"document", Kind::NullableAny},
    {"outputHash", Kind::NullableString},
    {"rendererVersion", Kind::NullableString},
    {"jobId", Kind::NullableString},
    {"errorCode", Kind::NullableString},
};

[[noreturn]] void invalid() {
  throw PrintingError(printing_code::kInvalidAttempt);
}

const Json* present(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() || found->is_null() ? nullptr : &*found;
}

}  // namespace

Json normalizeAttempt(const Json& value) {
  if (!value.is_object())
    invalid();
  Json attempt = Json::object();
  for (const auto& rule : kFixedMembers) {
    const Json* member = present(value, rule.name);
    switch (rule.kind) {
      case Kind::String:
        if (member == nullptr || !member->is_string())
          invalid();
        break;
      case Kind::Boolean:
        if (member == nullptr || !member->is_boolean())
          invalid();
        break;
      case Kind::Any:
        if (member == nullptr)
          invalid();
        break;
      case Kind::NullableString:
        if (member != nullptr && !member->is_string())
          invalid();
        break;
      case Kind::NullableAny:
        break;
    }
    attempt[rule.name] = member != nullptr ? *member : Json(nullptr);
  }
  if (const Json* preset = present(value, "template"))
    attempt["template"] = *preset;
  if (const Json* revision = present(value, "sourceRevision")) {
    if (!revision->is_string())
      invalid();
    attempt["sourceRevision"] = *revision;
  }
  if (const Json* copyIds = present(value, "copyIds")) {
    if (!copyIds->is_array())
      invalid();
    for (const auto& id : *copyIds) {
      if (!id.is_string())
        invalid();
    }
    attempt["copyIds"] = *copyIds;
  }
  return attempt;
}

Json parseStoredAttempt(const std::string& payload) {
  Json attempt = Json::parse(payload, nullptr, false);
  if (!attempt.is_object())
    throw PrintingError(printing_code::kStorageFailed);
  attempt.erase(kOwnerStartMember);
  return attempt;
}

std::string serializeAttempt(const Json& attempt) {
  return attempt.dump();
}

}  // namespace kestrova::host
