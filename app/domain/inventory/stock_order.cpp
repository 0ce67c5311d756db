/*
 * Builds the text keys whose byte order is the replay order. stockSortKey joins the parts from
 * most to least significant, and priorityTenths settles the order of kinds within the same day and
 * time. Numbers are zero-padded because the keys are compared as text.
 */
#include "app/domain/inventory/stock_order.h"

#include <cstdio>

namespace kestrova::app {
namespace {

int priorityTenths(const StockOrderFacts& facts) {
  const std::string& kind = facts.eventKind;
  if (kind == "opening_balance")
    return 0;
  if (kind == "purchase")
    return 10;
  if (kind == "sale_return")
    return facts.returnsNamedInvoice ? 50 : 20;
  if (kind == "transfer_in" || kind == "transfer_out")
    return 30;
  if (kind == "production_in" || kind == "production_out")
    return 35;
  if (kind == "sale")
    return 40;
  if (kind == "purchase_return")
    return 50;
  if (kind == "adjustment")
    return 1000;
  if (kind == "landed_charge")
    return 1010;
  if (kind == "nrv_assessment")
    return 1020;
  return facts.quantity > 0 ? 30 : 60;  // manual and transfer reversals
}

// Padding makes byte order match numeric order: "0009" sorts before "0010", where "9" would follow
// "10". A value wider than the width is not cut and would break that order.
std::string padded(int64_t value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*lld", width, static_cast<long long>(value));
  return text;
}

}  // namespace

std::string stockSortKey(const StockOrderFacts& facts) {
  const bool opening = facts.eventKind == "opening_balance";
  // The time counts only when the instant falls on the business date itself; a movement backdated
  // to another day gets "~" and sorts after that day's timed ones.
  std::string time = "~";
  if (facts.instant && facts.instant->size() > 10 &&
      facts.instant->compare(0, 10, facts.businessDate) == 0)
    time = facts.instant->substr(10);
  return std::string(opening ? "0" : "1") + "|" + facts.businessDate.substr(0, 10) + "|" + time +
         "|" + padded(priorityTenths(facts), 4) + "|" + facts.orderKey + "|" + facts.eventKind;
}

std::string documentOrderKey(const std::string& documentSyncId, int64_t position) {
  return documentSyncId + ":" + padded(position, 12);
}

std::string rowOrderKey(int64_t rowId) {
  return padded(rowId, 16);
}

}  // namespace kestrova::app
