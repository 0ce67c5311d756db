// The documents whose unfinished form can be saved as a draft and restored: the form fields kept
// in the draft, the form fields matched against stored columns, and the stored columns restored
// into form fields. Immutable data; thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

enum class DraftFieldKind {
  Rows,  // a list of line rows
  Number,
  Text,
  Value,          // kept as entered
  PaymentIntent,  // optional: tenders (1 to kMaxDraftTenders keyed rows), optional allocation rows
};

inline constexpr std::size_t kMaxDraftTenders = 32;

struct DraftField {
  std::string name;
  DraftFieldKind kind;
};

// A form field and the stored column it corresponds to.
struct DraftColumn {
  std::string field;
  std::string column;
};

struct SavedDraftResource {
  std::string key;                    // a manifest resource key
  std::vector<DraftField> fields;     // kept in the draft
  std::vector<DraftColumn> matched;   // compared with the stored record
  std::vector<DraftColumn> restored;  // copied from the stored record into the form
};

const std::vector<SavedDraftResource>& savedDraftResources();
// The entry of a resource, or nullptr when its form has no draft.
const SavedDraftResource* findSavedDraftResource(std::string_view key);

}  // namespace kestrova::app
