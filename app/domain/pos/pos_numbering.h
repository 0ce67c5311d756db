// Receipt numbering: series kept per installation and register binding, sequences claimed inside
// the sale's savepoint, and the reserve of unused series kept outside the database, in the host's
// secure storage.
//
// Series: a server series "<CODE>-R<n>" and a local one "<CODE>-L<n>" (CODE: 1 to 12 of A–Z, 0–9
// and "_" starting with a letter or digit; n ≥ 1 with at least two digits, at most 19), or an
// older form of 26 Crockford base-32 characters ending in 0, 4, 8, C, G, M, R or W. References:
// "<series>-<sequence>" for sales, "<series>-RET-<sequence>" for returns, the sequence padded to
// six digits; an older-form series is prefixed "POS-".
//
// How the reserve stays consistent with the database. The database is the authority on which
// series are in use (pos_local_numbering) and which numbers are taken (pos_number_claims); the
// reserve only offers candidates. Allocating reads the reserve, skips every series the database
// already holds, records the chosen series and its sequence in the caller's transaction, and
// removes it from the reserve only after that transaction commits. So a sale rolled back (or a
// crash before the commit) leaves the reserve untouched and returns its number: no gap, no
// reuse; a crash after the commit but before the reserve is rewritten leaves a used series in
// the reserve, which every later read skips and the next write drops. The local counter is
// advanced in storage before the series it names are added to the reserve, so a crash there can
// skip series but never repeat one. High water and counter are decimal text of up to 19 digits
// and are compared and incremented as exact integers, never narrowed to 64 bits.
//
// Failures: PosOperationError numbering_setup_required (no series to use),
// numbering_location_code_required, invalid_numbering (a malformed or conflicting reserve or
// series), numbering_storage_failed (a storage error or a write that does not read back).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/database/transaction_coordinator.h"
#include "base/json.h"

namespace kestrova::app {

inline constexpr size_t kPosReserveCapacity = 32;     // POS_RESERVE_CAPACITY
inline constexpr size_t kPosReserveLowThreshold = 8;  // POS_RESERVE_LOW_THRESHOLD

// Where the reserve and the local counter live: the host's secure storage in the application.
class PosNumberingStorage {
 public:
  virtual ~PosNumberingStorage() = default;
  virtual std::optional<std::string> read(const std::string& key) = 0;
  virtual void write(const std::string& key, const std::string& value) = 0;
};

struct PosNumberingOwner {
  std::string installationId;
  std::string bindingSyncId;
  std::string registerSyncId;
};

struct PosNumbering {
  std::string series;
  int64_t sequence = 0;
};

struct PosNumberingReserve {
  std::string installationId;
  std::string registerId;  // the register's sync id
  std::string highWater = "0";
  bool localPrepared = false;
  std::vector<std::string> available;
};

// "pos.numbering.<installation id>.<register sync id>" and "pos.local-numbering.<installation>".
std::string posNumberingReserveKey(const std::string& installationId,
                                   const std::string& registerSyncId);
std::string posLocalNumberingCounterKey(const std::string& installationId);

// The location code checked as a series prefix (numbering_location_code_required).
std::string posLocationPrefix(const std::string& code);
bool isPosServerSeries(const std::string& series);
bool isPosLocalSeries(const std::string& series);
bool isPosSeries(const std::string& series);
// kind "sale" or "return".
std::string posDocumentReference(const std::string& kind, const PosNumbering& numbering);
bool validPosDocumentReference(const std::string& kind, const PosNumbering& numbering,
                               const std::string& reference);

// The stored reserve, checked; nullopt when none is stored. invalid_numbering for a malformed one.
std::optional<PosNumberingReserve> readPosNumberingReserveState(PosNumberingStorage& storage,
                                                                const std::string& installationId,
                                                                const std::string& registerSyncId);
// Adds server series (above the high water, distinct, at most 32 in all) and raises the high
// water to the largest.
PosNumberingReserve savePosNumberingReserve(PosNumberingStorage& storage,
                                            const std::string& installationId,
                                            const std::string& registerSyncId,
                                            const std::vector<std::string>& series);
// Offline: nothing while more than 8 series remain; otherwise advances the local counter by
// k = 32 − available and appends the k local series it names. counterExpected: the caller knows
// a counter should already exist.
PosNumberingReserve prepareLocalPosNumberingReserve(PosNumberingStorage& storage,
                                                    const std::string& installationId,
                                                    const std::string& registerSyncId,
                                                    const std::string& locationCode,
                                                    bool counterExpected);

// The next number of the kind for the owner's binding: its series, or the first reserve series
// the database does not hold yet (removed from the reserve after the commit of tx, which keeps
// the storage alive until then).
PosNumbering allocatePosNumber(TransactionContext& tx,
                               const std::shared_ptr<PosNumberingStorage>& storage,
                               const std::string& kind, const PosNumberingOwner& owner);
// Records the reference for the sale or return sync id; a number or source claimed twice fails
// invalid_numbering.
std::string claimPosNumber(TransactionContext& tx, const std::string& kind,
                           const std::string& sourceSyncId, const PosNumbering& numbering,
                           const PosNumberingOwner& owner);

}  // namespace kestrova::app
