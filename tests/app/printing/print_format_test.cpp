#include "app/printing/print_format.h"

#include <gtest/gtest.h>

#include "app/printing/printing_error.h"
#include "app/printing/text_direction.h"
#include "printing_test_support.h"

namespace kestrova::app {
namespace {

using testing::errorKey;

TEST(PrintFormat, AmountsKeepTheCurrencyDigitsAndDropAnAllZeroFraction) {
  struct Case {
    int64_t storageMinor;
    int digits;
    std::string expected;
  };
  const Case cases[] = {
      {15000, 2, "1.50"},
      {20000, 2, "2"},
      {15000, 3, "1.500"},
      {20000, 3, "2"},
      {12345, 2, "1.2345"},
      {12340, 2, "1.234"},
      {15000, 0, "1.5"},
      {0, 2, "0"},
      {-15000, 2, "-1.50"},
      {12345678900, 2, "1,234,567.89"},
      {10000000, 2, "1,000"},
      {-10000, 2, "-1"},
      {kMaxSafeInteger, 2, "900,719,925,474.0991"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatReceiptAmount(c.storageMinor, c.digits), c.expected) << c.storageMinor;
  }
  EXPECT_EQ(errorKey([] { formatReceiptAmount(kMaxSafeInteger + 1, 2); }),
            "printing.invalid_document");
}

TEST(PrintFormat, MoneyCarriesTheLocaleSymbol) {
  EXPECT_EQ(formatReceiptMoney(123450, "USD", "en"), "12.345 USD");
  EXPECT_EQ(formatReceiptMoney(120000, "USD", "en-US"), "12 USD");
  EXPECT_EQ(formatReceiptMoney(125000, "JOD", "en"), "12.500 " + currencySymbol("JOD", "en"));
  EXPECT_NE(currencySymbol("SAR", "ar"), currencySymbol("SAR", "en"));
  EXPECT_EQ(currencySymbol("XYZ", "en"), "XYZ");
}

TEST(PrintFormat, QuantitiesPrintTheirDecimalsUpToFifteen) {
  struct Case {
    double quantity;
    std::string expected;
  };
  const Case cases[] = {{1, "1"},
                        {0.1, "0.1"},
                        {2.5, "2.5"},
                        {1234.5, "1,234.5"},
                        {0.333333333333333333, "0.333333333333333"},
                        {-0.0, "0"},
                        {1e-16, "0"},
                        {1e20, "100,000,000,000,000,000,000"}};
  for (const Case& c : cases)
    EXPECT_EQ(formatReceiptQuantity(c.quantity), c.expected);
  EXPECT_EQ(errorKey([] { formatReceiptQuantity(std::numeric_limits<double>::infinity()); }),
            "printing.invalid_document");
}

TEST(PrintFormat, TheDateLineIsLocalTimeOfTheDocumentZone) {
  EXPECT_EQ(formatReceiptDate("2027-01-05T09:30:00.000Z", "Asia/Riyadh"), "2027-01-05 12:30");
  EXPECT_EQ(formatReceiptDate("2027-01-05T23:30:00Z", "Asia/Amman"), "2027-01-06 02:30");
  EXPECT_EQ(formatReceiptDate("2026-07-01T12:00:00.5+02:00", "America/New_York"),
            "2026-07-01 06:00");
  EXPECT_EQ(formatReceiptDate("2026-12-31T20:00:00Z", "UTC"), "2026-12-31 20:00");
  for (const char* bad : {"2027-01-05", "2027-13-05T09:30:00Z", "yesterday", ""}) {
    EXPECT_EQ(errorKey([&] { formatReceiptDate(bad, "UTC"); }), "printing.invalid_document") << bad;
  }
  EXPECT_EQ(errorKey([] { formatReceiptDate("2027-01-05T09:30:00Z", "Mars/Olympus"); }),
            "printing.invalid_document");
}

TEST(TextDirections, LocalesAndTextsTakeTheirDirection) {
  for (const char* tag : {"ar", "ar-SA", "fa", "he-IL", "ur", "ps", "sd", "ug", "yi", "AR"}) {
    EXPECT_EQ(localeDirection(tag), TextDirection::rtl) << tag;
  }
  for (const char* tag : {"en", "en-US", "fr", "arn", "he_IL", ""}) {
    EXPECT_EQ(localeDirection(tag), TextDirection::ltr) << tag;
  }
  EXPECT_EQ(textDirection("قهوة 2", TextDirection::ltr), TextDirection::rtl);
  EXPECT_EQ(textDirection("12 coffee قهوة", TextDirection::rtl), TextDirection::ltr);
  EXPECT_EQ(textDirection("שלום", TextDirection::ltr), TextDirection::rtl);
  EXPECT_EQ(textDirection("12.50 - 3", TextDirection::rtl), TextDirection::rtl);
  EXPECT_EQ(textDirection("12.50 - 3", TextDirection::ltr), TextDirection::ltr);
}

}  // namespace
}  // namespace kestrova::app
