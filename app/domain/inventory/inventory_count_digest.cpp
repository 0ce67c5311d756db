#include "app/domain/inventory/inventory_count_digest.h"

#include "base/canonical_json.h"
#include "base/sha256.h"

namespace kestrova::app {

namespace {
constexpr const char* kCountFormat = "inventory-count-v1";
constexpr const char* kPagesFormat = "inventory-count-pages-v1";
}  // namespace

Json countDigestLineJson(const CountDigestLine& line) {
  Json json = Json::object();
  json["countedQty"] = line.countedQty;
  json["expectedQty"] = line.expectedQty;
  json["gainUnitCostMinor"] = line.gainUnitCostMinor ? Json(*line.gainUnitCostMinor) : Json();
  json["locationSyncId"] = line.locationSyncId;
  json["productSyncId"] = line.productSyncId;
  return json;
}

std::string countDigestSeed(const std::string& syncId, const std::string& effectiveOn,
                            const std::optional<std::string>& supersedesSyncId) {
  Json head = Json::object();
  head["effectiveOn"] = effectiveOn;
  head["supersedesSyncId"] = supersedesSyncId ? Json(*supersedesSyncId) : Json();
  head["syncId"] = syncId;
  return sha256Hex(canonicalJson(Json::array({kCountFormat, head})));
}

std::string chainCountDigest(const std::string& previous, const CountDigestLine& line) {
  return sha256Hex(previous + "\n" + canonicalJson(countDigestLineJson(line)));
}

std::string countSourceRevision(const std::string& syncId, const std::string& effectiveOn,
                                const std::optional<std::string>& supersedesSyncId,
                                const std::vector<CountDigestLine>& lines) {
  std::string digest = countDigestSeed(syncId, effectiveOn, supersedesSyncId);
  for (const CountDigestLine& line : lines)
    digest = chainCountDigest(digest, line);
  return digest;
}

std::string countPageText(const std::string& countSyncId, size_t pageIndex,
                          const std::vector<CountDigestLine>& lines) {
  Json page = Json::object();
  page["countSyncId"] = countSyncId;
  page["format"] = kPagesFormat;
  Json rows = Json::array();
  for (const CountDigestLine& line : lines)
    rows.push_back(countDigestLineJson(line));
  page["lines"] = std::move(rows);
  page["pageIndex"] = static_cast<int64_t>(pageIndex);
  return canonicalJson(page);
}

std::string countPagesDigest(const std::vector<std::string>& pageDigests) {
  Json digests = Json::array();
  for (const std::string& digest : pageDigests)
    digests.push_back(digest);
  return sha256Hex(canonicalJson(Json::array({kPagesFormat, digests})));
}

}  // namespace kestrova::app
