// The JSON value type shared by the host and the business core.
//
// Json keeps object members in insertion order: records travel with a fixed member order
// (query rows keep their column order, response records keep the order they were built in).
// Use canonicalJson() from base/canonical_json.h wherever a value is compared or digested.
#pragma once

#include <nlohmann/json.hpp>

namespace kestrova {

using Json = nlohmann::ordered_json;

}  // namespace kestrova

// Json is instantiated once, in base/json.cpp, instead of in every file that uses it: the
// library's templates were a large share of each file's compile time.
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
