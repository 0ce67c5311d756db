// The stock order of movements: one text key per movement whose byte order is the order in which
// the replay applies them (pure, thread-safe). Parts, joined by "|":
//   "0" for opening stock, "1" otherwise (opening stock comes first);
//   the business date "YYYY-MM-DD";
//   "T<time>" for a movement recorded with its instant, "~" for a date only (so a date without
//   a time sorts after every timed movement of that day);
//   the priority in tenths, four digits (opening 0, purchase 10, sale return 20 (50 when it
//   returns a named invoice), manual in and transfers 30, production 35, sale and delivery 40,
//   purchase return 50, manual out 60, count adjustments 1000, landed charges 1010,
//   valuation-allowance assessments 1020, which therefore see the stock at the end of their day);
//   the order key (document sync id + ":" + 12-digit line position, else the 16-digit row id);
//   the event kind.
// A paired transfer in takes its transfer out's key followed by "+", so it always comes right
// after it whatever the order keys say; a production output likewise follows its components.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrova::app {

struct StockOrderFacts {
  std::string eventKind;
  double quantity = 0;
  bool returnsNamedInvoice = false;
  std::string businessDate;
  std::optional<std::string> instant;  // ISO instant when the movement has a stock order time
  std::string orderKey;
};

std::string stockSortKey(const StockOrderFacts& facts);

// "<document sync id>:<position zero-padded to 12 digits>" and the 16-digit row id form.
std::string documentOrderKey(const std::string& documentSyncId, int64_t position);
std::string rowOrderKey(int64_t rowId);

}  // namespace kestrova::app
