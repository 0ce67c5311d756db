/*
 * Checks attempt records on their way in and when they are read back from storage, both against
 * the one table kFixedMembers. normalizeAttempt builds a new object from the members it knows and
 * blames the caller for a bad one; parseStoredAttempt keeps the stored object and reports a
 * storage failure instead.
 */
#include "host/printing/attempt_record.h"

#include "base/json_members.h"
#include "host/printing/printing_error.h"
#include "host/printing/printing_store.h"

namespace kestrova::host {
namespace {

enum class Kind { String, Boolean, Any, NullableString, NullableAny };

struct MemberRule {
  const char* name;
  Kind kind;
};

// The order here is the member order normalizeAttempt writes. A new non-nullable entry also makes
// parseStoredAttempt reject payloads stored without that member.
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

[[noreturn]] void invalidAttempt() {
  throw PrintingError(printing_code::kInvalidAttempt);
}

// Whether a member (nullptr when missing or null) has the kind its rule asks for.
bool fits(const Json* member, Kind kind) {
  switch (kind) {
    case Kind::String:
      return member != nullptr && member->is_string();
    case Kind::Boolean:
      return member != nullptr && member->is_boolean();
    // Required, but of whatever type.
    case Kind::Any:
      return member != nullptr;
    case Kind::NullableString:
      return member == nullptr || member->is_string();
    case Kind::NullableAny:
      return true;
  }
  return false;
}

}  // namespace

Json normalizeAttempt(const Json& value) {
  if (!value.is_object())
    invalidAttempt();
  Json attempt = Json::object();
  for (const auto& rule : kFixedMembers) {
    const Json* member = presentMember(value, rule.name);
    if (!fits(member, rule.kind))
      invalidAttempt();
    // An absent nullable member is written out: input without jobId gives "jobId": null. Members
    // outside the table and the three below are dropped.
    attempt[rule.name] = member != nullptr ? *member : Json(nullptr);
  }
  // The optional members are left out when missing or null, never written as null.
  if (const Json* preset = presentMember(value, "template"))
    attempt["template"] = *preset;
  if (const Json* revision = presentMember(value, "sourceRevision")) {
    if (!revision->is_string())
      invalidAttempt();
    attempt["sourceRevision"] = *revision;
  }
  if (const Json* copyIds = presentMember(value, "copyIds")) {
    if (!copyIds->is_array())
      invalidAttempt();
    for (const auto& id : *copyIds) {
      if (!id.is_string())
        invalidAttempt();
    }
    attempt["copyIds"] = *copyIds;
  }
  return attempt;
}

Json parseStoredAttempt(const std::string& payload) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object and
  // so fails the next check.
  Json attempt = Json::parse(payload, nullptr, false);
  if (!attempt.is_object())
    throw PrintingError(printing_code::kStorageFailed);
  // A payload is read from a file on disk: one that lacks a member every attempt has (or has it
  // of another type) is damaged, and is never read past.
  for (const auto& rule : kFixedMembers) {
    if (!fits(presentMember(attempt, rule.name), rule.kind))
      throw PrintingError(printing_code::kStorageFailed);
  }
  // Erasing does nothing when the payload lacks this member. Other members outside the table stay,
  // in their stored order.
  attempt.erase(kOwnerStartMember);
  return attempt;
}

std::string serializeAttempt(const Json& attempt) {
  // dump throws when a string is not valid UTF-8.
  return attempt.dump();
}

}  // namespace kestrova::host
