// Canonical JSON: the one text of a value used for comparisons and digests.
//
// Byte-identical to what JavaScript gives for JSON.stringify of the same value with object keys
// sorted: keys ordered by UTF-16 code units, no white space, numbers in JavaScript's shortest
// form (integers beyond 2^53 print as the double JavaScript would hold), JSON.stringify's string
// escapes (\b \f \n \r \t \" \\, other control characters and lone surrogates as lower-case \uXXXX,
// everything else as is, U+2028 included).
//
// Fails with CanonicalJsonError for NaN or infinite numbers, binary values and strings that are not
// UTF-8. Thread-safe.
#pragma once

#include <stdexcept>
#include <string>

#include "base/json.h"

namespace kestrova {

class CanonicalJsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string canonicalJson(const Json& value);
std::string canonicalJson(const nlohmann::json& value);

// A JSON string literal (with quotes) escaped as JSON.stringify escapes it.
std::string jsonStringLiteral(std::string_view text);

}  // namespace kestrova
