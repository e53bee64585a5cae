// Record-number sets as filters use them: building, combining, walking and
// counting sets over millions of records. SQLite's nearest work is the same
// intersection and walk over tables keyed by rowid.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/tarnexlb/bitmap.h"
#include "engine/tarnexlb/sparse_bitmap.h"

namespace {

using tarnex::TTARNEXBitmap;
using tarnex::TTARNEXSparseBitmap;

// Bit numbers start at 1, so a ten-million-record set covers 1..kTenMillion and 0 stays free; the
// walk in BM_NextBitSetWalk stops when NextBitSet returns 0.
constexpr int32_t kTenMillion = 10'000'000;
// The largest int32, used as a range so each cost can be seen for a set spanning the whole
// positive number space as well as for ten million.
constexpr int32_t kMaxNumber = std::numeric_limits<int32_t>::max();

// Each number of 1..count with probability 1/2, the shape of a filter that
// lets half the records through.
std::vector<int32_t> HalfOf(int32_t count, uint32_t seed) {
  // A fixed seed gives the same set on every run; the lowest bit of each 32-bit draw decides, so
  // about 5 million of the 10 million numbers are kept, in ascending order.
  std::mt19937 rng(seed);
  std::vector<int32_t> v;
  for (int32_t i = 1; i <= count; ++i)
    if (rng() & 1) v.push_back(i);
  return v;
}

const std::vector<int32_t>& HalfA() {
  // Built on first call and kept for the process; seeds 1 and 2 make A and B independent, so their
  // intersection holds about a quarter of the numbers, some 2.5 million.
  static const std::vector<int32_t> v = HalfOf(kTenMillion, 1);
  return v;
}
const std::vector<int32_t>& HalfB() {
  static const std::vector<int32_t> v = HalfOf(kTenMillion, 2);
  return v;
}

// One million distinct numbers of 1..10 million, ascending.
const std::vector<int32_t>& TenthOf() {
  static const std::vector<int32_t> v = [] {
    // A number is kept when its draw is divisible by 10, so the total is near one million, not
    // exactly, and fixed by seed 3.
    std::mt19937 rng(3);
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= kTenMillion; ++i)
      if (rng() % 10 == 0) out.push_back(i);
    return out;
  }();
  return v;
}

// Sets one bit per entry; a repeated entry sets a bit already set.
void Fill(TTARNEXSparseBitmap& b, const std::vector<int32_t>& numbers) {
  for (int32_t v : numbers) b.SetBit(v);
}

void BM_SetBitSequential(benchmark::State& state) {
  for (auto _ : state) {
    // The set is rebuilt inside the timed loop, so construction and freeing are timed along with
    // the ten million SetBit calls.
    TTARNEXSparseBitmap b(kTenMillion);
    for (int32_t v = 1; v <= kTenMillion; ++v) b.SetBit(v);
    // DoNotOptimize on the count keeps the compiler from dropping the filled set as unused.
    benchmark::DoNotOptimize(b.TotalBitsSet());
  }
  state.SetItemsProcessed(state.iterations() * kTenMillion);
}
BENCHMARK(BM_SetBitSequential)->Unit(benchmark::kMillisecond);

void BM_SetBits(benchmark::State& state) {
  const int32_t count = static_cast<int32_t>(state.range(0));
  for (auto _ : state) {
    TTARNEXSparseBitmap b(count);
    // No per-bit loop here, so times are in microseconds; the two ranges show whether setting
    // every bit costs in proportion to the range.
    b.SetBits();
    benchmark::DoNotOptimize(b.TotalBitsSet());
  }
}
BENCHMARK(BM_SetBits)->Arg(kTenMillion)->Arg(kMaxNumber)->Unit(benchmark::kMicrosecond);

// One million random numbers spread over range(0).
void BM_SetBitRandom(benchmark::State& state) {
  const int32_t range = static_cast<int32_t>(state.range(0));
  std::mt19937 rng(4);
  // Draws may repeat, so TotalBitsSet can be below one million while items processed counts SetBit
  // calls; with kMaxNumber the same million calls spread over about 2 billion numbers.
  std::uniform_int_distribution<int32_t> pick(1, range);
  std::vector<int32_t> numbers(1'000'000);
  for (int32_t& v : numbers) v = pick(rng);
  for (auto _ : state) {
    TTARNEXSparseBitmap b(range);
    Fill(b, numbers);
    benchmark::DoNotOptimize(b.TotalBitsSet());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
}
BENCHMARK(BM_SetBitRandom)->Arg(kTenMillion)->Arg(kMaxNumber)->Unit(benchmark::kMillisecond);

const TTARNEXSparseBitmap& BitmapA() {
  // Built once from HalfA and shared read-only by the combining and counting benchmarks; BitmapB
  // does the same with HalfB.
  static const TTARNEXSparseBitmap b = [] {
    TTARNEXSparseBitmap out(kTenMillion);
    Fill(out, HalfA());
    return out;
  }();
  return b;
}
const TTARNEXSparseBitmap& BitmapB() {
  static const TTARNEXSparseBitmap b = [] {
    TTARNEXSparseBitmap out(kTenMillion);
    Fill(out, HalfB());
    return out;
  }();
  return b;
}

void BM_Assign(benchmark::State& state) {
  // Assign replaces all of c each pass, so one reused c measures copying into an existing set.
  TTARNEXSparseBitmap c;
  for (auto _ : state) {
    c.Assign(BitmapA());
    benchmark::DoNotOptimize(c.TotalBitsSet());
  }
}
BENCHMARK(BM_Assign)->Unit(benchmark::kMillisecond);

void BM_AndBits(benchmark::State& state) {
  TTARNEXSparseBitmap c;
  for (auto _ : state) {
    // AndBits changes c in place, so c is restored from A with the clock paused; only the AND and
    // the count are timed.
    state.PauseTiming();
    c.Assign(BitmapA());
    state.ResumeTiming();
    c.AndBits(BitmapB());
    benchmark::DoNotOptimize(c.TotalBitsSet());
  }
  // The intersection size, about 2.5 million, to compare with the result counter of
  // BM_AndBits_SQLite.
  state.counters["result"] = c.TotalBitsSet();
}
BENCHMARK(BM_AndBits)->Unit(benchmark::kMillisecond);

void BM_OrBits(benchmark::State& state) {
  TTARNEXSparseBitmap c;
  for (auto _ : state) {
    state.PauseTiming();
    c.Assign(BitmapA());
    state.ResumeTiming();
    // The union of two independent halves holds about three quarters of the numbers, some 7.5
    // million.
    c.OrBits(BitmapB());
    benchmark::DoNotOptimize(c.TotalBitsSet());
  }
}
BENCHMARK(BM_OrBits)->Unit(benchmark::kMillisecond);

void BM_NotBits(benchmark::State& state) {
  TTARNEXSparseBitmap c;
  c.Assign(BitmapA());
  for (auto _ : state) {
    // NotBits flips c in place with no restore, so passes alternate between A and its complement.
    c.NotBits();
    benchmark::DoNotOptimize(c.TotalBitsSet());
  }
}
BENCHMARK(BM_NotBits)->Unit(benchmark::kMillisecond);

sqlite3* OpenWithRowids(const std::vector<std::vector<int32_t>*>& tables) {
  sqlite3* db = nullptr;
  sqlite3_open(":memory:", &db);
  // Journal and sync off and one transaction around all inserts keep loading cheap; only the
  // queries are timed.
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
  // Tables are named a, b, ... in the order given, which the queries below rely on.
  char name = 'a';
  for (const std::vector<int32_t>* numbers : tables) {
    // An INTEGER PRIMARY KEY column is the rowid, so each table is one rowid B-tree with no
    // separate index.
    const std::string create = std::string("CREATE TABLE ") + name + "(id INTEGER PRIMARY KEY)";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    const std::string insert = std::string("INSERT INTO ") + name + " VALUES(?)";
    sqlite3_prepare_v2(db, insert.c_str(), -1, &ins, nullptr);
    for (int32_t v : *numbers) {
      sqlite3_bind_int(ins, 1, v);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    ++name;
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return db;
}

int64_t QueryCount(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  // Counts rows whose first column is non-zero rather than summing it; every id here is at least
  // 1, so this is the row count.
  int64_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) n += sqlite3_column_int64(st, 0) != 0;
  sqlite3_finalize(st);
  return n;
}

// The same intersection as BM_AndBits: two sets of rowids, counted through a
// join on the rowid.
void BM_AndBits_SQLite(benchmark::State& state) {
  // Copies, because OpenWithRowids takes pointers to non-const vectors.
  std::vector<int32_t> a = HalfA(), b = HalfB();
  sqlite3* db = OpenWithRowids({&a, &b});
  int64_t n = 0;
  for (auto _ : state) n = QueryCount(db, "SELECT a.id FROM a JOIN b ON a.id = b.id");
  state.counters["result"] = static_cast<double>(n);
  sqlite3_close(db);
}
BENCHMARK(BM_AndBits_SQLite)->Unit(benchmark::kMillisecond);

void BM_NextBitSetWalk(benchmark::State& state) {
  TTARNEXSparseBitmap b(kTenMillion);
  Fill(b, TenthOf());
  for (auto _ : state) {
    int64_t n = 0;
    // Starting from 0 yields the first set number; each later call continues after v until 0 ends
    // the walk.
    for (int32_t v = b.NextBitSet(0); v != 0; v = b.NextBitSet(v)) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(TenthOf().size()));
}
BENCHMARK(BM_NextBitSetWalk)->Unit(benchmark::kMillisecond);

void BM_NextBitSetWalk_SQLite(benchmark::State& state) {
  std::vector<int32_t> numbers = TenthOf();
  sqlite3* db = OpenWithRowids({&numbers});
  // Reads every row of table a in rowid order, the SQLite form of visiting each member of the set.
  for (auto _ : state) benchmark::DoNotOptimize(QueryCount(db, "SELECT id FROM a"));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(numbers.size()));
  sqlite3_close(db);
}
BENCHMARK(BM_NextBitSetWalk_SQLite)->Unit(benchmark::kMillisecond);

void BM_TotalBitsSet(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(BitmapA().TotalBitsSet());
}
BENCHMARK(BM_TotalBitsSet);

// The plain bitmap counts by popcount over its words.
void BM_TotalBitsSet_Plain(benchmark::State& state) {
  // Filled with the same HalfA numbers as BitmapA, so both counts report the same total.
  TTARNEXBitmap b(kTenMillion);
  for (int32_t v : HalfA()) b.SetBit(v);
  for (auto _ : state) benchmark::DoNotOptimize(b.TotalBitsSet());
}
BENCHMARK(BM_TotalBitsSet_Plain)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
