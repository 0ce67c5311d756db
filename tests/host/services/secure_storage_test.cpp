// Secure storage through the host's commands, over the in-memory, fault-injecting and file stores.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "host/app/host.h"
#include "host/services/credential_store_config.h"
#include "host/services/file_credential_store.h"
#include "host/services/memory_credential_store.h"
#include "services_test_support.h"
#include "testing/temp_dir.h"

namespace kestrova::host {
namespace {

using testing::keyRequest;
using testing::rejection;
using testing::request;
using testing::ScopedEnv;
using testing::setRequest;

// Drives the get, set and delete commands of a Host and then checks the raw entries they leave in
// the store. In the first fixture commands pass through a fault-injecting store into one in
// memory: tests plant and inspect entries in the inner store, and use the outer one's hook to
// count, fail or delay operations. The file fixture keeps its data under one temporary folder, so
// a second Host acts as a restart. Values up to 1000 UTF-16 units normally sit under their own
// key; longer ones become a header, kPrefix plus a count, and numbered chunk entries.
const std::string kPrefix = "__doviklite_chunked_secure_storage_v1:";

// Repeats a whole string, so a multi-byte character stays intact where std::string(count, char)
// could only repeat one byte. A count of 0 gives an empty string.
std::string repeat(const std::string& piece, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i)
    text += piece;
  return text;
}

// Wires host to faulty to store. What a test writes straight into store does not pass the hook, so
// planted entries are neither counted nor made to fail.
class SecureStorageTest : public ::testing::Test {
 protected:
  SecureStorageTest() : store(std::make_shared<MemoryCredentialStore>()) {
    faulty = std::make_shared<FaultInjectingCredentialStore>(store);
    diagnostics = std::make_shared<RecordingDiagnostics>();
    auto environment = HostEnvironment::headlessUnder(root.path());
    // The host gets the wrapper, while the fixture keeps pointers to both layers for planting,
    // inspecting and setting hooks.
    environment.credentialStore = faulty;
    environment.diagnostics = diagnostics;
    host = std::make_unique<Host>(std::move(environment));
  }

  // Gives a null Json when the key has no item, which is how the tests tell a missing value from
  // an empty one.
  Json get(const std::string& key) {
    return host->invoke("desktop_secure_storage_get", keyRequest(key))["value"];
  }
  void set(const std::string& key, const std::string& value) {
    EXPECT_TRUE(host->invoke("desktop_secure_storage_set", setRequest(key, value)).is_null());
  }
  void remove(const std::string& key) {
    EXPECT_TRUE(host->invoke("desktop_secure_storage_delete", keyRequest(key)).is_null());
  }

  kestrova::testing::TempDir root;
  std::shared_ptr<MemoryCredentialStore> store;
  std::shared_ptr<FaultInjectingCredentialStore> faulty;
  std::shared_ptr<RecordingDiagnostics> diagnostics;
  // Declared last and so destroyed first, while the temporary folder and the stores still exist.
  std::unique_ptr<Host> host;
};

// Checks both sides of each command: the exact entries a set leaves behind, and that a get joins
// them back into the same bytes.
TEST_F(SecureStorageTest, ValuesAreStoredDirectlyOrInChunksAndReadBackExactly) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: two UTF-16 units
  struct Case {
    std::string name;
    std::string value;
    std::vector<std::string> chunks;  // empty: stored directly
  };
  // Lengths count UTF-16 units, not bytes or characters: 600 emoji are 1200 units, so 500 of them
  // fill the first chunk. In the 999-unit case the pair would end at 1001, and since it may not be
  // split the first chunk stops at 999. A short value that reads as a header is chunked as well,
  // because stored directly it would be taken for a count on the next read.
  const std::vector<Case> cases = {
      {"empty", "", {}},
      {"exactly 1000 units", repeat("a", 1000), {}},
      {"1001 units", repeat("b", 1001), {repeat("b", 1000), "b"}},
      {"600 characters above U+FFFF", repeat(emoji, 600), {repeat(emoji, 500), repeat(emoji, 100)}},
      {"999 units then a pair", repeat("c", 999) + emoji, {repeat("c", 999), emoji}},
      {"looks like a header", kPrefix + "3", {kPrefix + "3"}},
      {"looks like a header with a plus", kPrefix + "+0", {kPrefix + "+0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set("item", c.value);
    // This is the whole store, and the cases share one key, so the comparison also shows that
    // chunks of the previous case are gone.
    const auto entries = store->entries();
    if (c.chunks.empty()) {
      EXPECT_EQ(entries, (std::map<std::string, std::string>{{"item", c.value}}));
    } else {
      // For 1001 units this expects "item" holding the prefix and "2", then item.chunk.0 with 1000
      // units and item.chunk.1 with one.
      std::map<std::string, std::string> expected = {
          {"item", kPrefix + std::to_string(c.chunks.size())}};
      for (size_t i = 0; i < c.chunks.size(); ++i)
        expected["item.chunk." + std::to_string(i)] = c.chunks[i];
      EXPECT_EQ(entries, expected);
    }
    EXPECT_EQ(get("item"), c.value);
  }
  // Not headers: no digits, digits beyond 64 bits, other characters after the digits.
  for (const std::string& plain :
       {kPrefix, kPrefix + "+", kPrefix + "99999999999999999999", kPrefix + "3x", "x" + kPrefix}) {
    set("plain", plain);
    // Under the key is the text itself, not a header, so these values took the direct path.
    EXPECT_EQ(store->entries().at("plain"), plain);
    EXPECT_EQ(get("plain"), plain);
  }
}

TEST_F(SecureStorageTest, OverwritingRemovesStaleChunks) {
  set("k", repeat("x", 4500));  // 5 chunks
  // Five chunks plus the header.
  ASSERT_EQ(store->entries().size(), 6u);
  set("k", repeat("y", 1500));  // 2 chunks: 2, 3 and 4 go
  EXPECT_EQ(store->entries(),
            (std::map<std::string, std::string>{{"k", kPrefix + "2"},
                                                {"k.chunk.0", repeat("y", 1000)},
                                                {"k.chunk.1", repeat("y", 500)}}));
  EXPECT_EQ(get("k"), repeat("y", 1500));
  set("k", "short");
  // Going from chunked to direct must drop both remaining chunks and replace the header in place.
  EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{{"k", "short"}}));
  remove("k");
  EXPECT_TRUE(store->entries().empty());
  EXPECT_TRUE(get("k").is_null());
  remove("k");  // deleting what does not exist is fine
}

// Covers the key's own limits first, then the limit that chunk names put on long keys.
TEST_F(SecureStorageTest, KeyRules) {
  const std::string longest = repeat("k", 256);
  // In turn: empty, one byte over the limit of 256, a space, a slash and a non-ASCII letter. All
  // three commands must refuse each with the same text.
  for (const std::string& bad : {std::string(), repeat("k", 257), std::string("a b"),
                                 std::string("a/b"), std::string("caf\xC3\xA9")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(rejection(*host, "desktop_secure_storage_get", keyRequest(bad)),
              "Invalid secure storage key.");
    EXPECT_EQ(rejection(*host, "desktop_secure_storage_set", setRequest(bad, "v")),
              "Invalid secure storage key.");
    EXPECT_EQ(rejection(*host, "desktop_secure_storage_delete", keyRequest(bad)),
              "Invalid secure storage key.");
  }
  set("Az09-._:", "every allowed character");
  set(longest, "short values fit any valid key");
  EXPECT_EQ(get(longest), "short values fit any valid key");
  remove(longest);  // chunk names that cannot be keys are not swept

  // Chunk keys over 256 bytes: "<248 bytes>.chunk.9" is 256 bytes, ".chunk.10" is 257.
  const std::string key248 = repeat("m", 248);
  set(key248, repeat("z", 10000));
  EXPECT_EQ(get(key248), repeat("z", 10000));
  // The key holds ten chunks, 0 to 9, at this point. 10001 units would need index 10, whose name
  // has 248 + 9 = 257 bytes. With a 249-byte key even ".chunk.0" reaches 257, so any chunked value
  // is refused. The snapshot proves that the check comes before the first write.
  const auto before = store->entries();
  EXPECT_EQ(rejection(*host, "desktop_secure_storage_set", setRequest(key248, repeat("z", 10001))),
            "Invalid secure storage key.");
  EXPECT_EQ(rejection(*host, "desktop_secure_storage_set",
                      setRequest(repeat("n", 249), repeat("z", 1001))),
            "Invalid secure storage key.");
  EXPECT_EQ(store->entries(), before);  // nothing half-written
  // An absent field is reported as bad arguments, apart from the text for a key that is present
  // but invalid.
  EXPECT_EQ(rejection(*host, "desktop_secure_storage_get", request(Json::object())),
            "invalid args `request` for command `desktop_secure_storage_get`: missing field `key`");
}

TEST_F(SecureStorageTest, MissingChunksAndStoredHeadersFromElsewhere) {
  // The header promises two chunks and only the first exists; the get must reject rather than
  // return the part it has.
  store->write("a", kPrefix + "2");
  store->write("a.chunk.0", "first");
  EXPECT_EQ(rejection(*host, "desktop_secure_storage_get", keyRequest("a")),
            "Desktop secure storage item is missing a chunk.");
  // An ordinary value stored by another writer that reads as a header is taken as one.
  store->write("b", kPrefix + "007");
  EXPECT_EQ(rejection(*host, "desktop_secure_storage_get", keyRequest("b")),
            "Desktop secure storage item is missing a chunk.");
  // Leading zeros are accepted, so "007" counts as 7 and index 6 is the last chunk the delete has
  // to reach, even though 0 to 5 are missing.
  store->write("b.chunk.6", "x");
  remove("b");  // a header of 7: chunks 0 to 6 go
  EXPECT_EQ(store->entries().count("b.chunk.6"), 0u);
  // Leftovers of an interrupted write (chunks without header) are swept by a delete.
  store->write("c.chunk.0", "left");
  // Without a header the delete tries indices 0 to 63. It must not stop at the first gap, or this
  // entry would stay; 64 lies just outside the sweep.
  store->write("c.chunk.63", "over");
  store->write("c.chunk.64", "beyond the sweep");
  remove("c");
  EXPECT_EQ(store->entries().count("c.chunk.0") + store->entries().count("c.chunk.63"), 0u);
  EXPECT_EQ(store->entries().count("c.chunk.64"), 1u);
}

// A count that parses but cannot be real must not decide how much work a command does. The hook
// counts store operations to show that.
TEST_F(SecureStorageTest, DamagedHeadersNeverLoop) {
  std::atomic<int> operations{0};
  faulty->setHook([&](CredentialOperation, const std::string&) { ++operations; });
  // The first is the largest 64-bit value, the second a far smaller count that is refused all the
  // same.
  for (const std::string& claimed : {std::string("18446744073709551615"), std::string("4097")}) {
    SCOPED_TRACE(claimed);
    store->write("d", kPrefix + claimed);
    store->write("d.chunk.0", "orphan");
    operations = 0;
    EXPECT_EQ(rejection(*host, "desktop_secure_storage_get", keyRequest("d")),
              "Desktop secure storage item has a damaged chunk header.");
    // One operation is the read of the header; no chunk is looked up after it.
    EXPECT_EQ(operations, 1);
    set("d", "fresh");  // an overwrite treats it as a plain value
    EXPECT_EQ(get("d"), "fresh");
    store->write("d", kPrefix + claimed);
    operations = 0;
    remove("d");
    // Leaves room for the 64 swept chunk names and two operations on the item itself. Following
    // the claimed count would go far past it.
    EXPECT_LE(operations, 2 + 64);
    // The planted chunk 0 is gone too, so the sweep runs even when the header is refused.
    EXPECT_TRUE(store->entries().empty());
  }
  // A short key leaves room for few chunk indices: 10 fit "<248 bytes>.chunk.N", 11 do not.
  const std::string key248 = repeat("m", 248);
  store->write(key248, kPrefix + "11");
  EXPECT_EQ(rejection(*host, "desktop_secure_storage_get", keyRequest(key248)),
            "Desktop secure storage item has a damaged chunk header.");
  // At least one line must have been recorded by now; its wording is not checked.
  EXPECT_FALSE(diagnostics->lines().empty());
}

TEST_F(SecureStorageTest, StoreFailuresUseTheCommandTexts) {
  struct Case {
    CredentialOperation operation;
    CredentialStoreError::Kind kind;
    std::string command;
    std::string expected;
  };
  using Kind = CredentialStoreError::Kind;
  // Access errors share one text whichever command meets them, while other failures name the
  // operation that failed. That is why a set can report a read error: it reads what is stored
  // under the key before writing.
  const std::vector<Case> cases = {
      {CredentialOperation::Read, Kind::Access, "desktop_secure_storage_get",
       "Unable to access desktop secure storage: boom"},
      {CredentialOperation::Read, Kind::Failure, "desktop_secure_storage_get",
       "Unable to read desktop secure storage item: boom"},
      {CredentialOperation::Read, Kind::Failure, "desktop_secure_storage_set",
       "Unable to read desktop secure storage item: boom"},
      {CredentialOperation::Write, Kind::Failure, "desktop_secure_storage_set",
       "Unable to write desktop secure storage item: boom"},
      {CredentialOperation::Write, Kind::Access, "desktop_secure_storage_set",
       "Unable to access desktop secure storage: boom"},
      {CredentialOperation::Remove, Kind::Failure, "desktop_secure_storage_delete",
       "Unable to delete desktop secure storage item: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    // Throws just for the operation under test, so a set whose write should fail still gets
    // through its earlier read.
    faulty->setHook([&](CredentialOperation operation, const std::string&) {
      if (operation == c.operation)
        throw CredentialStoreError(c.kind, "boom");
    });
    const Json args =
        c.command == "desktop_secure_storage_set" ? setRequest("key", "value") : keyRequest("key");
    EXPECT_EQ(rejection(*host, c.command, args), c.expected);
  }
  faulty->setHook({});
  // A body that throws something unexpected does not take the host down.
  faulty->setHook([](CredentialOperation, const std::string&) { throw std::runtime_error("bug"); });
  EXPECT_EQ(rejection(*host, "desktop_secure_storage_get", keyRequest("key")),
            "Desktop background task failed: bug");
}

// Two threads overwrite one key with values of different chunk counts, 4 and 3. If their store
// operations mixed, a read could join chunks of both or find one missing.
TEST_F(SecureStorageTest, CommandsOnOneKeyDoNotInterleave) {
  const std::string first = repeat("1", 3500);
  const std::string second = repeat("2", 2500);
  std::atomic<bool> failed{false};
  auto writer = [&](const std::string& value) {
    for (int i = 0; i < 40; ++i) {
      // An exception leaving a thread function would end the whole program, so a rejection, such
      // as one for a missing chunk, is turned into the flag.
      try {
        host->invoke("desktop_secure_storage_set", setRequest("shared", value));
        const Json read = get("shared");
        // Either value is right, since the other thread may have written between this set and this
        // get.
        if (read != first && read != second)
          failed = true;
      } catch (const CommandError&) {
        failed = true;
      }
    }
  };
  std::thread a(writer, first);
  std::thread b(writer, second);
  a.join();
  b.join();
  EXPECT_FALSE(failed);
  const Json last = get("shared");
  EXPECT_TRUE(last == first || last == second);
}

TEST_F(SecureStorageTest, CommandsOnAnItemAndOnItsChunkKeyRunOneAtATime) {
  // "item.chunk.0" is a key of its own and the first chunk name of "item". The first command
  // pauses inside its first chunk write; a command on the chunk key, started then, must not
  // reach the store before the first command is over.
  std::mutex mutex;
  // Signals two events, both guarded by the mutex: the first command has paused, and the other one
  // has reached the store.
  std::condition_variable changed;
  bool paused = false;
  bool otherReachedStore = false;
  std::vector<std::pair<std::thread::id, std::string>> log;
  // Lets the hook tell the two commands apart by thread. It is filled in under the mutex before
  // the first command starts, so the hook never compares against an unset id.
  const auto writerOfItem = std::make_shared<std::thread::id>();
  faulty->setHook([&](CredentialOperation operation, const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex);
    log.emplace_back(std::this_thread::get_id(), name);
    if (std::this_thread::get_id() != *writerOfItem) {
      otherReachedStore = true;
      changed.notify_all();
      return;
    }
    // Pauses once, at the first write of this name. Waiting releases the mutex, so if the commands
    // were not serialised the other thread could enter the hook and be logged here, in the middle
    // of the first command.
    if (operation == CredentialOperation::Write && name == "item.chunk.0" && !paused) {
      paused = true;
      changed.notify_all();
      // Bounded: with the commands serialised the other one never arrives while we wait.
      changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return otherReachedStore; });
    }
  });
  std::thread first([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      *writerOfItem = std::this_thread::get_id();
    }
    set("item", repeat("x", 2500));
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The second command may start only once the first is known to be inside its chunk write;
    // started earlier, it could simply run first and prove nothing.
    EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return paused; }));
  }
  std::thread second([&] { set("item.chunk.0", "intruder"); });
  first.join();
  second.join();
  // The hook refers to locals of this test, while the store that holds it belongs to the fixture
  // and outlives them.
  faulty->setHook({});

  // Every store operation of the first command comes before any of the second.
  std::lock_guard<std::mutex> lock(mutex);
  // Starts one past the end, so it keeps that value if the second command never reached the store,
  // and the last check then fails. With the first command at entries 0 to 4 and the second from 5
  // on, the result is 4 and 5.
  size_t firstOfOther = log.size();
  size_t lastOfItem = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].first == *writerOfItem)
      lastOfItem = i;
    else
      firstOfOther = std::min(firstOfOther, i);
  }
  EXPECT_LT(lastOfItem, firstOfOther);
  EXPECT_LT(firstOfOther, log.size());
}

// The file store, chosen through the environment as a user would.
class FileStoreTest : public ::testing::Test {
 protected:
  // With no store given, the host picks one from the environment variable, which this fixture sets
  // to "file".
  std::unique_ptr<Host> startHost(std::shared_ptr<CredentialStore> store = nullptr) {
    auto environment = HostEnvironment::headlessUnder(root.path());
    environment.credentialStore = std::move(store);
    return std::make_unique<Host>(std::move(environment));
  }
  // Derives the folder from the same root as startHost, so tests can look at the files without
  // asking a host.
  std::filesystem::path folder() const {
    return HostEnvironment::headlessUnder(root.path()).paths.roamingData / "secure-storage";
  }

  kestrova::testing::TempDir root;
  // Holds for the whole test, so hosts started later in it choose the file store too.
  ScopedEnv choice{kSecureStorageVariable, "file"};
};

TEST_F(FileStoreTest, ItemsSurviveARestartInPrivateFiles) {
  // Each letter is two bytes but one UTF-16 unit, so this is 2500 units in 5000 bytes and splits
  // into 3 chunks, not 5.
  const std::string longValue = repeat("\xD8\xB3", 2500);  // Arabic letters, 3 chunks
  {
    // The block destroys the first host before the second starts, so the values can only come from
    // the files.
    auto host = startHost();
    host->invoke("desktop_secure_storage_set", setRequest("token.account.7", "secret-token"));
    host->invoke("desktop_secure_storage_set", setRequest("pos:reserve:v1", longValue));
  }
  auto host = startHost();
  EXPECT_EQ(host->invoke("desktop_secure_storage_get", keyRequest("token.account.7"))["value"],
            "secret-token");
  EXPECT_EQ(host->invoke("desktop_secure_storage_get", keyRequest("pos:reserve:v1"))["value"],
            longValue);

  struct stat info {};
  ASSERT_EQ(::stat(folder().c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: the folder is for its owner
  // alone, and the files below are not executable either.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder())) {
    ++files;
    ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
    EXPECT_EQ(entry.path().extension(), ".secret") << "no temporary file is left behind";
  }
  EXPECT_EQ(files, 5u);  // the token, the header and three chunks

  host->invoke("desktop_secure_storage_delete", keyRequest("pos:reserve:v1"));
  // Only the token's file remains, so the delete removed the header and all three chunks.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), {}), 1);
}

// Start-up may delete a file only when its whole name has the temporary form: a dot, an entry's
// file name, sixteen lower-case hex digits and ".tmp". Near misses must survive.
TEST_F(FileStoreTest, StartUpRemovesOnlyTheTemporaryFilesOfInterruptedWrites) {
  {
    auto host = startHost();
    host->invoke("desktop_secure_storage_set", setRequest("token", "kept"));
  }
  // Asks the store for the name it really uses, so the cases follow its naming scheme.
  const std::string entry = FileCredentialStore(folder()).entryPath("token").filename().string();
  const std::string random = "0123456789abcdef";
  struct Case {
    std::string name;
    bool removed;
  };
  // The second case names an entry that was never stored and is still removed: the form of the
  // name decides, not whether its entry exists.
  const std::vector<Case> cases = {
      {"." + entry + "." + random + ".tmp", true},
      {"." + repeat("f", 64) + ".secret." + random + ".tmp", true},
      {"." + entry + ".tmp", false},                      // no random part
      {"." + entry + ".0123456789ABCDEF.tmp", false},     // not our digits
      {"." + entry + "." + random + ".tmp.keep", false},  // another suffix
      {entry + "." + random + ".tmp", false},             // no leading dot
      {".notes.txt." + random + ".tmp", false},           // not an entry's temporary file
      {"notes.tmp", false},
  };
  for (const auto& c : cases)
    std::ofstream(folder() / c.name) << "{\"name\":\"x\",\"secret\":\"left over\"}";
  // The name matches the form in full, but it is a folder, and those are left alone.
  std::filesystem::create_directory(folder() / ("." + entry + ".fedcba9876543210.tmp"));

  auto host = startHost();
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(folder() / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_directory(folder() / ("." + entry + ".fedcba9876543210.tmp")));
  // The entry whose temporary file was removed keeps its value.
  EXPECT_EQ(host->invoke("desktop_secure_storage_get", keyRequest("token"))["value"], "kept");
}

// Replaces one value with another and fails the first change, then the second, and so on,
// reopening the files after each attempt to see what a restart would find.
TEST_F(FileStoreTest, InterruptedWritesNeverReadBackAWrongValue) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"short over short", "old", "new"},
      {"long over short", "old", repeat("n", 2500)},
      {"short over long", repeat("o", 2500), "new"},
      {"2 chunks over 5", repeat("o", 4500), repeat("n", 1500)},
      {"5 chunks over 2", repeat("o", 1500), repeat("n", 4500)},
  };
  for (const auto& c : cases) {
    // Has no upper bound: it ends when failAt exceeds the changes the set makes, so that nothing
    // fails. Every point of interruption is thus tried without the test knowing how many there
    // are.
    for (int failAt = 1;; ++failAt) {
      SCOPED_TRACE(c.name + ", failing change " + std::to_string(failAt));
      // A fresh folder each round, so leftovers of one interruption cannot affect the next.
      kestrova::testing::TempDir caseRoot;
      const auto paths = HostEnvironment::headlessUnder(caseRoot.path()).paths;
      auto files = std::make_shared<FileCredentialStore>(paths.roamingData / "secure-storage");
      auto faulty = std::make_shared<FaultInjectingCredentialStore>(files);
      std::optional<std::string> error;
      {
        auto environment = HostEnvironment::headlessUnder(caseRoot.path());
        environment.credentialStore = faulty;
        Host host(std::move(environment));
        host.invoke("desktop_secure_storage_set", setRequest("item", c.before));
        int changes = 0;
        // Installed after the old value is stored, so counting starts with the overwrite. Reads
        // are not counted, and only the change numbered failAt throws; any later one would go
        // through.
        faulty->setHook([&](CredentialOperation operation, const std::string&) {
          if (operation != CredentialOperation::Read && ++changes == failAt) {
            throw CredentialStoreError(CredentialStoreError::Kind::Failure, "power cut");
          }
        });
        error = rejection(host, "desktop_secure_storage_set", setRequest("item", c.after));
      }
      // A restarted program reads the old value, the new one or, when a chunked value was being
      // replaced by another, nothing; never a mixture.
      auto environment = HostEnvironment::headlessUnder(caseRoot.path());
      // Opens the same folder through the environment variable, without the fault-injecting
      // wrapper.
      Host restarted(std::move(environment));
      const Json value =
          restarted.invoke("desktop_secure_storage_get", keyRequest("item"))["value"];
      // Both values above 1000 units means both were chunked, the one case where reading nothing
      // is accepted.
      const bool bothChunked = c.before.size() > 1000 && c.after.size() > 1000;
      EXPECT_TRUE(value == c.before || value == c.after || (value.is_null() && bothChunked))
          << value.dump().substr(0, 80);
      // The set went through untouched, so only the new value will do, and there are no further
      // points to try.
      if (*error == "<no rejection>") {
        EXPECT_EQ(value, c.after);
        break;
      }
      // The overwrite both writes entries and removes stale chunks, so the failing change can be
      // of either kind.
      EXPECT_TRUE(*error == "Unable to write desktop secure storage item: power cut" ||
                  *error == "Unable to delete desktop secure storage item: power cut")
          << *error;
      // Whatever state the interruption left, a delete must succeed and leave nothing to read.
      restarted.invoke("desktop_secure_storage_delete", keyRequest("item"));
      EXPECT_TRUE(
          restarted.invoke("desktop_secure_storage_get", keyRequest("item"))["value"].is_null());
    }
  }
}

// An unrecognised store name must surface as an access error from all three commands, quoting the
// value and the accepted names.
TEST(SecureStorageConfiguration, AnUnknownStoreFailsEveryCommandAndNothingFallsBack) {
  kestrova::testing::TempDir root;
  ScopedEnv choice(kSecureStorageVariable, "plaintext");
  Host host(HostEnvironment::headlessUnder(root.path()));
  const std::string expected =
      "Unable to access desktop secure storage: KESTROVA_SECURE_STORAGE is \"plaintext\"; "
      "expected \"secret-service\" or \"file\"";
  EXPECT_EQ(rejection(host, "desktop_secure_storage_get", keyRequest("k")), expected);
  EXPECT_EQ(rejection(host, "desktop_secure_storage_set", setRequest("k", "v")), expected);
  EXPECT_EQ(rejection(host, "desktop_secure_storage_delete", keyRequest("k")), expected);
  // The file store's folder was not even created, so no command quietly turned to it.
  EXPECT_FALSE(std::filesystem::exists(host.environment().paths.roamingData / "secure-storage"));
}

}  // namespace
}  // namespace kestrova::host
