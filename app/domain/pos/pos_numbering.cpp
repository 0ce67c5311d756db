#include "app/domain/pos/pos_numbering.h"

#include <gmpxx.h>

#include <algorithm>
#include <iostream>
#include <set>

#include "app/domain/catalog/catalog_rows.h"
#include "app/domain/pos/pos_errors.h"

namespace kestrova::app {
namespace {

namespace rows = catalog_rows;

constexpr size_t kMaxCodeLength = 12;
constexpr size_t kMaxSeriesDigits = 19;
constexpr size_t kOldSeriesLength = 26;
constexpr const char* kMaxLocalCounter = "9223372036854775807";
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kOldSeriesLast = "048CGMRW";

bool isCodeChar(char c, bool first) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (!first && c == '_');
}

bool isLocationCode(std::string_view code) {
  if (code.empty() || code.size() > kMaxCodeLength)
    return false;
  for (size_t index = 0; index < code.size(); ++index) {
    if (!isCodeChar(code[index], index == 0))
      return false;
  }
  return true;
}

bool isDigits(std::string_view text, size_t minimum, size_t maximum) {
  return text.size() >= minimum && text.size() <= maximum &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// n ≥ 1 written with at least two digits: "01" … "09", then without leading zeros.
bool isSeriesNumber(std::string_view number) {
  if (!isDigits(number, 2, kMaxSeriesDigits))
    return false;
  if (number.size() == 2)
    return number != "00";
  return number.front() != '0';
}

// The number after "-R" or "-L" when the series has that form.
std::optional<std::string> seriesNumber(const std::string& series, char marker) {
  const size_t dash = series.rfind('-');
  if (dash == std::string::npos || dash + 1 >= series.size() || series[dash + 1] != marker)
    return std::nullopt;
  const std::string number = series.substr(dash + 2);
  if (!isLocationCode(std::string_view(series).substr(0, dash)) || !isSeriesNumber(number))
    return std::nullopt;
  return number;
}

bool isOldSeries(const std::string& series) {
  return series.size() == kOldSeriesLength &&
         std::all_of(series.begin(), series.end(),
                     [](char c) { return kCrockford.find(c) != std::string_view::npos; }) &&
         kOldSeriesLast.find(series.back()) != std::string_view::npos;
}

std::string padded(int64_t sequence, size_t width) {
  std::string text = std::to_string(sequence);
  return text.size() >= width ? text : std::string(width - text.size(), '0') + text;
}

// Storage access: any failure of the store is numbering_storage_failed.
std::optional<std::string> readStored(PosNumberingStorage& storage, const std::string& key) {
  try {
    return storage.read(key);
  } catch (const std::exception& error) {
    std::cerr << "POS numbering storage read failed: " << error.what() << "\n";
    throw PosRuntimeError("numbering_storage_failed");
  }
}

void writeVerified(PosNumberingStorage& storage, const std::string& key, const std::string& value) {
  try {
    storage.write(key, value);
  } catch (const std::exception& error) {
    std::cerr << "POS numbering storage write failed: " << error.what() << "\n";
    throw PosRuntimeError("numbering_storage_failed");
  }
  if (readStored(storage, key) != value)
    throw PosRuntimeError("numbering_storage_failed");
}

Json reserveJson(const PosNumberingReserve& reserve) {
  Json value = {{"installationId", reserve.installationId},
                {"registerId", reserve.registerId},
                {"highWater", reserve.highWater},
                {"available", reserve.available}};
  if (reserve.localPrepared)
    value["localPrepared"] = true;
  return value;
}

void checkReserve(const PosNumberingReserve& reserve) {
  if (!isDigits(reserve.highWater, 1, kMaxSeriesDigits) ||
      reserve.available.size() > kPosReserveCapacity ||
      std::set<std::string>(reserve.available.begin(), reserve.available.end()).size() !=
          reserve.available.size())
    throw PosRuntimeError("invalid_numbering");
  const mpz_class highWater(reserve.highWater);
  for (const std::string& series : reserve.available) {
    if (!isPosSeries(series))
      throw PosRuntimeError("invalid_numbering");
    if (const auto number = seriesNumber(series, 'R'); number && mpz_class(*number) > highWater)
      throw PosRuntimeError("invalid_numbering");
  }
}

PosNumberingReserve parseReserve(const std::string& text, const std::string& installationId,
                                 const std::string& registerSyncId) {
  const Json value = Json::parse(text, nullptr, false);
  if (!value.is_object())
    throw PosRuntimeError("invalid_numbering");
  PosNumberingReserve reserve;
  const auto textOf = [&](const char* member) {
    const auto found = value.find(member);
    if (found == value.end() || !found->is_string())
      throw PosRuntimeError("invalid_numbering");
    return found->get<std::string>();
  };
  reserve.installationId = textOf("installationId");
  reserve.registerId = textOf("registerId");
  reserve.highWater = textOf("highWater");
  if (reserve.installationId != installationId || reserve.registerId != registerSyncId)
    throw PosRuntimeError("invalid_numbering");
  if (const auto local = value.find("localPrepared"); local != value.end()) {
    if (!local->is_boolean())
      throw PosRuntimeError("invalid_numbering");
    reserve.localPrepared = local->get<bool>();
  }
  const auto available = value.find("available");
  if (available == value.end() || !available->is_array())
    throw PosRuntimeError("invalid_numbering");
  for (const Json& series : *available) {
    if (!series.is_string())
      throw PosRuntimeError("invalid_numbering");
    reserve.available.push_back(series.get<std::string>());
  }
  checkReserve(reserve);
  return reserve;
}

PosNumberingReserve reserveOrNew(PosNumberingStorage& storage, const std::string& installationId,
                                 const std::string& registerSyncId) {
  if (auto stored = readPosNumberingReserveState(storage, installationId, registerSyncId))
    return *stored;
  PosNumberingReserve reserve;
  reserve.installationId = installationId;
  reserve.registerId = registerSyncId;
  return reserve;
}

void saveReserve(PosNumberingStorage& storage, const PosNumberingReserve& reserve) {
  checkReserve(reserve);
  writeVerified(storage, posNumberingReserveKey(reserve.installationId, reserve.registerId),
                reserveJson(reserve).dump());
}

bool seriesInUse(TransactionContext& tx, const std::string& series) {
  return tx.getFirstAsync("SELECT 1 AS found FROM pos_local_numbering WHERE series = ?", {series})
      .has_value();
}

// Drops series the database now holds; a failure only leaves them for later reads to skip.
void dropFromReserve(PosNumberingStorage& storage, const PosNumberingOwner& owner,
                     const std::set<std::string>& used) {
  try {
    PosNumberingReserve reserve = reserveOrNew(storage, owner.installationId, owner.registerSyncId);
    const auto kept = std::remove_if(reserve.available.begin(), reserve.available.end(),
                                     [&](const std::string& series) { return used.count(series); });
    if (kept == reserve.available.end())
      return;
    reserve.available.erase(kept, reserve.available.end());
    saveReserve(storage, reserve);
  } catch (const std::exception& error) {
    std::cerr << "POS numbering reserve not updated after a sale (its used series stay skipped): "
              << error.what() << "\n";
  }
}

std::string takeSeries(TransactionContext& tx, const std::shared_ptr<PosNumberingStorage>& storage,
                       const PosNumberingOwner& owner) {
  const auto reserve =
      readPosNumberingReserveState(*storage, owner.installationId, owner.registerSyncId);
  if (!reserve)
    throw PosOperationError("numbering_setup_required");
  std::set<std::string> used;
  for (const std::string& series : reserve->available) {
    used.insert(series);
    if (seriesInUse(tx, series))
      continue;
    tx.runAsync(
        "INSERT INTO pos_local_numbering (series, installation_id, binding_sync_id, "
        "register_sync_id) VALUES (?, ?, ?, ?)",
        {series, owner.installationId, owner.bindingSyncId, owner.registerSyncId});
    tx.afterCommit([storage, owner, used] { dropFromReserve(*storage, owner, used); });
    return series;
  }
  throw PosOperationError("numbering_setup_required");
}

const char* sequenceColumn(const std::string& kind) {
  if (kind == "sale")
    return "sale_sequence";
  if (kind == "return")
    return "return_sequence";
  throw PosRuntimeError("invalid_numbering");
}

}  // namespace

std::string posNumberingReserveKey(const std::string& installationId,
                                   const std::string& registerSyncId) {
  return "pos.numbering." + installationId + "." + registerSyncId;
}

std::string posLocalNumberingCounterKey(const std::string& installationId) {
  return "pos.local-numbering." + installationId;
}

std::string posLocationPrefix(const std::string& code) {
  if (!isLocationCode(code))
    throw PosOperationError("numbering_location_code_required");
  return code;
}

bool isPosServerSeries(const std::string& series) {
  return seriesNumber(series, 'R').has_value();
}

bool isPosLocalSeries(const std::string& series) {
  return seriesNumber(series, 'L').has_value();
}

bool isPosSeries(const std::string& series) {
  return isPosServerSeries(series) || isPosLocalSeries(series) || isOldSeries(series);
}

std::string posDocumentReference(const std::string& kind, const PosNumbering& numbering) {
  if (!isPosSeries(numbering.series) || numbering.sequence < 1)
    throw PosRuntimeError("invalid_numbering");
  const std::string series =
      isOldSeries(numbering.series) ? "POS-" + numbering.series : numbering.series;
  return series + (kind == "return" ? "-RET-" : "-") + padded(numbering.sequence, 6);
}

bool validPosDocumentReference(const std::string& kind, const PosNumbering& numbering,
                               const std::string& reference) {
  try {
    return posDocumentReference(kind, numbering) == reference;
  } catch (const PosRuntimeError&) {
    return false;
  }
}

std::optional<PosNumberingReserve> readPosNumberingReserveState(PosNumberingStorage& storage,
                                                                const std::string& installationId,
                                                                const std::string& registerSyncId) {
  const auto stored = readStored(storage, posNumberingReserveKey(installationId, registerSyncId));
  if (!stored)
    return std::nullopt;
  return parseReserve(*stored, installationId, registerSyncId);
}

PosNumberingReserve savePosNumberingReserve(PosNumberingStorage& storage,
                                            const std::string& installationId,
                                            const std::string& registerSyncId,
                                            const std::vector<std::string>& series) {
  PosNumberingReserve reserve = reserveOrNew(storage, installationId, registerSyncId);
  if (series.empty() ||
      std::set<std::string>(series.begin(), series.end()).size() != series.size() ||
      reserve.available.size() + series.size() > kPosReserveCapacity)
    throw PosRuntimeError("invalid_numbering");
  mpz_class highWater(reserve.highWater);
  const mpz_class floor = highWater;
  for (const std::string& given : series) {
    const auto number = seriesNumber(given, 'R');
    if (!number || mpz_class(*number) <= floor)
      throw PosRuntimeError("invalid_numbering");
    highWater = std::max(highWater, mpz_class(*number));
    reserve.available.push_back(given);
  }
  reserve.highWater = highWater.get_str();
  saveReserve(storage, reserve);
  return reserve;
}

PosNumberingReserve prepareLocalPosNumberingReserve(PosNumberingStorage& storage,
                                                    const std::string& installationId,
                                                    const std::string& registerSyncId,
                                                    const std::string& locationCode,
                                                    bool counterExpected) {
  const std::string code = posLocationPrefix(locationCode);
  PosNumberingReserve reserve = reserveOrNew(storage, installationId, registerSyncId);
  if (reserve.available.size() > kPosReserveLowThreshold)
    return reserve;
  const std::string counterKey = posLocalNumberingCounterKey(installationId);
  const auto stored = readStored(storage, counterKey);
  if (!stored && (reserve.localPrepared || counterExpected))
    throw PosRuntimeError("numbering_storage_failed");
  if (stored && !isDigits(*stored, 1, kMaxSeriesDigits))
    throw PosRuntimeError("invalid_numbering");
  const mpz_class counter(stored ? *stored : "0");
  const size_t count = kPosReserveCapacity - reserve.available.size();
  const mpz_class advanced = counter + static_cast<unsigned long>(count);
  if (advanced > mpz_class(kMaxLocalCounter))
    throw PosRuntimeError("invalid_numbering");
  // The counter moves first: a crash before the reserve is written skips these series.
  writeVerified(storage, counterKey, advanced.get_str());
  for (mpz_class number = counter + 1; number <= advanced; ++number) {
    std::string digits = number.get_str();
    if (digits.size() < 2)
      digits.insert(0, "0");
    reserve.available.push_back(code + "-L" + digits);
  }
  reserve.localPrepared = true;
  saveReserve(storage, reserve);
  return reserve;
}

PosNumbering allocatePosNumber(TransactionContext& tx,
                               const std::shared_ptr<PosNumberingStorage>& storage,
                               const std::string& kind, const PosNumberingOwner& owner) {
  const char* column = sequenceColumn(kind);
  const auto row = tx.getFirstAsync(
      std::string("SELECT series, ") + column +
          " AS sequence FROM pos_local_numbering WHERE installation_id = ? AND binding_sync_id = ?",
      {owner.installationId, owner.bindingSyncId});
  const std::string series = row ? rows::text(*row, "series") : takeSeries(tx, storage, owner);
  const int64_t stored = row ? rows::integer(*row, "sequence") : 0;
  const auto claimed = tx.getFirstAsync(
      "SELECT MAX(sequence) AS sequence FROM pos_number_claims WHERE series = ? AND kind = ?",
      {series, kind});
  const int64_t next = std::max(stored, claimed ? rows::integer(*claimed, "sequence") : 0) + 1;
  PosNumbering numbering{series, next};
  posDocumentReference(kind, numbering);
  tx.runAsync(std::string("UPDATE pos_local_numbering SET ") + column +
                  " = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE series = ?",
              {next, series});
  return numbering;
}

std::string claimPosNumber(TransactionContext& tx, const std::string& kind,
                           const std::string& sourceSyncId, const PosNumbering& numbering,
                           const PosNumberingOwner& owner) {
  sequenceColumn(kind);
  const std::string reference = posDocumentReference(kind, numbering);
  const bool taken =
      tx.getFirstAsync(
            "SELECT 1 AS found FROM pos_number_claims WHERE (series = ? AND kind = ? AND sequence "
            "= ?) OR (kind = ? AND source_id = ?) LIMIT 1",
            {numbering.series, kind, numbering.sequence, kind, sourceSyncId})
          .has_value();
  if (taken)
    throw PosRuntimeError("invalid_numbering");
  tx.runAsync(
      "INSERT INTO pos_number_claims (reference, kind, source_id, series, sequence, "
      "installation_id, binding_sync_id, register_sync_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
      {reference, kind, sourceSyncId, numbering.series, numbering.sequence, owner.installationId,
       owner.bindingSyncId, owner.registerSyncId});
  return reference;
}

}  // namespace kestrova::app
