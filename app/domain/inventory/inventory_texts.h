// The English and Arabic texts of every inventory failure, as one table of data keyed by the
// translation key the screens use: "inventoryExperience.errors.<code>" for the codes of
// InventoryAccountingError and InsufficientValuedStockError, and the production codes as they
// stand ("manufacturing.<code>"). An error's own message is the English detail of the case at hand
// ("Check the stock alert: product 9 does not track stock"); the catalogue gives the text a screen
// shows for its code in either language. Immutable data; thread-safe.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kestrova::app {

struct InventoryText {
  std::string_view key;
  std::string_view english;
  std::string_view arabic;
};

// Every entry of the catalogue.
std::span<const InventoryText> inventoryTexts();

// The translation key of an inventory error code: a "manufacturing." code as it stands, any other
// under "inventoryExperience.errors.".
std::string inventoryTextKey(std::string_view code);

// The text of an error code in a locale ("ar" gives Arabic, anything else English); nullopt when
// the catalogue has no entry for the code.
std::optional<std::string_view> inventoryErrorText(std::string_view code,
                                                   std::string_view locale = "en");

}  // namespace kestrova::app
