// Parsing JSON text that comes from outside the process: console lines, request bodies, page
// messages. Such text may be anything, so the parse is bounded: arrays and objects may nest at
// most kMaxJsonNesting levels deep (the values are copied, compared and written out by recursive
// code, which a text of a few hundred kilobytes of brackets would otherwise take past the end of
// the stack), and every way the text can be wrong (bad syntax, a number outside the range of a
// double, too deep) ends as one kind of failure with a readable reason.
// Thread-safe (pure functions).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "base/json.h"

namespace kestrova {

// Far deeper than any request or record of this system, far shallower than the stack allows.
inline constexpr std::size_t kMaxJsonNesting = 512;

class JsonInputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The value of `text`; throws JsonInputError saying what is wrong with it.
Json parseJsonInput(std::string_view text);

// The same without throwing: a discarded value (is_discarded()) when the text is not acceptable.
Json parseJsonInputOrDiscarded(std::string_view text);

}  // namespace kestrova
