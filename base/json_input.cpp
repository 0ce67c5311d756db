#include "base/json_input.h"

#include <string>

namespace kestrova {

Json parseJsonInput(std::string_view text) {
  // The parser itself keeps its place on the heap; only the value it builds is deep. The callback
  // drops every array or object below the limit (the parser skips through its contents without
  // building them) and the whole text is refused afterwards.
  bool tooDeep = false;
  const Json::parser_callback_t limitNesting = [&tooDeep](int depth, Json::parse_event_t event,
                                                          Json&) {
    const bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // `depth` counts the levels around the one that opens here.
    if (opens && static_cast<std::size_t>(depth) >= kMaxJsonNesting) {
      tooDeep = true;
      return false;
    }
    return true;
  };
  Json value;
  try {
    value = Json::parse(text, limitNesting);
  } catch (const Json::exception& error) {
    throw JsonInputError(error.what());
  }
  if (tooDeep) {
    throw JsonInputError("arrays and objects nest deeper than " + std::to_string(kMaxJsonNesting) +
                         " levels");
  }
  return value;
}

Json parseJsonInputOrDiscarded(std::string_view text) {
  try {
    return parseJsonInput(text);
  } catch (const JsonInputError&) {
    return Json(Json::value_t::discarded);
  }
}

}  // namespace kestrova
