// Receipt numbering: series and reference forms, the reserve kept outside the database with its
// 19-digit high water, local series prepared offline, and numbers claimed inside the caller's
// transaction so that a rolled-back sale returns its number and a crash between the database and
// the reserve neither reuses nor loses a number.
#include "app/domain/pos/pos_numbering.h"

#include "tests/app/domain/pos/pos_test_support.h"

namespace kestrova::app::testing {
namespace {

std::string refused(const std::function<void()>& work) {
  try {
    work();
  } catch (const AppError& error) {
    return error.code();
  }
  return "";
}

const std::string kReserveKey = "pos.numbering.install-a.pos-register-1";

TEST(PosNumberingFormsTest, SeriesAndReferences) {
  const struct {
    std::string series;
    bool valid;
  } series[] = {
      {"MAIN-R01", true},
      {"MAIN-L01", true},
      {"MAIN_2-L10", true},
      {"MAIN-R1", false},
      {"MAIN-R00", false},
      {"MAIN-R010", false},
      {"_MAIN-R01", false},
      {"main-R01", false},
      {"ABCDEFGHIJKLM-R01", false},
      {"MAIN-X01", false},
      {"MAIN-R12345678901234567890", false},
      {"MAIN-R1234567890123456789", true},
      {"0123456789ABCDEFGHJKMNPQR0", true},
      {"0123456789ABCDEFGHJKMNPQR1", false},
      {"0123456789ABCDEFGHIKMNPQR0", false},
  };
  for (const auto& row : series)
    EXPECT_EQ(isPosSeries(row.series), row.valid) << row.series;
  EXPECT_EQ(posDocumentReference("sale", {"MAIN-R01", 5}), "MAIN-R01-000005");
  EXPECT_EQ(posDocumentReference("return", {"MAIN-R01", 5}), "MAIN-R01-RET-000005");
  EXPECT_EQ(posDocumentReference("sale", {"MAIN-L01", 1234567}), "MAIN-L01-1234567");
  EXPECT_EQ(posDocumentReference("sale", {"0123456789ABCDEFGHJKMNPQR0", 1}),
            "POS-0123456789ABCDEFGHJKMNPQR0-000001");
  EXPECT_TRUE(validPosDocumentReference("sale", {"MAIN-L01", 1}, "MAIN-L01-000001"));
  EXPECT_FALSE(validPosDocumentReference("sale", {"MAIN-L01", 1}, "MAIN-L01-RET-000001"));
  EXPECT_FALSE(validPosDocumentReference("sale", {"bad", 1}, "bad-000001"));
  EXPECT_EQ(refused([] { posLocationPrefix("main"); }), "pos.numbering_location_code_required");
}

TEST(PosNumberingReserveTest, LocalSeriesArePreparedOnlyWhenTheReserveRunsLow) {
  MemoryNumberingStorage storage;
  const PosNumberingReserve first =
      prepareLocalPosNumberingReserve(storage, "install-a", "pos-register-1", "MAIN", false);
  ASSERT_EQ(first.available.size(), 32u);
  EXPECT_EQ(first.available.front(), "MAIN-L01");
  EXPECT_EQ(first.available.back(), "MAIN-L32");
  EXPECT_EQ(storage.items["pos.local-numbering.install-a"], "32");

  // Nine left: nothing to do; eight left: 24 more, numbered on from the counter.
  Json stored = Json::parse(storage.items[kReserveKey]);
  stored["available"] =
      Json(std::vector<std::string>(first.available.end() - 9, first.available.end()));
  storage.items[kReserveKey] = stored.dump();
  EXPECT_EQ(prepareLocalPosNumberingReserve(storage, "install-a", "pos-register-1", "MAIN", true)
                .available.size(),
            9u);
  stored["available"].erase(stored["available"].begin());
  storage.items[kReserveKey] = stored.dump();
  const PosNumberingReserve refilled =
      prepareLocalPosNumberingReserve(storage, "install-a", "pos-register-1", "MAIN", true);
  ASSERT_EQ(refilled.available.size(), 32u);
  EXPECT_EQ(refilled.available[8], "MAIN-L33");
  EXPECT_EQ(storage.items["pos.local-numbering.install-a"], "56");

  // A counter that vanished after series were prepared here is a storage fault, not a restart.
  storage.items.erase("pos.local-numbering.install-a");
  stored = Json::parse(storage.items[kReserveKey]);
  stored["available"] = Json::array();
  storage.items[kReserveKey] = stored.dump();
  EXPECT_EQ(refused([&] {
              prepareLocalPosNumberingReserve(storage, "install-a", "pos-register-1", "MAIN",
                                              false);
            }),
            "pos.numbering_storage_failed");
  storage.items["pos.local-numbering.install-a"] = "9223372036854775800";
  EXPECT_EQ(refused([&] {
              prepareLocalPosNumberingReserve(storage, "install-a", "pos-register-1", "MAIN",
                                              false);
            }),
            "pos.invalid_numbering")
      << "the counter may not pass the largest 64-bit value";
}

TEST(PosNumberingReserveTest, TheHighWaterIsKeptAsNineteenDigitText) {
  MemoryNumberingStorage storage;
  const std::string big = "9999999999999999998";  // beyond a signed 64-bit integer
  EXPECT_EQ(refused([&] {
              savePosNumberingReserve(storage, "install-a", "pos-register-1",
                                      {"MAIN-R" + big, "MAIN-R9223372036854775808"});
            }),
            "");
  const auto reserve = readPosNumberingReserveState(storage, "install-a", "pos-register-1").value();
  EXPECT_EQ(reserve.highWater, big);
  EXPECT_NE(storage.items[kReserveKey].find("\"highWater\":\"" + big + "\""), std::string::npos);
  EXPECT_EQ(refused([&] {
              savePosNumberingReserve(storage, "install-a", "pos-register-1",
                                      {"MAIN-R9223372036854775809"});
            }),
            "pos.invalid_numbering")
      << "not above the high water";
  EXPECT_EQ(refused([&] {
              savePosNumberingReserve(storage, "install-a", "pos-register-1",
                                      {"MAIN-R9999999999999999999"});
            }),
            "");

  const struct {
    std::string name;
    std::function<void(Json&)> change;
    std::string code;
  } damaged[] = {
      {"twenty digits", [](Json& r) { r["highWater"] = "12345678901234567890"; },
       "pos.invalid_numbering"},
      {"a number instead of text", [](Json& r) { r["highWater"] = 5; }, "pos.invalid_numbering"},
      {"series above the high water", [](Json& r) { r["highWater"] = "1"; },
       "pos.invalid_numbering"},
      {"repeated series",
       [](Json& r) {
         r["available"] = Json::array({"MAIN-L01", "MAIN-L01"});
       },
       "pos.invalid_numbering"},
      {"another register", [](Json& r) { r["registerId"] = "pos-register-2"; },
       "pos.invalid_numbering"},
  };
  const std::string sound = storage.items[kReserveKey];
  for (const auto& row : damaged) {
    Json value = Json::parse(sound);
    row.change(value);
    storage.items[kReserveKey] = value.dump();
    EXPECT_EQ(
        refused([&] { readPosNumberingReserveState(storage, "install-a", "pos-register-1"); }),
        row.code)
        << row.name;
  }
  storage.items[kReserveKey] = sound;
  storage.dropWrites = true;
  EXPECT_EQ(refused([&] {
              prepareLocalPosNumberingReserve(storage, "install-b", "pos-register-1", "MAIN",
                                              false);
            }),
            "pos.numbering_storage_failed")
      << "a write that does not read back";
  storage.dropWrites = false;
  storage.failReads = true;
  EXPECT_EQ(refused([&] { readPosNumberingReserveState(storage, "install-a", "pos-register-1"); }),
            "pos.numbering_storage_failed");
}

class PosNumberClaimsTest : public PosTest {
 protected:
  PosNumberingOwner owner(const std::string& binding) {
    return {"install-a", binding, "pos-register-1"};
  }
  // One sale's number, claimed for a new sale sync id, in its own transaction.
  std::string sell(const PosNumberingOwner& who, bool rollBack = false) {
    std::string reference;
    try {
      transaction([&](TransactionContext& tx) {
        tx.withSavepoint([&](TransactionContext& sp) {
          const PosNumbering numbering = allocatePosNumber(sp, shared, "sale", who);
          reference =
              claimPosNumber(sp, "sale", "sale-" + std::to_string(++sales_), numbering, who);
          if (rollBack)
            throw std::runtime_error("the sale failed");
        });
      });
    } catch (const std::runtime_error&) {
    }
    return reference;
  }
  std::vector<std::string> available() {
    return readPosNumberingReserveState(storage, "install-a", "pos-register-1")->available;
  }
  std::shared_ptr<MemoryNumberingStorage> shared = std::make_shared<MemoryNumberingStorage>();
  MemoryNumberingStorage& storage = *shared;
  int sales_ = 0;
};

TEST_F(PosNumberClaimsTest, ARolledBackSaleReturnsItsNumberAndSeriesAreNeverReused) {
  EXPECT_EQ(refused([&] {
              transaction([&](TransactionContext& tx) {
                allocatePosNumber(tx, shared, "sale", owner("binding-1"));
              });
            }),
            "pos.numbering_setup_required");
  prepareLocalPosNumberingReserve(storage, "install-a", "pos-register-1", "MAIN", false);
  EXPECT_EQ(sell(owner("binding-1"), true), "MAIN-L01-000001");
  EXPECT_EQ(available().front(), "MAIN-L01") << "a rolled-back sale leaves the reserve";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_number_claims"), 0);
  EXPECT_EQ(sell(owner("binding-1")), "MAIN-L01-000001");
  EXPECT_EQ(sell(owner("binding-1")), "MAIN-L01-000002");
  EXPECT_EQ(available().front(), "MAIN-L02") << "removed after the commit";

  // The commit happened but the reserve could not be rewritten (a crash between the two): the
  // used series stays in the reserve, and the database keeps it from being used again.
  storage.failWrites = true;
  EXPECT_EQ(sell(owner("binding-2")), "MAIN-L02-000001");
  storage.failWrites = false;
  EXPECT_EQ(available().front(), "MAIN-L02");
  EXPECT_EQ(sell(owner("binding-3")), "MAIN-L03-000001");
  EXPECT_EQ(available().front(), "MAIN-L04") << "the next write drops what it finds used";
  EXPECT_EQ(sell(owner("binding-2")), "MAIN-L02-000002");

  EXPECT_EQ(refused([&] {
              transaction([&](TransactionContext& tx) {
                claimPosNumber(tx, "sale", "sale-2", {"MAIN-L09", 1}, owner("binding-1"));
              });
            }),
            "pos.invalid_numbering")
      << "a sale claims one number";
  EXPECT_EQ(refused([&] {
              transaction([&](TransactionContext& tx) {
                claimPosNumber(tx, "sale", "sale-99", {"MAIN-L01", 2}, owner("binding-1"));
              });
            }),
            "pos.invalid_numbering")
      << "a number is claimed once";
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM pos_number_claims"), 5);
}

}  // namespace
}  // namespace kestrova::app::testing
