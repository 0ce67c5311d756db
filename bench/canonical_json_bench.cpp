// Canonical JSON of a synchronisation-sized record, and of one object of 50,000 members, against
// nlohmann's own compact dump of the same value (which neither sorts by UTF-16 units nor prints
// numbers as JavaScript does).
#include "base/canonical_json.h"
#include "bench/side_by_side.h"

int main(int argc, char** argv) {
  using kestrova::Json;
  if (!kestrova::bench::selected(argc, argv, "canonical_json"))
    return 0;
  Json record = Json::object();
  for (int i = 0; i < 40; ++i) {
    record["field_" + std::to_string(39 - i)] =
        i % 3 == 0 ? Json(i * 0.25) : Json("value " + std::to_string(i));
  }
  constexpr int kRounds = 20000;
  size_t sink = 0;
  const double ours = kestrova::bench::timeSeconds([&] {
    for (int i = 0; i < kRounds; ++i)
      sink += kestrova::canonicalJson(record).size();
  });
  const double baseline = kestrova::bench::timeSeconds([&] {
    for (int i = 0; i < kRounds; ++i)
      sink += record.dump().size();
  });
  kestrova::bench::printComparison("canonical_json_record", ours, baseline);

  // One large object: sorting its members must stay n log n (no lookup per key).
  Json large = Json::object();
  for (int i = 0; i < 50000; ++i)
    large["member_" + std::to_string((i * 7919) % 50000)] = i;
  constexpr int kLargeRounds = 5;
  const double oursLarge = kestrova::bench::timeSeconds([&] {
    for (int i = 0; i < kLargeRounds; ++i)
      sink += kestrova::canonicalJson(large).size();
  });
  const double baselineLarge = kestrova::bench::timeSeconds([&] {
    for (int i = 0; i < kLargeRounds; ++i)
      sink += large.dump().size();
  });
  kestrova::bench::printComparison("canonical_json_large_object", oursLarge, baselineLarge);
  return sink == 0 ? 1 : 0;
}
