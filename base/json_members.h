// Checked readers of object members for JSON that comes from outside (files, helper programs,
// peers, request records). They never insert and never assert: a value that is not an object, or
// an object without the member, reads as null. Use them (or at()) instead of a const
// operator[], which is undefined behaviour on a missing member. Thread-safe (pure functions).
#pragma once

#include <string_view>

#include "base/json.h"

namespace kestrova {

// The member, or a null value when `object` is not an object or has no such member.
const Json& memberOrNull(const Json& object, std::string_view name);

// The member, or nullptr when it is missing or null (or `object` is not an object).
const Json* presentMember(const Json& object, std::string_view name);

}  // namespace kestrova
