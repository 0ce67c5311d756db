// DatabaseHost: the lease protocol.
//
// Per open database: generation G, next lease epoch E, lease L, fenced request id F and released
// token X (DatabaseEntry). A grant takes epoch E and moves E on, so a late acquire of the same
// epoch is stale; reconcile fences an unused epoch the same way; release remembers the token so
// that its holder can still recover; recovery closes the connection and is remembered in the
// recovery log so that a repeated recovery answers "alreadyClosed".
#include <limits>

#include "base/random.h"
#include "host/database/database_host.h"
#include "host/database/entry_rules.h"

namespace kestrova::host {
namespace messages = database_messages;
namespace {

// Counted in bytes, so an id with non-ASCII UTF-8 text reaches the limit with fewer characters.
constexpr size_t kMaxIdentityBytes = 128;
constexpr uint64_t kLastEpoch = std::numeric_limits<uint64_t>::max();

bool validIdentity(const std::string& id) {
  return !id.empty() && id.size() <= kMaxIdentityBytes;
}

Json grant(uint64_t generation, const std::string& token) {
  Json result = Json::object();
  result["connectionGeneration"] = generation;
  result["leaseToken"] = token;
  return result;
}

Json status(const char* text) {
  Json result = Json::object();
  result["status"] = text;
  return result;
}

// Recognises a repeat of the attempt that holds the lease, so a caller that lost the answer gets
// the same token again. Callers compare the generation beforehand.
bool replays(const DatabaseEntry& entry, const LeaseAttempt& attempt) {
  return entry.lease && entry.lease->requestId == attempt.requestId &&
         entry.lease->epoch == attempt.leaseEpoch;
}

}  // namespace

// Reserves nothing: two callers can both be told epoch 5. The first acquire moves the next epoch
// to 6, and the other's attempt with 5 is then refused.
Json DatabaseHost::prepareLease(const std::string& name) {
  claimFolder(name);
  return state_.withDatabases([&](DatabaseMap& databases) {
    const DatabaseEntry& entry = openEntry(databases, name);
    Json result = Json::object();
    result["connectionGeneration"] = entry.generation;
    result["leaseEpoch"] = entry.nextLeaseEpoch;
    return result;
  });
}

Json DatabaseHost::acquireLease(const LeaseAttempt& attempt) {
  claimFolder(attempt.databaseName);
  return state_.withDatabases([&](DatabaseMap& databases) {
    DatabaseEntry& entry = openEntry(databases, attempt.databaseName);
    if (attempt.connectionGeneration != entry.generation || !validIdentity(attempt.requestId))
      throw CommandError(messages::kLeaseStale);
    // Replays are handled before the epoch test, because the grant already moved the next epoch on
    // and a repeat would look stale there.
    if (entry.lease) {
      if (replays(entry, attempt))
        return grant(entry.generation, entry.lease->token);
      throw CommandError(messages::kLeasedByAnother);
    }
    if (attempt.leaseEpoch != entry.nextLeaseEpoch)
      throw CommandError(messages::kLeaseStale);
    if (entry.connection->inTransaction())
      throw CommandError(messages::kOpenTransaction);
    std::string token = randomUuidV4();
    if (entry.nextLeaseEpoch == kLastEpoch)
      throw CommandError(messages::kEpochExhausted);
    // Every check is done by now, so a rejected attempt leaves the epoch and markers as they were.
    entry.lease = Lease{attempt.requestId, token, attempt.leaseEpoch};
    entry.nextLeaseEpoch = attempt.leaseEpoch + 1;
    entry.clearLeaseMarkers();
    return grant(entry.generation, token);
  });
}

Json DatabaseHost::reconcileLease(const LeaseAttempt& attempt) {
  claimFolder(attempt.databaseName);
  // Entries start at epoch 1, so 0 cannot come from a fresh entry and is refused before the lock
  // is taken.
  if (!validIdentity(attempt.requestId) || attempt.leaseEpoch == 0)
    throw CommandError(messages::kLeaseStale);
  return state_.withDatabases([&](DatabaseMap& databases) {
    const auto found = databases.find(attempt.databaseName);
    // A closed or reopened database is a normal answer here, not an error: an attempt against the
    // old generation can no longer be granted.
    if (found == databases.end() || found->second.generation != attempt.connectionGeneration)
      return status("notAcquired");
    DatabaseEntry& entry = found->second;
    if (entry.lease) {
      if (!replays(entry, attempt))
        return status("notAcquired");
      Json result = status("granted");
      result.update(grant(entry.generation, entry.lease->token));
      return result;
    }
    if (entry.nextLeaseEpoch != attempt.leaseEpoch)
      return status("notAcquired");
    if (attempt.leaseEpoch == kLastEpoch)
      throw CommandError(messages::kEpochExhausted);
    // The attempt was never granted: burn its epoch so that it never will be.
    entry.nextLeaseEpoch = attempt.leaseEpoch + 1;
    // closeIfGeneration looks for this id together with the moved epoch. Fencing request "r" at
    // epoch 7 leaves next epoch 8 and "r" remembered.
    entry.fencedRequestId = attempt.requestId;
    return status("notAcquired");
  });
}

void DatabaseHost::releaseLease(const LeaseCredentials& credentials) {
  claimFolder(credentials.databaseName);
  state_.withDatabases([&](DatabaseMap& databases) {
    DatabaseEntry& entry = openEntry(databases, credentials.databaseName);
    // Both values are passed, so an entry without a lease fails here. A second release of the same
    // lease is therefore refused with kLeaseExpired.
    checkCredentials(entry, credentials.connectionGeneration, credentials.leaseToken);
    if (entry.connection->inTransaction())
      throw CommandError(messages::kOpenTransaction);
    entry.lease.reset();
    // The next epoch stays as the grant left it. The token is kept so that recoverLease accepts it
    // until the marker is cleared, for example by a new grant.
    entry.releasedToken = credentials.leaseToken;
  });
}

Json DatabaseHost::closeIfGeneration(const LeaseAttempt& attempt) {
  claimFolder(attempt.databaseName);
  return state_.withDatabases([&](DatabaseMap& databases) {
    const auto found = databases.find(attempt.databaseName);
    if (found == databases.end())
      return status("alreadyClosed");
    DatabaseEntry& entry = found->second;
    if (attempt.connectionGeneration != entry.generation)
      return status("newerGeneration");
    // Stops at the largest value instead of wrapping to 0. For attempt epoch 7 the entry must
    // stand at 8, which shows that no grant or fence came later.
    const uint64_t fencedEpoch =
        attempt.leaseEpoch == kLastEpoch ? kLastEpoch : attempt.leaseEpoch + 1;
    // An empty fenced id equals no string, so a database whose attempt was not fenced by
    // reconcileLease, or was leased since, is left open.
    if (entry.fencedRequestId != attempt.requestId || entry.nextLeaseEpoch != fencedEpoch)
      return status("ownershipChanged");
    checkClosable(entry);
    closeEntry(databases, attempt.databaseName);
    return status("closed");
  });
}

Json DatabaseHost::recoverLease(const LeaseRecovery& recovery) {
  const LeaseCredentials& credentials = recovery.credentials;
  claimFolder(credentials.databaseName);
  if (!validIdentity(recovery.recoveryRequestId))
    throw CommandError(messages::kInvalidRecoveryId);
  const RecoveryRecord record{credentials.databaseName, credentials.connectionGeneration,
                              credentials.leaseToken, recovery.recoveryRequestId};
  return state_.withDatabases([&](DatabaseMap& databases) {
    return state_.withRecoveryLog([&](RecoveryLog& log) {
      // The log is searched before the map, because the first recovery removed the entry and a
      // repeat would otherwise fail as expired. All four fields must match.
      for (const RecoveryRecord& earlier : log) {
        if (earlier == record)
          return status("alreadyClosed");
      }
      const auto found = databases.find(credentials.databaseName);
      if (found == databases.end() || found->second.generation != credentials.connectionGeneration)
        throw CommandError(messages::kLeaseExpired);
      const DatabaseEntry& entry = found->second;
      const bool holdsLease = entry.lease && entry.lease->token == credentials.leaseToken;
      // Either the current lease or the last released token is enough, so recovery also works when
      // the holder vanished just after releasing.
      if (!holdsLease && entry.releasedToken != credentials.leaseToken)
        throw CommandError(messages::kLeaseExpired);
      // Closing discards an open transaction of the holder that is gone.
      closeEntry(databases, credentials.databaseName);
      // With 64 records the oldest is dropped first. Repeating that dropped recovery then fails
      // with kLeaseExpired if the database is no longer open.
      if (log.size() >= kRecoveryLogCapacity)
        log.pop_front();
      // Recorded after the close succeeded, so a failed close is not later answered as
      // "alreadyClosed".
      log.push_back(record);
      return status("closed");
    });
  });
}

}  // namespace kestrova::host
