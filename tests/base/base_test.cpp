/*
 * Pins the base helpers to known answers: Base64, SHA-256, random UUIDs, UTF-16 and UTF-8
 * handling, the poisonable mutex, ISO instants and the application's data paths. The text tests
 * run tables of raw bytes beside expected results, so a new edge case is often one more row. The
 * tests share no state; the path test redirects the XDG variables into a temporary folder of its
 * own.
 */
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "base/app_paths.h"
#include "base/base64.h"
#include "base/clock.h"
#include "base/poisonable_mutex.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/utf16.h"
#include "testing/temp_dir.h"

namespace kestrova {
namespace {

TEST(Base64, EncodesAndDecodesStrictly) {
  // The row with the zero byte passes its length, since a plain literal would end at \x00.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {std::string("\x00\x01\x02", 3), "AAEC"},
      {"\xff\xfe", "//4="}};
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(base64Encode(bytes), text);
    EXPECT_EQ(base64Decode(text), bytes) << text;
  }
  // Zh== fails although its length is right: h is 33 (100001), and the four bits that padding
  // drops must be zero, as in Zg==. Zm9= breaks the same rule with two bits.
  for (const char* bad :
       {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zh==", "Zm9=", "Zg==Zg==", "Zm-v", "=Zm9"}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Uuid, VersionFourLowerCaseAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = randomUuidV4();
    ASSERT_TRUE(isUuidText(id)) << id;
    // In the 8-4-4-4-12 layout, index 14 opens the third group (the version) and index 19 the
    // fourth, whose top bits 10 allow only 8, 9, a or b.
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_FALSE(isUuidText("not-a-uuid"));
  EXPECT_FALSE(isUuidText("../../../../../../../../../../../etc"));
}

TEST(Utf16, CountsAndCutsLikeJavaScript) {
  EXPECT_EQ(utf16Length("abc"), 3u);
  EXPECT_EQ(utf16Length("\xD9\x85"), 1u);          // Arabic letter
  EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);  // outside the basic plane
  EXPECT_EQ(utf16Length("\xED\xA0\x80"), 1u);      // lone surrogate
  EXPECT_EQ(utf16Length("\xC3\x28"), std::nullopt);
  // The pair takes units 1 and 2, so a limit of 2 would cut it in half and the result stops at one
  // unit. The literal is split because \x80b would read as a single escape.
  EXPECT_EQ(utf16Prefix("a\xF0\x9F\x98\x80"
                        "b",
                        2),
            "a");  // never splits the pair
  EXPECT_EQ(utf16Prefix("a\xF0\x9F\x98\x80"
                        "b",
                        3),
            "a\xF0\x9F\x98\x80");
  EXPECT_FALSE(isValidUtf8("\xED\xA0\x80"));
  EXPECT_TRUE(isValidUtf8("\xED\xA0\x80", true));
  EXPECT_FALSE(isValidUtf8("\xC0\x80"));  // overlong
  const std::string mixed = "x\xF0\x9F\x98\x80\xED\xA0\x80y";
  EXPECT_EQ(utf16ToUtf8(*utf8ToUtf16(mixed)), mixed);
  // Byte order would say the opposite, as F0 is above EF.
  EXPECT_LT(compareUtf16("\xF0\x9F\x98\x80", "\xEF\xBC\x81"), 0);  // D83D < FF01
}

TEST(Utf8, ReplacesEachMaximalInvalidSubpartOnce) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // After ED only 80 to 9F may follow, so in ED A0 80 each byte fails by itself and gives three
  // marks, while F0 9F 98 is a sound start cut short and gives one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain \xD9\x85", "plain \xD9\x85"},
      {"a\xC3", "a" + r},                   // ends inside a sequence
      {"\xF0\x9F\x98", r},                  // one replacement for the subpart
      {"\xE2\x28\xA1", r + "(" + r},        // broken after the lead
      {"\xED\xA0\x80", r + r + r},          // a surrogate is not valid
      {"\xC0\x80", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
  };
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(toValidUtf8(bytes), expected) << bytes;
  EXPECT_TRUE(utf8SequenceAt("\xC3", 0).incomplete);
  EXPECT_FALSE(utf8SequenceAt("\xC3(", 0).incomplete);
  EXPECT_EQ(utf8SequenceAt("\xF0\x9F\x98\x80", 0).length, 4u);
  EXPECT_EQ(validUtf8PrefixLength("ab\xFF"
                                  "cd"),
            2u);
  // Long runs of plain ASCII around the first invalid byte, at every offset within a word.
  const std::string run = "0123456789abcdefghij";
  // For at = 3 the valid part is 3 + 2 + 20 = 25 bytes, ending just before the stray 80.
  for (size_t at = 0; at <= run.size(); ++at) {
    const std::string bytes = run.substr(0, at) + "\xC3\xA9" + run + "\x80" + run;
    EXPECT_EQ(validUtf8PrefixLength(bytes), at + 2 + run.size()) << at;
    EXPECT_EQ(validUtf8PrefixLength(run.substr(0, at)), at);
  }
}

TEST(PoisonableMutex, HolderThatFailsPoisonsTheState) {
  PoisonableMutex<int> state(1);
  *state.lock() = 2;
  EXPECT_EQ(*state.lock(), 2);
  // The guard is destroyed while the exception unwinds, and that is what poisons the state; the
  // normal releases above leave it usable.
  EXPECT_THROW(
      {
        auto guard = state.lock();
        *guard = 3;
        throw std::runtime_error("holder failed");
      },
      std::runtime_error);
  EXPECT_TRUE(state.isPoisoned());
  EXPECT_THROW(state.lock(), PoisonedError);
}

TEST(PoisonableMutex, SerialisesHolders) {
  PoisonableMutex<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each guard is a temporary that lives to the end of its statement, so read, add and write
    // happen under one hold.
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i)
        ++*counter.lock();
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(*counter.lock(), 4000);
}

TEST(Clock, IsoInstantsAndManualTime) {
  EXPECT_EQ(isoInstant(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(isoInstant(1767225600123), "2026-01-01T00:00:00.123Z");
  // Times before 1970 must round down, not towards zero, to keep the milliseconds positive.
  EXPECT_EQ(isoInstant(-1), "1969-12-31T23:59:59.999Z");
  ManualClock clock(1000);
  clock.advance(500);
  EXPECT_EQ(clock.nowMillis(), 1500);
}

TEST(AppPaths, FollowTheXdgVariables) {
  testing::TempDir root;
  testing::ScopedXdgHome home(root.path());
  const AppPaths paths = AppPaths::fromEnvironment();
  EXPECT_EQ(paths.roamingData, root.path() / "share" / "com.dovik-desk.app");
  EXPECT_EQ(paths.localData, root.path() / "state" / "com.dovik-desk.app");
}

}  // namespace
}  // namespace kestrova
