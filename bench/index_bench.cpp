// Index B-tree: inserting 1,000,000 random int32 keys and 1,000,000 random
// 40-byte string keys, point searches, range scans and deletes, side by
// side with SQLite doing the same work on an index-only table (WITHOUT
// ROWID, key and record number as primary key). Both work on files in a
// temporary folder with caches big enough for the whole index and no syncs,
// so the comparison is of the trees, not of the disks.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexen/index_search.h"

namespace {

using namespace tarnex;

// Keys per table; int32 values spread over 2^32, so about one key per 4,295 values.
constexpr int kKeys = 1000000;
constexpr int kStringLength = 40;

// Owner for both files: exclusive use, never in a transaction, no cipher, and a flag set once the
// files are written to.
class BenchOwner : public TTARNEXBufferedFileOwner {
 public:
  std::string GetTableName() const override { return "bench"; }
  std::string GetDatabaseName() const override { return "bench"; }
  bool IsExclusiveUse() const override { return true; }
  bool InTransaction() const override { return false; }
  void SetWrittenTo() override { FWritten = true; }
  bool GetWrittenTo() const override { return FWritten; }
  TTARNEXUnitCipher* GetCipher() override { return nullptr; }
  bool VerifyPassword(const TMD5Digest&) override { return false; }

 private:
  bool FWritten = false;
};

class BenchClient : public TTARNEXCacheClient {
 public:
  bool TakeCacheReadLock(TTARNEXBufferedFile*) override { return true; }
  int32_t GetReadAheadCount(TTARNEXBufferedFile*, int) override { return 1; }
};

std::string TempFolder() {
  static std::string folder = [] {
    // mkdtemp fills in the XXXXXX in place, hence the writable string; on failure /tmp is used.
    // Static, so every table of the process shares one folder.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnex-bench-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    return std::string(made ? made : "/tmp");
  }();
  return folder;
}

std::vector<int32_t> RandomInts() {
  // Seed 42 gives the same million values on every call, so search and delete benchmarks
  // regenerate exactly the keys inserted; values may repeat, which the non-unique index accepts.
  std::mt19937 rng(42);
  std::vector<int32_t> v(kKeys);
  for (int32_t& x : v) x = static_cast<int32_t>(rng());
  return v;
}

std::vector<std::string> RandomStrings() {
  // 40 lowercase letters each, fixed by seed 43.
  std::mt19937 rng(43);
  std::vector<std::string> v(kKeys);
  for (std::string& s : v) {
    s.resize(kStringLength);
    for (char& c : s) c = static_cast<char>('a' + rng() % 26);
  }
  return v;
}

// A table with one field and a non-unique index on it (keys carry the
// record ID, so equal values are allowed as in any secondary index).
struct Table {
  TTARNEXEngineManager Engine;
  BenchOwner Owner;
  BenchClient Client;
  std::unique_ptr<TTARNEXDataFile> Data;
  std::unique_ptr<TTARNEXIndexFile> Index;
  std::unique_ptr<TTARNEXIndexNavigator> Nav;
  std::vector<uint8_t> Record;
  std::vector<uint8_t> Key;

  Table(const std::string& name, uint8_t type, uint16_t length) {
    // 1 GiB of index buffers, the size SQLite's cache_size gets below, so the whole tree can stay
    // in memory.
    Engine.FMaxIndexBufferSize = 1 << 30;
    Engine.FMaxIndexBufferCount = 1 << 20;
    std::string base = TempFolder() + "/" + name;
    // Files from an earlier run are removed before creating new ones; remove returns without error
    // when a file is missing.
    std::filesystem::remove(base + ".dat");
    std::filesystem::remove(base + ".idx");
    Data = std::make_unique<TTARNEXDataFile>(&Owner, &Engine, false);
    Data->CreateFile(base + ".dat");
    TTARNEXFieldDefinition f;
    f.FieldName = "K";
    f.DataType = type;
    f.Length = length;
    // The single field K is field 1, which the index definition and KeyOf refer to.
    Data->AddFields({f});
    Data->UpdateHeader(0, 1, 0, 0, DEFAULT_BLOCK_SIZE, DEFAULT_PAGE_SIZE, "", {}, false);
    Index = std::make_unique<TTARNEXIndexFile>(&Owner, &Engine, false);
    Index->SetDataFile(Data.get());
    Index->CreateFile(base + ".idx");
    TTARNEXIndexDefinition d;
    d.IndexName = "ByK";
    d.KeyFieldCount = 1;
    d.KeyFields[0] = 1;
    // The navigator must select the returned slot before any key operation.
    int slot = Index->AddSecondaryIndex(d);
    Nav = std::make_unique<TTARNEXIndexNavigator>(Index.get(), &Client);
    Nav->SetIndex(slot);
    // Scratch buffers sized to the record and the key, reused by every KeyOf and RecordOf call.
    Record.assign(Data->GetRecordLength(), 0);
    Key.assign(Nav->GetKeySize(), 0);
  }

  // Builds the key for a value and record ID in the shared buffers; the pointer stays valid only
  // until the next KeyOf overwrites it.
  const uint8_t* KeyOf(const void* value, size_t size, int32_t recordID) {
    PutInt32(Record.data() + 5, recordID);
    Data->InternalPutField(Record.data(), *Data->GetFieldDefinitionByPos(1), value, size);
    Nav->GetKeyValues(Record.data(), Key.data());
    return Key.data();
  }
  // Sets only the value; the record ID bytes keep whatever the last KeyOf wrote.
  const uint8_t* RecordOf(const void* value, size_t size) {
    Data->InternalPutField(Record.data(), *Data->GetFieldDefinitionByPos(1), value, size);
    return Record.data();
  }
  void Flush() { FlushTableFiles(*Data, Index.get(), nullptr, {}); }
};

void ReportPerKey(benchmark::State& state, int64_t operations) {
  // kIsRate divides by elapsed time, giving operations per second; kInvert turns that into seconds
  // per operation.
  state.counters["per_op"] =
      benchmark::Counter(static_cast<double>(operations), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Built once and shared by the search, scan and delete benchmarks.
Table& IntTable() {
  // Callers reach this before their timed loops, so the single build of a million keys is never
  // timed.
  static std::unique_ptr<Table> t;
  if (!t) {
    t = std::make_unique<Table>("ints", TYPE_INT32, 0);
    const std::vector<int32_t> values = RandomInts();
    // Record IDs are 1..kKeys, one per value, so equal values still give distinct keys.
    for (int i = 0; i < kKeys; ++i) t->Nav->AddIndexKey(t->KeyOf(&values[i], 4, i + 1), i + 1);
    t->Flush();
  }
  return *t;
}

// ------------------------------------------------------------------ TARNEX

void BM_Tarnex_InsertInt32(benchmark::State& state) {
  const std::vector<int32_t> values = RandomInts();
  for (auto _ : state) {
    // A fresh table each pass, flushed at the end, so the time covers building and writing the
    // whole tree.
    Table t("insert_ints", TYPE_INT32, 0);
    for (int i = 0; i < kKeys; ++i) t.Nav->AddIndexKey(t.KeyOf(&values[i], 4, i + 1), i + 1);
    t.Flush();
  }
  ReportPerKey(state, state.iterations() * kKeys);
}

void BM_Tarnex_InsertString40(benchmark::State& state) {
  const std::vector<std::string> values = RandomStrings();
  for (auto _ : state) {
    Table t("insert_strings", TYPE_ZSTRING, kStringLength);
    // Each string fills the field's full 40 characters.
    for (int i = 0; i < kKeys; ++i) t.Nav->AddIndexKey(t.KeyOf(values[i].data(), kStringLength, i + 1), i + 1);
    t.Flush();
  }
  ReportPerKey(state, state.iterations() * kKeys);
}

void BM_Tarnex_PointSearch(benchmark::State& state) {
  Table& t = IntTable();
  const std::vector<int32_t> values = RandomInts();
  std::mt19937 rng(7);
  int64_t found = 0;
  for (auto _ : state) {
    // A value drawn from the inserted list, so it is in the index.
    int32_t v = values[rng() % kKeys];
    // The result is added as a found count; any miss ends the benchmark with an error below.
    found += t.Nav->Find(nullptr, t.RecordOf(&v, 4), 0, false, 1);
  }
  if (found != state.iterations()) state.SkipWithError("a key was not found");
  ReportPerKey(state, state.iterations());
}

void BM_Tarnex_RangeScan100(benchmark::State& state) {
  Table& t = IntTable();
  std::mt19937 rng(8);
  std::vector<uint8_t> begin(t.Nav->GetKeySize()), end(t.Nav->GetKeySize());
  int64_t keys = 0;
  for (auto _ : state) {
    // 100 keys on average: int32 values are spread over 2^32.
    int32_t low = static_cast<int32_t>(rng());
    // 2^32 / 10,000 is about 429,496, so with a million keys over 2^32 values a range this wide
    // holds 100 keys on average; the min keeps low + width from passing INT32_MAX.
    int32_t high = static_cast<int32_t>(std::min<int64_t>(int64_t(low) + 429496, INT32_MAX));
    t.Nav->BuildRangeKey(t.RecordOf(&low, 4), 1, false, begin.data());
    t.Nav->BuildRangeKey(t.RecordOf(&high, 4), 1, true, end.data());
    t.Nav->SetRange(begin.data(), end.data());
    // A true FirstKey is the first key in range; SkipIndexKeys(1) then adds one key at a time
    // while it returns 1.
    if (t.Nav->FirstKey()) {
      ++keys;
      while (t.Nav->SkipIndexKeys(1) == 1) ++keys;
    }
    // Cancelling the range lets the next pass, and other benchmarks sharing the table, search the
    // whole index.
    t.Nav->CancelRange();
  }
  // per_op here is per key walked, not per range.
  ReportPerKey(state, keys);
  state.counters["keys/range"] = static_cast<double>(keys) / static_cast<double>(state.iterations());
}

void BM_Tarnex_RangeCount(benchmark::State& state) {
  Table& t = IntTable();
  std::mt19937 rng(9);
  std::vector<uint8_t> begin(t.Nav->GetKeySize()), end(t.Nav->GetKeySize());
  for (auto _ : state) {
    int32_t low = static_cast<int32_t>(rng()), high = static_cast<int32_t>(rng());
    // Two uniform draws ordered by swap span a third of the int32 space on average, about 333,000
    // keys per count.
    if (high < low) std::swap(low, high);
    t.Nav->BuildRangeKey(t.RecordOf(&low, 4), 1, false, begin.data());
    t.Nav->BuildRangeKey(t.RecordOf(&high, 4), 1, true, end.data());
    benchmark::DoNotOptimize(t.Nav->CountRange(begin.data(), end.data()));
  }
  ReportPerKey(state, state.iterations());
}

void BM_Tarnex_DeleteAll(benchmark::State& state) {
  const std::vector<int32_t> values = RandomInts();
  std::vector<int> order(kKeys);
  for (int i = 0; i < kKeys; ++i) order[i] = i;
  // A fixed shuffle deletes in an order unrelated to insertion, and SQLite deletes in the same
  // order.
  std::shuffle(order.begin(), order.end(), std::mt19937(10));
  for (auto _ : state) {
    // Building the table is paused, so only the deletes and the final flush are timed.
    state.PauseTiming();
    auto t = std::make_unique<Table>("delete_ints", TYPE_INT32, 0);
    for (int i = 0; i < kKeys; ++i) t->Nav->AddIndexKey(t->KeyOf(&values[i], 4, i + 1), i + 1);
    t->Flush();
    state.ResumeTiming();
    // KeyOf rebuilds the exact key, value and record ID, so each call targets one entry.
    for (int i : order) t->Nav->RemoveIndexKey(t->KeyOf(&values[i], 4, i + 1));
    t->Flush();
  }
  ReportPerKey(state, state.iterations() * kKeys);
}

// ------------------------------------------------------------------ SQLite

sqlite3* OpenSqlite(const std::string& name, const char* keyType) {
  std::string path = TempFolder() + "/" + name + ".sqlite";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // -1048576 KiB is 1 GiB of cache, matching the TARNEX index buffers; no journal and no sync.
  sqlite3_exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-1048576;", nullptr, nullptr,
               nullptr);
  // WITHOUT ROWID with PRIMARY KEY(k, id) makes the table itself one B-tree keyed like the TARNEX
  // index, with id keeping equal values distinct.
  std::string create = std::string("CREATE TABLE t(k ") + keyType + ", id INTEGER, PRIMARY KEY(k, id)) WITHOUT ROWID";
  sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
  return db;
}

void SqliteInsertInts(sqlite3* db, const std::vector<int32_t>& values) {
  // One transaction around the whole million, so inserts do not each commit on their own.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &st, nullptr);
  for (int i = 0; i < kKeys; ++i) {
    sqlite3_bind_int(st, 1, values[i]);
    sqlite3_bind_int(st, 2, i + 1);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
}

sqlite3* SqliteIntTable() {
  // Opened and filled once, kept open for the process and shared like IntTable.
  static sqlite3* db = nullptr;
  if (!db) {
    db = OpenSqlite("ints", "INTEGER");
    SqliteInsertInts(db, RandomInts());
  }
  return db;
}

void BM_SQLite_InsertInt32(benchmark::State& state) {
  const std::vector<int32_t> values = RandomInts();
  for (auto _ : state) {
    sqlite3* db = OpenSqlite("insert_ints", "INTEGER");
    SqliteInsertInts(db, values);
    sqlite3_close(db);
  }
  ReportPerKey(state, state.iterations() * kKeys);
}

void BM_SQLite_InsertString40(benchmark::State& state) {
  const std::vector<std::string> values = RandomStrings();
  for (auto _ : state) {
    sqlite3* db = OpenSqlite("insert_strings", "TEXT");
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?, ?)", -1, &st, nullptr);
    for (int i = 0; i < kKeys; ++i) {
      sqlite3_bind_text(st, 1, values[i].data(), kStringLength, SQLITE_STATIC);
      sqlite3_bind_int(st, 2, i + 1);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ReportPerKey(state, state.iterations() * kKeys);
}

void BM_SQLite_PointSearch(benchmark::State& state) {
  sqlite3* db = SqliteIntTable();
  const std::vector<int32_t> values = RandomInts();
  sqlite3_stmt* st = nullptr;
  // LIMIT 1 stops at the first match, as the TARNEX search looks for one key.
  sqlite3_prepare_v2(db, "SELECT id FROM t WHERE k = ? LIMIT 1", -1, &st, nullptr);
  std::mt19937 rng(7);
  int64_t found = 0;
  for (auto _ : state) {
    sqlite3_bind_int(st, 1, values[rng() % kKeys]);
    // A row means the key was found; the check below mirrors the TARNEX one.
    found += sqlite3_step(st) == SQLITE_ROW;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  if (found != state.iterations()) state.SkipWithError("a key was not found");
  ReportPerKey(state, state.iterations());
}

void BM_SQLite_RangeScan100(benchmark::State& state) {
  sqlite3* db = SqliteIntTable();
  sqlite3_stmt* st = nullptr;
  // k leads the primary key, so BETWEEN becomes a range walk over the tree.
  sqlite3_prepare_v2(db, "SELECT id FROM t WHERE k BETWEEN ? AND ?", -1, &st, nullptr);
  std::mt19937 rng(8);
  int64_t keys = 0;
  for (auto _ : state) {
    int32_t low = static_cast<int32_t>(rng());
    // Same seed and width as the TARNEX scan, so both walk the same sequence of ranges.
    int32_t high = static_cast<int32_t>(std::min<int64_t>(int64_t(low) + 429496, INT32_MAX));
    sqlite3_bind_int(st, 1, low);
    sqlite3_bind_int(st, 2, high);
    while (sqlite3_step(st) == SQLITE_ROW) ++keys;
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ReportPerKey(state, keys);
  state.counters["keys/range"] = static_cast<double>(keys) / static_cast<double>(state.iterations());
}

void BM_SQLite_RangeCount(benchmark::State& state) {
  sqlite3* db = SqliteIntTable();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE k BETWEEN ? AND ?", -1, &st, nullptr);
  // Seed 9 as in the TARNEX count, so both count the same ranges.
  std::mt19937 rng(9);
  for (auto _ : state) {
    int32_t low = static_cast<int32_t>(rng()), high = static_cast<int32_t>(rng());
    if (high < low) std::swap(low, high);
    sqlite3_bind_int(st, 1, low);
    sqlite3_bind_int(st, 2, high);
    sqlite3_step(st);
    benchmark::DoNotOptimize(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  ReportPerKey(state, state.iterations());
}

void BM_SQLite_DeleteAll(benchmark::State& state) {
  const std::vector<int32_t> values = RandomInts();
  std::vector<int> order(kKeys);
  for (int i = 0; i < kKeys; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(10));
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = OpenSqlite("delete_ints", "INTEGER");
    SqliteInsertInts(db, values);
    state.ResumeTiming();
    // The deletes and their commit are timed as one transaction, as TARNEX times its deletes and
    // one flush.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE k = ? AND id = ?", -1, &st, nullptr);
    for (int i : order) {
      sqlite3_bind_int(st, 1, values[i]);
      sqlite3_bind_int(st, 2, i + 1);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  ReportPerKey(state, state.iterations() * kKeys);
}

}  // namespace

// Each build or delete pass handles a million keys, so these run one pass; each TARNEX benchmark
// is registered next to its SQLite pair.
BENCHMARK(BM_Tarnex_InsertInt32)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_InsertInt32)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Tarnex_InsertString40)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_InsertString40)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Tarnex_PointSearch);
BENCHMARK(BM_SQLite_PointSearch);
BENCHMARK(BM_Tarnex_RangeScan100);
BENCHMARK(BM_SQLite_RangeScan100);
BENCHMARK(BM_Tarnex_RangeCount);
BENCHMARK(BM_SQLite_RangeCount);
BENCHMARK(BM_Tarnex_DeleteAll)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SQLite_DeleteAll)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK_MAIN();
