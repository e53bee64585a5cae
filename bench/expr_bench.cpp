// Evaluating a prepared filter expression over one million in-memory
// records, against SQLite evaluating the same condition over the same rows.
// Global operator new is counted, so the run reports how many allocations
// the evaluation loop makes per record (the goal is none).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/expr_filter.h"

namespace {

// Incremented by every replaced operator new, array forms included; relaxed order is enough
// because the timed loop reads it on the thread that allocates.
std::atomic<uint64_t> gAllocations{0};

}  // namespace

// The replacements below pair malloc with free; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken as failure and throw; asking for one byte
  // keeps a zero-size new returning a usable pointer.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Array new goes through the counted operator new, so arrays are counted too.
void* operator new[](std::size_t size) { return operator new(size); }
// Every delete form frees with free to match the malloc above; the sized forms ignore the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace tarnex;

constexpr int kRecords = 1000000;
// About 3 in 8 descriptions contain MAIL once upper-cased (Mailbox, e-mail, Voicemail); the other
// branch needs a non-NULL Qty of 11..22 and a price below 99.5.
constexpr const char* kFilter = "(Upper(Description) LIKE '%MAIL%') or (Qty > 10 and Price < 99.5)";

// Record layout: flag + 61 bytes Description, flag + int32 Qty, flag + double Price.
constexpr int kDescOffset = 0, kDescSize = 61;
// Each field is a presence byte then its data: Description flag at 0, data 1..61; Qty flag at 62,
// data 63..66; Price flag at 67, data 68..75; 76 bytes per record, 76 MB in all.
constexpr int kQtyOffset = kDescOffset + 1 + kDescSize;
constexpr int kPriceOffset = kQtyOffset + 1 + 4;
constexpr int kRecordSize = kPriceOffset + 1 + 8;

class TRecords : public TTARNEXExprFieldAccess {
 public:
  std::vector<uint8_t> Data;

  // The vector zero-fills, so each description, at most 27 characters, keeps a terminating zero
  // inside its 61 bytes.
  TRecords() : Data(static_cast<size_t>(kRecords) * kRecordSize) {
    static const char* words[] = {"Invoice for paper", "Mailbox key", "Reply to the e-mail", "Garden hose",
                                  "Order of nails",    "Printer ink", "Voicemail PIN",       "Desk lamp"};
    for (int i = 0; i < kRecords; ++i) {
      uint8_t* r = Record(i);
      std::string desc = std::string(words[i % 8]) + " #" + std::to_string(i);
      r[kDescOffset] = 1;
      std::memcpy(r + kDescOffset + 1, desc.data(), desc.size());
      // Every 13th record, i = 0 included, has a NULL Qty; its data bytes are still written.
      r[kQtyOffset] = (i % 13) != 0;  // some NULL quantities
      int32_t qty = i % 23;
      std::memcpy(r + kQtyOffset + 1, &qty, 4);
      r[kPriceOffset] = 1;
      // Prices run 0, 0.75, ... 149.25 in a cycle of 200 records.
      double price = (i % 200) * 0.75;
      std::memcpy(r + kPriceOffset + 1, &price, 8);
    }
  }

  uint8_t* Record(int i) { return Data.data() + static_cast<size_t>(i) * kRecordSize; }

  // The field numbers 1..3 given here are what GetFieldData switches on; an unknown name returns
  // false.
  bool LocateField(TTARNEXExprToken& t) override {
    if (SameAsciiText(t.FFieldName, "Description")) return Describe(t, 1, TYPE_ZSTRING, kDescSize);
    if (SameAsciiText(t.FFieldName, "Qty")) return Describe(t, 2, TYPE_INT32, 4);
    if (SameAsciiText(t.FFieldName, "Price")) return Describe(t, 3, TYPE_FLOAT, 8);
    return false;
  }

  void GetFieldData(const uint8_t* rec, TTARNEXExprToken& t) override {
    // Any field number other than 1 or 2 reads as Price.
    int offset = t.FFieldNumber == 1 ? kDescOffset : t.FFieldNumber == 2 ? kQtyOffset : kPriceOffset;
    int size = t.FFieldNumber == 1 ? kDescSize : t.FFieldNumber == 2 ? 4 : 8;
    // The size is set only when it differs, so after the first record the token is not resized
    // again.
    if (t.FDataSize != size) t.SetDataSize(size);
    std::memcpy(t.Data(), rec + offset + 1, static_cast<size_t>(size));
    // Data is copied even for a NULL field; only the flag byte decides FIsNull.
    if (rec[offset]) t.FIsNull = false;
    else t.SetNull();
  }

 private:
  static bool Describe(TTARNEXExprToken& t, uint16_t number, uint8_t type, int32_t size) {
    t.FFieldNumber = number;
    t.FDataType = type;
    t.FSubType = 0;
    t.SetDataSize(size);
    return true;
  }
};

TRecords& Records() {
  // Built on first use and shared by both benchmarks, so the filter and SQLite see identical
  // records.
  static TRecords records;
  return records;
}

void BM_PreparedFilter(benchmark::State& state) {
  TRecords& records = Records();
  TTARNEXFilterSettings settings;
  // Parsing and preparing happen once, outside timing; only evaluation is measured.
  TTARNEXExprTokenPtr tree = PrepareFilter(kFilter, settings, &records);
  TTARNEXExprEvalContext ctx;
  ctx.Fields = &records;
  int64_t matches = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    matches = 0;
    // Allocations are counted around the record loop alone, so benchmark bookkeeping between
    // passes is left out.
    uint64_t before = gAllocations.load(std::memory_order_relaxed);
    for (int i = 0; i < kRecords; ++i) {
      EvaluateExpressionToken(tree.get(), records.Record(i), ctx);
      matches += ExpressionTruth(*tree);
    }
    allocations += gAllocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(matches);
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["matches"] = static_cast<double>(matches);
  // For example, a million records per pass with no allocation report 0; one allocation per record
  // reports 1.
  state.counters["allocs_per_record"] =
      static_cast<double>(allocations) / (static_cast<double>(state.iterations()) * kRecords);
}
BENCHMARK(BM_PreparedFilter)->Unit(benchmark::kMillisecond);

void BM_SQLiteSameCondition(benchmark::State& state) {
  TRecords& records = Records();
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(Description TEXT, Qty INTEGER, Price REAL)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
  for (int i = 0; i < kRecords; ++i) {
    const uint8_t* r = records.Record(i);
    // Length -1 reads up to the zero byte; SQLITE_STATIC requires the record buffer to outlive the
    // step, which the static Records does.
    sqlite3_bind_text(insert, 1, reinterpret_cast<const char*>(r + kDescOffset + 1), -1, SQLITE_STATIC);
    int32_t qty;
    std::memcpy(&qty, r + kQtyOffset + 1, 4);
    // A NULL Qty makes Qty > 10 NULL, so such a row can match only through the LIKE branch.
    if (r[kQtyOffset]) sqlite3_bind_int(insert, 2, qty);
    else sqlite3_bind_null(insert, 2);
    double price;
    std::memcpy(&price, r + kPriceOffset + 1, 8);
    sqlite3_bind_double(insert, 3, price);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  // SQLite's LIKE ignores ASCII case already; the same condition otherwise.
  sqlite3_stmt* query = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT count(*) FROM t WHERE (upper(Description) LIKE '%MAIL%') OR (Qty > 10 AND Price < 99.5)",
                     -1, &query, nullptr);
  int64_t matches = 0;
  for (auto _ : state) {
    // Loading happens before the loop; each pass only reruns count(*) over the million rows.
    sqlite3_step(query);
    matches = sqlite3_column_int64(query, 0);
    sqlite3_reset(query);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kRecords);
  state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK(BM_SQLiteSameCondition)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
