// Text comparison and key building under locales. The shared work is sorting
// the same texts case-insensitively: SQLite with ORDER BY ... COLLATE NOCASE
// (ASCII-only folding) against our locale 0 (simple Unicode upper-casing) and
// an ICU locale.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/tarnexlb/locale.h"

namespace {

constexpr int32_t kEnglishUS = 1033;

// Built once on first call and then shared by every benchmark, so all of them work on identical
// input. The fixed seed 7 makes the 100000 texts the same on every run. Each text has the form
// "word word n", with n from 0 to 999.
const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    // ASCII words in mixed case sit beside words with non-ASCII letters written as UTF-8, so
    // locales that fold only ASCII and locales that fold beyond it order some texts differently.
    const char* words[] = {"alpha", "Beta", "gamma", "Delta", "epsilon", "ZETA", "eta", "Theta",
                           "r\u00E9sum\u00E9", "Stra\u00DFe", "\u00C5ngstr\u00F6m", "na\u00EFve"};
    std::mt19937 rng(7);
    // The bounds of uniform_int_distribution are inclusive, so the top bound is size - 1.
    std::uniform_int_distribution<size_t> pick(0, std::size(words) - 1);
    std::vector<std::string> v;
    for (int i = 0; i < 100000; ++i)
      v.push_back(std::string(words[pick(rng)]) + " " + words[pick(rng)] + " " + std::to_string(rng() % 1000));
    return v;
  }();
  return texts;
}

void SortWithLocale(benchmark::State& state, int32_t locale) {
  for (auto _ : state) {
    // Each iteration starts from the unsorted order, and the copy is part of the timed work. The
    // views stay valid because they point into the static vector.
    std::vector<std::string_view> v(Texts().begin(), Texts().end());
    std::sort(v.begin(), v.end(),
              [locale](std::string_view a, std::string_view b) { return tarnex::LocaleCompareText(locale, a, b, true) < 0; });
    benchmark::DoNotOptimize(v.data());
  }
  // One item is one text, so the reported rate is texts sorted per second.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Texts().size()));
}

void BM_SortCaseInsensitive_Locale0(benchmark::State& state) { SortWithLocale(state, 0); }
void BM_SortCaseInsensitive_EnglishUS(benchmark::State& state) { SortWithLocale(state, kEnglishUS); }

void BM_SortCaseInsensitive_SQLite(benchmark::State& state) {
  sqlite3* db = nullptr;
  // The table is filled before the timed loop, inside a single BEGIN/COMMIT, so only the ORDER BY
  // query is measured. SQLITE_STATIC is enough because the static texts outlive every step.
  sqlite3_open(":memory:", &db);
  sqlite3_exec(db, "CREATE TABLE t(s TEXT)", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?)", -1, &ins, nullptr);
  for (const std::string& s : Texts()) {
    sqlite3_bind_text(ins, 1, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
    sqlite3_step(ins);
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_stmt* sel = nullptr;
  // No index is created on s, so every run of the statement sorts again. Rows are only counted and
  // never read, so column decoding is not part of the time.
  sqlite3_prepare_v2(db, "SELECT s FROM t ORDER BY s COLLATE NOCASE", -1, &sel, nullptr);
  for (auto _ : state) {
    int64_t rows = 0;
    while (sqlite3_step(sel) == SQLITE_ROW) ++rows;
    sqlite3_reset(sel);
    benchmark::DoNotOptimize(rows);
  }
  sqlite3_finalize(sel);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Texts().size()));
}

// The text a case-insensitive index key holds: the upper-cased text.
void BuildKeyTexts(benchmark::State& state, int32_t locale) {
  // key is reused across texts. clear() keeps the buffer it already has, so the loop measures
  // mostly the key building itself.
  std::string key;
  for (auto _ : state) {
    for (const std::string& s : Texts()) {
      key.clear();
      tarnex::AppendLocaleKeyText(locale, s, true, 64, key);
      benchmark::DoNotOptimize(key.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Texts().size()));
}

void BM_KeyTextCaseInsensitive_Locale0(benchmark::State& state) { BuildKeyTexts(state, 0); }
void BM_KeyTextCaseInsensitive_EnglishUS(benchmark::State& state) { BuildKeyTexts(state, kEnglishUS); }

void BM_UpperCase_Locale0(benchmark::State& state) {
  for (auto _ : state)
    for (const std::string& s : Texts()) benchmark::DoNotOptimize(tarnex::LocaleUpperCase(0, s));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Texts().size()));
}

}  // namespace


// Results are reported in milliseconds.
BENCHMARK(BM_SortCaseInsensitive_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortCaseInsensitive_Locale0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortCaseInsensitive_EnglishUS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyTextCaseInsensitive_Locale0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeyTextCaseInsensitive_EnglishUS)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpperCase_Locale0)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
