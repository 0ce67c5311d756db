// The one text form of a stored instant: "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, milliseconds), the form
// isoInstant (base/clock.h) prints. Stored instants are compared as text ("newest wins" picks the
// largest created_at), so every writer uses this form: code binds isoInstant of its clock, SQL
// writes KESTROVA_SQL_NOW, never CURRENT_TIMESTAMP ("YYYY-MM-DD HH:MM:SS" sorts before any
// instant of the same day in this form).
#pragma once

#include <string_view>

// A string literal, so that it joins the SQL literals around it.
#define KESTROVA_SQL_NOW "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')"

namespace kestrova::app {

inline constexpr std::string_view kSqlNow = KESTROVA_SQL_NOW;

}  // namespace kestrova::app
