// Cart content checks and the spreading of a cart discount over the lines.
#include <gtest/gtest.h>

#include "app/domain/pos/pos_cart_content.h"
#include "app/domain/pos/pos_errors.h"

namespace kestrova::app {
namespace {

Json line(const std::string& id, int64_t unitPriceMinor, double quantity = 1) {
  return {{"lineId", id},         {"productSyncId", "prod-" + id},    {"unitSyncId", "unit-piece"},
          {"quantity", quantity}, {"unitPriceMinor", unitPriceMinor}, {"discountMinor", 0}};
}

Json cart(const std::string& currency, Json lines) {
  return {{"currency", currency}, {"lines", std::move(lines)}};
}

std::vector<int64_t> discounts(const Json& content) {
  std::vector<int64_t> result;
  for (const Json& entry : content["lines"])
    result.push_back(entry["discountMinor"]);
  return result;
}

std::string refusal(const std::function<void()>& work) {
  try {
    work();
  } catch (const PosOperationError& error) {
    return error.code();
  }
  return "";
}

TEST(PosCartDiscountTest, TheDiscountIsSpreadInPostingStepsByLargestRemainder) {
  const struct {
    std::string name;
    Json content;
    int64_t discount;
    std::vector<int64_t> shares;
  } cases[] = {
      {"three equal lines, the first id takes the extra cent",
       cart("USD", {line("b", 10000), line("a", 10000), line("c", 10000)}),
       10000,
       {3300, 3400, 3300}},
      {"proportional to the line amounts",
       cart("USD", {line("a", 30000), line("b", 10000)}),
       20000,
       {15000, 5000}},
      {"quantities count",
       cart("USD", {line("a", 10000, 3), line("b", 10000)}),
       4000,
       {3000, 1000}},
      {"no discount", cart("USD", {line("a", 10000), line("b", 10000)}), 0, {0, 0}},
      {"a currency of three decimals",
       cart("JOD", {line("a", 10000), line("b", 10000), line("c", 10000)}),
       10000,
       {3340, 3330, 3330}},
      {"the whole subtotal", cart("USD", {line("a", 12300), line("b", 100)}), 12400, {12300, 100}},
  };
  for (const auto& row : cases) {
    const Json discounted = withPosCartDiscount(row.content, row.discount);
    EXPECT_EQ(discounts(discounted), row.shares) << row.name;
    EXPECT_EQ(posCartDiscount(discounted), row.discount) << row.name;
    EXPECT_EQ(posCartTotal(discounted), posCartSubtotal(discounted) - row.discount) << row.name;
  }
}

TEST(PosCartDiscountTest, InvalidDiscountsAreRefused) {
  const Json content = cart("USD", {line("a", 10000)});
  for (const int64_t discount : {int64_t{-100}, int64_t{50}, int64_t{10100}})
    EXPECT_EQ(refusal([&] { withPosCartDiscount(content, discount); }),
              "pos.checkout_invalid_discount")
        << discount;
  EXPECT_EQ(refusal([&] { withPosCartDiscount(cart("JOD", {line("a", 50000)}), 5); }),
            "pos.checkout_invalid_discount")
      << "not a whole fils";
}

TEST(PosCartContentTest, MalformedContentIsRefused) {
  const auto with = [](const std::function<void(Json&)>& change) {
    Json content = cart("USD", {line("a", 10000), line("b", 500)});
    change(content);
    return content;
  };
  const struct {
    std::string name;
    Json content;
  } cases[] = {
      {"not an object", Json::array()},
      {"unknown currency", with([](Json& c) { c["currency"] = "XYZ"; })},
      {"duplicate line id", with([](Json& c) { c["lines"][1]["lineId"] = "a"; })},
      {"zero quantity", with([](Json& c) { c["lines"][0]["quantity"] = 0; })},
      {"negative price", with([](Json& c) { c["lines"][0]["unitPriceMinor"] = -1; })},
      {"fractional price", with([](Json& c) { c["lines"][0]["unitPriceMinor"] = 1.5; })},
      {"unsafe price",
       with([](Json& c) { c["lines"][0]["unitPriceMinor"] = int64_t{9007199254740992}; })},
      {"negative discount", with([](Json& c) { c["lines"][0]["discountMinor"] = -5; })},
      {"product missing", with([](Json& c) { c["lines"][0].erase("productSyncId"); })},
      {"note not text", with([](Json& c) { c["note"] = 5; })},
      {"empty customer", with([](Json& c) { c["customerSyncId"] = ""; })},
      {"too many lines", with([](Json& c) {
         c["lines"] = Json::array();
         for (int index = 0; index <= 500; ++index)
           c["lines"].push_back(line("l" + std::to_string(index), 100));
       })},
  };
  for (const auto& row : cases)
    EXPECT_EQ(refusal([&] { validatePosCartContent(row.content); }), "pos.checkout_invalid_content")
        << row.name;
  const Json normal = validatePosCartContent(with([](Json& c) { c["currency"] = "usd"; }));
  EXPECT_EQ(normal["currency"], "USD");
  EXPECT_TRUE(normal["customerSyncId"].is_null());
  EXPECT_EQ(posCartSubtotal(normal), 10500);
}

}  // namespace
}  // namespace kestrova::app
