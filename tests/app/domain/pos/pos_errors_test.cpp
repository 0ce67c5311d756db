// The point-of-sale error catalogue: every code once, in order, with Arabic beside English, and
// the texts shown for keys, stock shortages and unknown failures.
#include <gtest/gtest.h>

#include "app/domain/pos/pos_errors.h"

namespace kestrova::app {
namespace {

TEST(PosErrorsTest, EveryCodeHasOneEntryWithBothLanguages) {
  std::string_view previous;
  for (const PosErrorText& entry : posErrorTexts()) {
    EXPECT_LT(previous, entry.code) << "sorted and unique";
    EXPECT_EQ(entry.english.empty(), entry.arabic.empty()) << entry.code;
    EXPECT_EQ(findPosErrorText(entry.code), &entry);
    previous = entry.code;
  }
  EXPECT_EQ(findPosErrorText("no_such_code"), nullptr);
  EXPECT_THROW(PosOperationError("no_such_code"), std::logic_error);
}

TEST(PosErrorsTest, MessagesForKeysShortagesAndUnknownFailures) {
  const struct {
    std::string_view given;
    std::string_view locale;
    std::string_view shown;
  } cases[] = {
      {"pos.register_not_found", "en", "Register not found."},
      {"pos.register_not_found", "ar", "لم يتم العثور على نقطة البيع."},
      {"pos.checkout_digest_mismatch", "en", "Could not complete this POS action."},
      {"pos.checkout_digest_mismatch", "ar", "تعذّر إكمال إجراء نقطة البيع هذا."},
      {"Insufficient valued STOCK for product 4", "en",
       "Not enough valued stock at this register location. Reduce the quantity or ask a manager "
       "to replenish stock."},
      {"stock is insufficient", "en", "Could not complete this POS action."},
      {"pos.unknown", "en", "Could not complete this POS action."},
  };
  for (const auto& row : cases)
    EXPECT_EQ(posErrorMessage(row.given, row.locale), row.shown) << row.given;
}

TEST(PosErrorsTest, ErrorsCarryTheKeyAndTheEnglishText) {
  const PosOperationError refused("session_open");
  EXPECT_EQ(refused.code(), "pos.session_open");
  EXPECT_STREQ(refused.what(), "Close the existing session before making this change.");
  const PosRuntimeError broken("invalid_sale_aggregate");
  EXPECT_EQ(broken.code(), "pos.invalid_sale_aggregate");
  EXPECT_STREQ(broken.what(), "Could not complete this POS action.");
}

}  // namespace
}  // namespace kestrova::app
