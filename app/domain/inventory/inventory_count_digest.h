// The exact bytes a posted stock count is sealed with. Pure, thread-safe.
//
// Source revision (the chained digest): h0 = SHA-256 hex of the canonical JSON of
//   ["inventory-count-v1", {"effectiveOn", "supersedesSyncId" (or null), "syncId"}]
// and for every line in product then location sync id order
//   h(i) = SHA-256 hex of (h(i-1) + "\n" + canonical JSON of the line),
// where a line is {"countedQty", "expectedQty", "gainUnitCostMinor" (or null), "locationSyncId",
// "productSyncId"}. The last h is the source revision.
//
// Page i (lines i*100 to i*100+99 in the same order) is stored as the canonical JSON of
//   {"countSyncId", "format": "inventory-count-pages-v1", "lines": [...], "pageIndex": i}
// with content digest SHA-256 hex of that text; the count's page digest is SHA-256 hex of the
// canonical JSON of ["inventory-count-pages-v1", [page digests in page order]].
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.h"

namespace kestrova::app {

struct CountDigestLine {
  std::string productSyncId;
  std::string locationSyncId;
  double countedQty = 0;
  double expectedQty = 0;
  std::optional<int64_t> gainUnitCostMinor;
};

Json countDigestLineJson(const CountDigestLine& line);
std::string countDigestSeed(const std::string& syncId, const std::string& effectiveOn,
                            const std::optional<std::string>& supersedesSyncId);
std::string chainCountDigest(const std::string& previous, const CountDigestLine& line);
// The chained digest over every line (in the order given).
std::string countSourceRevision(const std::string& syncId, const std::string& effectiveOn,
                                const std::optional<std::string>& supersedesSyncId,
                                const std::vector<CountDigestLine>& lines);

// The canonical text of page pageIndex holding these lines.
std::string countPageText(const std::string& countSyncId, size_t pageIndex,
                          const std::vector<CountDigestLine>& lines);
std::string countPagesDigest(const std::vector<std::string>& pageDigests);

}  // namespace kestrova::app
