// The label printer set-up the printing tests share: two 48 x 30 mm labels across a 100 mm
// sheet of gap paper at 203 dpi, with the product's name and code shown.
#pragma once

#include <string>

#include "base/json.h"

namespace kestrova::testing {

inline Json twoAcrossLabelSetup(const std::string& printerId,
                                const std::string& adapter = "os-queue") {
  return {{"printerId", printerId},
          {"schemaVersion", 1},
          {"adapter", adapter},
          {"revision", "r1"},
          {"autoPrint", false},
          {"paper",
           {{"widthMm", 100},
            {"dpi", 203},
            {"printableWidthMm", 98},
            {"leftMm", 1},
            {"topMm", 0},
            {"bottomMm", 0}}},
          {"labelStock",
           {{"schemaVersion", 1},
            {"tracking", "gap"},
            {"columns", 2},
            {"widthMm", 48},
            {"heightMm", 30},
            {"columnGapMm", 2},
            {"rowGapMm", 3},
            {"offsetXmm", 0},
            {"offsetYmm", 0},
            {"paddingMm", 1.5},
            {"showName", true},
            {"showCode", true}}}};
}

}  // namespace kestrova::testing
