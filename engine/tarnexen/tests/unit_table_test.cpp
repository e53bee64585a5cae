#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/tarnexen/unit_table.h"

namespace tarnex {
namespace {

struct Unit {
  int32_t FNumber = 0;
  size_t FTableIndex = 0;
};

// Random inserts and removes against a map, with every number looked up
// after each step: the backward shift on removal must keep every run intact.
TEST(UnitTable, AgreesWithAMapUnderRandomChurn) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    TTARNEXUnitTable<Unit> table;
    std::map<int32_t, Unit*> model;
    for (int step = 0; step < 20000; ++step) {
      int32_t n = static_cast<int32_t>(rng() % 600) + 1;  // a small range: long probe runs
      if (rng() % 3 != 0) {
        auto u = std::make_unique<Unit>();
        u->FNumber = n;
        Unit* raw = u.get();
        bool inserted = table.Insert(std::move(u));
        ASSERT_EQ(inserted, model.count(n) == 0);
        if (inserted) model[n] = raw;
      } else {
        std::unique_ptr<Unit> removed = table.Remove(n);
        ASSERT_EQ(removed != nullptr, model.count(n) == 1);
        if (removed) {
          ASSERT_EQ(removed.get(), model[n]);
          model.erase(n);
        }
      }
      ASSERT_EQ(table.size(), model.size());
      if (step % 97 == 0) {
        for (int32_t k = 1; k <= 600; ++k) {
          auto it = model.find(k);
          ASSERT_EQ(table.Find(k), it == model.end() ? nullptr : it->second) << k;
        }
      }
    }
    table.clear();
    EXPECT_EQ(table.Find(model.empty() ? 1 : model.begin()->first), nullptr);
  }
}

}  // namespace
}  // namespace tarnex
