// The standard tables (standard_table.h) for tests with several sessions and
// processes: a fixture that makes two of them, and a whole-table check after
// several writers: the header's count, every index and the physical order
// all hold exactly the expected rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/table_manager.h"
#include "standard_table.h"
#include "test_support.h"

namespace tarnex::testing {

// An engine with lock timeouts of two seconds and the standard tables T1
// and T2 in a fresh folder.
class StandardTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Initialize();
    Engine.FReadLockTimeout = 2;
    Engine.FWriteLockTimeout = 2;
    Engine.FTransLockTimeout = 2;
    Session s(Engine, Dir.Path(), 99);
    CreateStandardTable(s.Db, "T1");
    CreateStandardTable(s.Db, "T2");
  }

  TempDir Dir;
  TTARNEXEngineManager Engine;
};

struct StandardRow {
  std::string Name;
  int32_t Value;
  bool operator==(const StandardRow&) const = default;
};
using StandardRows = std::map<int32_t, StandardRow>;  // by code

// Every index lists every expected record once, in its order, with the
// expected contents; so does the physical order, whose records carry
// distinct IDs from the table's counter; the header's count agrees.
inline void ExpectTableHolds(TTARNEXCursor& c, const StandardRows& expected) {
  EXPECT_EQ(c.GetTotalRecordCount(), static_cast<int32_t>(expected.size())) << "the header's record count";
  std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
  std::set<int32_t> ids;
  int32_t lastID = c.GetTableManager()->GetDataFile()->GetLastRecordID();
  for (const char* index : {"", "ByCode", "ByName", "physical"}) {
    SCOPED_TRACE(std::string("index ") + index);
    bool physical = std::string(index) == "physical", byName = std::string(index) == "ByName";
    if (physical) c.SetIndexPos(PHYSICAL_INDEX_POS);
    else c.SetIndexName(index);
    EXPECT_EQ(c.GetRecordCount(), static_cast<int64_t>(expected.size()));
    StandardRows seen;
    std::string lastName;
    c.SetToBegin();
    while (c.GetNextRecord(rec.data()) == 0) {
      int32_t code = IntField(c, rec, SF_CODE);
      std::string name = NameField(c, rec);
      EXPECT_TRUE(seen.emplace(code, StandardRow{name, IntField(c, rec, SF_VALUE)}).second) << "twice: " << code;
      if (byName) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_LE(lastName, lower) << "ByName out of order";
        lastName = lower;
      }
      if (physical) {
        int32_t id = GetInt32(rec.data() + RECORD_ID_OFFSET);
        EXPECT_TRUE(ids.insert(id).second) << "record ID twice: " << id;
        EXPECT_GE(id, 1);
        EXPECT_LE(id, lastID);
      }
    }
    for (auto& [code, row] : expected) {
      auto it = seen.find(code);
      if (it == seen.end()) {
        ADD_FAILURE() << "missing: " << code;
        continue;
      }
      EXPECT_EQ(it->second.Name, row.Name) << code;
      EXPECT_EQ(it->second.Value, row.Value) << code;
    }
    for (auto& [code, row] : seen)
      if (!expected.count(code)) ADD_FAILURE() << "not expected: " << code << " " << row.Name;
  }
  c.SetIndexName("ByCode");
}

}  // namespace tarnex::testing
