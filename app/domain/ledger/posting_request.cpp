/*
 * Joins source fields with fixed separators into text identities, so the same source gives the
 * same ids on each posting without any lookup.
 */
#include "app/domain/ledger/posting_request.h"

namespace kestrova::app {

std::string accountSyncIdForCode(std::string_view code) {
  return "acct-" + std::string(code);
}

std::string journalEntrySyncIdForSource(std::string_view kind, int64_t id, std::string_view event) {
  return "je-" + std::string(kind) + "-" + std::to_string(id) + "-" + std::string(event);
}

std::string journalLineSyncIdForSource(std::string_view kind, int64_t id, std::string_view event,
                                       int64_t n) {
  return "jl-" + std::string(kind) + "-" + std::to_string(id) + "-" + std::string(event) + "-" +
         std::to_string(n);
}

std::string postingSourceRevision(const PostingSource& source) {
  return source.sourceKind + ":" + std::to_string(source.sourceId) + ":" + source.sourceEvent;
}

}  // namespace kestrova::app
