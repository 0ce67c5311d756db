/*
 * Reduces a missing member, a null one and a non-object to one null value, which the pointer form
 * turns into nullptr.
 */
#include "base/json_members.h"

namespace kestrova {

const Json& memberOrNull(const Json& object, std::string_view name) {
  // Static, so the reference returned on a miss stays valid; on a hit it points into object and
  // depends on its lifetime.
  static const Json kNull;
  if (!object.is_object())
    return kNull;
  const auto found = object.find(name);
  return found == object.end() ? kNull : *found;
}

const Json* presentMember(const Json& object, std::string_view name) {
  const Json& member = memberOrNull(object, name);
  return member.is_null() ? nullptr : &member;
}

}  // namespace kestrova
