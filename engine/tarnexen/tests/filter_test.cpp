/*
 * Exercises a table cursor's filters, which are expression or callback conditions that are added,
 * activated, reset and dropped, and checks the view they leave through counts, forward and
 * backward walks, record numbers, Find, Locate and record writes. FilterTest builds a three-column
 * table and opens two cursors on it. Cursor receives the filters, index orders and ranges, while
 * Other stays unfiltered and by default makes the inserts, so Cursor meets them as changes from
 * elsewhere. The randomized test draws filter texts from FilterGenerator and keeps a ModelFilter
 * for each one. It then rebuilds the expected view by evaluating prepared expression trees over
 * every live record read through Other. The remaining tests pin optimisation levels, small key
 * lists, change detection across cursors and sessions, parameter resets, index changes, read-lock
 * slicing and memo reads to hand-counted results.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/filter.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexlb/ansi_format.h"
#include "engine/tarnexlb/expr_filter.h"
#include "engine/tarnexlb/expr_prepare.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::MakeTestTable;
using testing::TableFixture;

// Field positions as PutField and GetField take them, counted from 1 in the order the fields are
// listed in MakeTable.
constexpr int F_NAME = 1, F_QTY = 2, F_D = 3;
constexpr int32_t kBaseDay = 738000;  // some day in 2021

// An unset member is not written by Fill, so that column keeps whatever InitRecord left in it, and
// the tests treat that as NULL.
struct Row {
  std::optional<std::string> Name = std::nullopt;
  std::optional<int32_t> Qty = std::nullopt;
  std::optional<int32_t> D = std::nullopt;
};

// Every test here builds its table inside the body instead of in SetUp, so one test can build
// several tables in turn on the same database.
class FilterTest : public TableFixture {
 protected:
  // Both cursors are released before the base teardown runs, so neither is still open when the
  // fixture's own cleanup happens.
  void TearDown() override {
    Cursor.reset();
    Other.reset();
    TableFixture::TearDown();
  }

  // Table "R": Name VARCHAR(8), Qty INTEGER, D DATE, with the given indexes.
  void MakeTable(const std::string& name, std::vector<TTARNEXIndexDefinition> indexes, int32_t localeId = 0) {
    // The page size and locale are passed through unchanged; a locale of 0 is the default used by
    // most tests.
    MakeTestTable(*Session, Dir.Path(), name,
                  {Field("Name", TYPE_ZSTRING, 8), Field("Qty", TYPE_INT32), Field("D", TYPE_DATE)},
                  std::move(indexes), 4096, localeId);
    // The database is opened once and then reused, so later MakeTable calls in the same test add
    // tables to the same database.
    if (!Db) Db = Session->OpenDatabase("test", Dir.Path(), false, false);
    Cursor = std::make_unique<TTARNEXCursor>(Db);
    Cursor->SetTableName(name);
    Cursor->OpenCursor();
    Other = std::make_unique<TTARNEXCursor>(Db);
    Other->SetTableName(name);
    Other->OpenCursor();
    // Record is the shared scratch buffer of Cursor's record size, zeroed; helpers and tests
    // overwrite it freely.
    Record.assign(static_cast<size_t>(Cursor->GetRecordSize()), 0);
  }

  // InitRecord comes first so that any column the row leaves unset keeps its initialised state.
  // Name is written with its length and no terminator, and the integers and dates as 4 bytes each.
  void Fill(TTARNEXCursor& c, std::vector<uint8_t>& rec, const Row& row) {
    c.InitRecord(rec.data());
    if (row.Name) c.PutField(F_NAME, rec.data(), row.Name->data(), row.Name->size());
    if (row.Qty) c.PutField(F_QTY, rec.data(), &*row.Qty, 4);
    if (row.D) c.PutField(F_D, rec.data(), &*row.D, 4);
  }
  // By default the write goes through Other, so Cursor has to notice it as a change made
  // elsewhere. The returned ID is read back from the buffer after AppendRecord.
  int32_t Insert(const Row& row, TTARNEXCursor* through = nullptr) {
    TTARNEXCursor& c = through ? *through : *Other;
    std::vector<uint8_t> rec(static_cast<size_t>(c.GetRecordSize()));
    Fill(c, rec, row);
    c.AppendRecord(rec.data());
    return GetInt32(rec.data() + RECORD_ID_OFFSET);
  }
  // Every record buffer carries its ID at RECORD_ID_OFFSET. The tests compare views by these IDs
  // rather than by field values, which can repeat.
  static int32_t IDOf(const uint8_t* rec) { return GetInt32(rec + RECORD_ID_OFFSET); }
  std::string NameOf(const uint8_t* rec) {
    // 16 zeroed bytes leave room for the 8-character column plus a terminator.
    char buf[16] = {};
    Cursor->GetField(F_NAME, rec, buf);
    return buf;
  }
  int32_t QtyOf(const uint8_t* rec) {
    int32_t v = 0;
    Cursor->GetField(F_QTY, rec, &v);
    return v;
  }
  // IDs of the view, walked forward from the start.
  std::vector<int32_t> Walk() {
    // The walk stops at the first nonzero result, which is how the end of the view is reported.
    std::vector<int32_t> ids;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) ids.push_back(IDOf(Record.data()));
    return ids;
  }
  // Yields the text of an engine error, or an empty string when body finishes. Any other exception
  // type passes through.
  std::string Message(const std::function<void()>& body) {
    try {
      body();
    } catch (const ETARNEXEngineError& e) {
      return e.what();
    }
    return "";
  }

  // Cursor is the one under test; Other, unfiltered and in physical order, is
  // the reference.
  std::unique_ptr<TTARNEXCursor> Other;
};

// ----------------------------------------------------------------- the model

// Random filter texts over the three columns, with the forms the optimiser
// answers through indexes and some it cannot.
class FilterGenerator {
 public:
  // The generator holds a reference to the test's engine, so texts and table rows come from one
  // seeded sequence and a seed replays both. The engine must outlive the generator.
  explicit FilterGenerator(std::mt19937& rng) : R(rng) {}

  // Depth drops by one per level, and each level also stops early one time in three. At depth 3 a
  // text therefore has at most 2^3 = 8 atoms.
  std::string Expression(int depth) {
    if (depth <= 0 || R() % 3 == 0) return Atom();
    switch (R() % 3) {
      case 0: return "(" + Expression(depth - 1) + " AND " + Expression(depth - 1) + ")";
      case 1: return "(" + Expression(depth - 1) + " OR " + Expression(depth - 1) + ")";
      default: return "NOT (" + Expression(depth - 1) + ")";
    }
  }
  // One to three letters mixing cases, so case-sensitive and case-insensitive comparisons choose
  // different rows. Even with a trailing '*' or '%' the text stays within the 8-character column.
  std::string Text() {
    static const char* letters[] = {"a", "A", "b", "B", "c"};
    std::string s;
    int n = 1 + static_cast<int>(R() % 3);
    for (int i = 0; i < n; ++i) s += letters[R() % 5];
    return s;
  }
  // Uniform over -4..19, which reaches values outside the stored range and crosses zero.
  int32_t Qty() { return static_cast<int32_t>(R() % 24) - 4; }
  // A day between kBaseDay and kBaseDay + 29, matching the range used for the table's D values.
  int32_t Day() { return kBaseDay + static_cast<int32_t>(R() % 30); }

 private:
  std::string Op() {
    static const char* ops[] = {"=", "<>", ">", "<", ">=", "<="};
    return ops[R() % 6];
  }
  // Quotes the ANSI text of a day so it reads as a date literal in the filter.
  std::string Date() { return "'" + DateToAnsiStr(Day()) + "'"; }
  // Nineteen forms: comparisons with the column on either side, prefix matches with '*' and LIKE,
  // suffix LIKE, UPPER, IN lists (one including NULL), BETWEEN and its negation, dates, IS NULL
  // tests, comparisons against NULL, arithmetic on a column, and constants.
  std::string Atom() {
    switch (R() % 19) {
      case 0: return "Qty " + Op() + " " + std::to_string(Qty());
      case 1: return std::to_string(Qty()) + " " + Op() + " Qty";
      case 2: return "Name " + Op() + " '" + Text() + "'";
      case 3: return "Name = '" + Text() + "*'";
      case 4: return "Name <> '" + Text() + "*'";
      case 5: return "Name LIKE '" + Text() + "%'";
      case 6: return "Name LIKE '%" + Text() + "'";
      case 7: return "UPPER(Name) = UPPER('" + Text() + "')";
      case 8: return "Qty IN (" + std::to_string(Qty()) + ", " + std::to_string(Qty()) + ", NULL)";
      case 9: return "Qty NOT IN (" + std::to_string(Qty()) + ", " + std::to_string(Qty()) + ")";
      case 10: return "Name IN ('" + Text() + "', '" + Text() + "')";
      case 11: return "Qty BETWEEN " + std::to_string(Qty()) + " AND " + std::to_string(Qty());
      case 12: return "Qty NOT BETWEEN " + std::to_string(Qty()) + " AND " + std::to_string(Qty());
      case 13: return "D " + Op() + " " + Date();
      case 14: return "D BETWEEN " + Date() + " AND " + Date();
      case 15: return R() % 2 ? "Name IS NULL" : "Qty IS NOT NULL";
      case 16: return "Qty " + Op() + " NULL";
      case 17: return "Qty + 1 > " + std::to_string(Qty());
      // Only R() % 19 == 18 lands here. It yields either a comparison of Name with NULL or one of
      // the two constants.
      default: return R() % 2 ? "Name " + Op() + " NULL" : (R() % 2 ? "TRUE" : "FALSE");
    }
  }
  std::mt19937& R;
};

// Mirrors what was passed to AddFilter, so the model can prepare the same text with the same
// settings. Active follows ActivateFilter and DeactivateFilter.
struct ModelFilter {
  std::string Text;
  bool CaseInsensitive;
  bool NoPartialMatch;
  bool Active;
};

// Filters against brute force over random tables: the passing set, counts,
// record numbers, navigation both ways in physical and index order, and
// searches; with ranges, with writes through the filtered cursor (refreshed)
// and through another cursor (seen by change detection).
TEST_F(FilterTest, RandomizedAgainstBruteForce) {
  // Five indexes, two of them composite or flagged differently. During the rounds a random
  // position among these, or physical order, becomes the cursor's order.
  const std::vector<TTARNEXIndexDefinition> indexes = {
      IndexOn("ByName", {F_NAME}), IndexOn("ByQty", {F_QTY}, false, false, {true}), IndexOn("ByD", {F_D}),
      IndexOn("ByNameCI", {F_NAME}, false, true), IndexOn("ByQtyName", {F_QTY, F_NAME})};
  // Each configuration has a fixed seed so a failure replays. Setting FILTER_SEED overrides the
  // seed for every configuration, and the trace shows the seed in use.
  struct Config {
    const char* Name;
    std::vector<TTARNEXIndexDefinition> Indexes;
    int32_t Locale;
    uint32_t Seed;
  } configs[] = {
      {"NoIndexes", {}, 0, 5150},
      {"Indexed", indexes, 0, 8086},
      {"IndexedCollated", indexes, 1033, 6502},  // text keys by collation
  };
  for (const Config& config : configs) {
    uint32_t seed = config.Seed;
    if (const char* env = getenv("FILTER_SEED")) seed = static_cast<uint32_t>(atoi(env));
    SCOPED_TRACE(std::string(config.Name) + " seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    FilterGenerator gen(rng);
    MakeTable(config.Name, config.Indexes, config.Locale);
    auto randomRow = [&] {
      Row row;
      if (rng() % 10) row.Name = gen.Text();
      if (rng() % 10) row.Qty = gen.Qty();
      if (rng() % 10) row.D = gen.Day();
      return row;
    };
    // Each column of a random row is NULL one time in ten, so NULL handling is hit about 40 times
    // per column across the 400 rows.
    for (int i = 0; i < 400; ++i) Insert(randomRow());
    // Holes in the record numbers.
    Other->SetToBegin();
    // Deletes records 3, 10, 17 and so on in read order, 57 of the 400, so physical record numbers
    // have gaps and no longer equal positions.
    for (int i = 0; Other->GetNextRecord(Record.data()) == 0; ++i)
      if (i % 7 == 3) Other->DeleteRecord(Record.data());

    std::vector<ModelFilter> filters;
    std::vector<int32_t> handles;
    // Round state shared with expected and check. slot is the cursor's index position; rangeLow
    // and rangeHigh hold the built range keys while ranged is true.
    int slot = PHYSICAL_INDEX_POS;
    bool ranged = false;
    std::vector<uint8_t> rangeLow, rangeHigh;

    // The view by brute force: every live record (read through the other
    // cursor) that passes every active filter and lies in the range, in the
    // cursor's order.
    auto expected = [&] {
      // In physical order the first element is the record number as 4 big-endian bytes; otherwise
      // it is the index key. The second element is the record's ID.
      std::vector<std::pair<std::vector<uint8_t>, int32_t>> rows;  // key (or number), ID
      std::vector<TTARNEXExprTokenPtr> trees;
      std::vector<uint8_t> rec(static_cast<size_t>(Other->GetRecordSize()));
      for (const ModelFilter& f : filters) {
        if (!f.Active) continue;
        TTARNEXFilterSettings settings;
        settings.LocaleID = config.Locale;
        settings.CaseInsensitive = f.CaseInsensitive;
        settings.NoPartialMatch = f.NoPartialMatch;
        // Only active filters are prepared, with the table's locale and the filter's flags, so the
        // model judges each record with the same evaluator the cursor is expected to follow.
        trees.push_back(PrepareFilter(f.Text, settings, Other.get(), &Engine));
      }
      TTARNEXIndexNavigator* nav = Cursor->GetNavigator();
      Other->SetToBegin();
      while (Other->GetNextRecord(rec.data()) == 0) {
        bool pass = true;
        for (auto& t : trees) {
          // Every tree is evaluated for every record. A record passes only if all of them are
          // true, so with no active filter every live record passes.
          EvaluateExpressionToken(t.get(), rec.data(), {config.Locale, Other.get(), &Engine});
          pass = pass && ExpressionTruth(*t);
        }
        std::vector<uint8_t> key;
        // Big-endian bytes make vector comparison order like the numbers for non-negative values;
        // for example 258 becomes {0, 0, 1, 2}, which sorts after 255 as {0, 0, 0, 255}.
        if (slot == PHYSICAL_INDEX_POS) {
          key.resize(4);
          int32_t n = GetInt32(rec.data() + RECORD_NEXTFREE_OFFSET);
          key = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        } else {
          key.resize(static_cast<size_t>(nav->GetKeySize()));
          nav->GetKeyValues(rec.data(), key.data());
          // The range bounds are inclusive: a key equal to rangeLow or rangeHigh stays in.
          if (ranged && (nav->CompareKeys(key.data(), rangeLow.data(), nav->GetKeySize()) < 0 ||
                         nav->CompareKeys(key.data(), rangeHigh.data(), nav->GetKeySize()) > 0))
            pass = false;
        }
        if (pass) rows.push_back({key, IDOf(rec.data())});
      }
      // Rows are ordered by bytes in physical order and by the navigator's key comparison
      // otherwise, which is the order the cursor walks.
      std::sort(rows.begin(), rows.end(), [&](const auto& a, const auto& b) {
        if (slot == PHYSICAL_INDEX_POS) return a.first < b.first;
        return nav->CompareKeys(a.first.data(), b.first.data(), nav->GetKeySize()) < 0;
      });
      return rows;
    };

    // The trace lists each filter with its on/off state and flags, so a failure report shows the
    // whole filter set.
    auto check = [&](const std::string& what) {
      std::string state;
      for (auto& f : filters)
        state += (f.Active ? "[on] " : "[off] ") + f.Text + (f.CaseInsensitive ? " (ci)" : "") +
                 (f.NoPartialMatch ? " (np)" : "") + "; ";
      SCOPED_TRACE(what + ": " + state);
      auto rows = expected();
      std::vector<int32_t> ids;
      for (auto& r : rows) ids.push_back(r.second);
      // The count is checked first, because each walk below is compared against the same ID list.
      ASSERT_EQ(Cursor->GetRecordCount(), static_cast<int64_t>(ids.size()));
      // Forward, with record numbers that lead back to their records.
      std::vector<int32_t> seen;
      std::vector<int64_t> numbers;
      Cursor->SetToBegin();
      while (Cursor->GetNextRecord(Record.data()) == 0) {
        seen.push_back(IDOf(Record.data()));
        numbers.push_back(Cursor->GetRecordNumber());
        if (slot == PHYSICAL_INDEX_POS) {
          // In physical order a record's number is the value stored at RECORD_NEXTFREE_OFFSET,
          // gaps from deleted records included.
          ASSERT_EQ(numbers.back(), GetInt32(Record.data() + RECORD_NEXTFREE_OFFSET));
        }
      }
      ASSERT_EQ(seen, ids);
      // Sorted order with no equal neighbours means the record numbers strictly increase along the
      // view.
      ASSERT_TRUE(std::is_sorted(numbers.begin(), numbers.end()));
      ASSERT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
      if (slot != PHYSICAL_INDEX_POS) {
        // Random strides of 1 to 8 sample the record numbers. Each number must return to the same
        // record the forward walk found at that place.
        for (size_t i = 0; i < numbers.size(); i += 1 + rng() % 8) {
          ASSERT_TRUE(Cursor->SetToRecordNumber(numbers[i]));
          ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
          ASSERT_EQ(IDOf(Record.data()), ids[i]) << "record number " << numbers[i];
        }
      }
      // Backward.
      std::vector<int32_t> back;
      Cursor->SetToEnd();
      while (Cursor->GetPriorRecord(Record.data()) == 0) back.push_back(IDOf(Record.data()));
      std::reverse(back.begin(), back.end());
      ASSERT_EQ(back, ids);
      if (slot == PHYSICAL_INDEX_POS) return;
      // Searches on the first key field: the first record of the view whose
      // key is not less, else the last of the view.
      TTARNEXIndexNavigator* nav = Cursor->GetNavigator();
      int keySize = nav->GetKeySize();
      // The span of the first key field in key bytes as this test counts it, IndexedSize plus one.
      // It is used below to tell an exact match on that field alone.
      int fieldLength = 1 + nav->GetKeyDescription().Fields[0].IndexedSize;
      for (int probe = 0; probe < 4; ++probe) {
        std::vector<uint8_t> rec(Record.size());
        Fill(*Cursor, rec, randomRow());
        bool soft = probe % 2 == 0;
        std::vector<uint8_t> searchKey(static_cast<size_t>(keySize));
        // The search key is built the same way as a range's low end, from the first field only.
        nav->BuildRangeKey(rec.data(), 1, false, searchKey.data());
        // Soft and exact searches alternate. Both must end on the first view row whose key is not
        // less than the search key.
        bool found = Cursor->Find(nullptr, rec.data(), 0, soft, 1);
        auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
          return nav->CompareKeys(r.first.data(), searchKey.data(), keySize) >= 0;
        });
        // With an empty view a search finds nothing and leaves no current record.
        if (rows.empty()) {
          ASSERT_FALSE(found);
          ASSERT_NE(Cursor->GetCurrentRecord(Record.data()), 0);
          continue;
        }
        // When every key is smaller, the cursor ends either at EOF, where one step back must reach
        // the last row, or on the last row itself.
        if (it == rows.end()) {
          ASSERT_FALSE(found);
          if (Cursor->GetEOF()) {
            ASSERT_EQ(Cursor->GetPriorRecord(Record.data()), 0);
          } else {
            ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
          }
          ASSERT_EQ(IDOf(Record.data()), rows.back().second);
          continue;
        }
        ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
        ASSERT_EQ(IDOf(Record.data()), it->second) << "soft " << soft;
        // found must be true exactly when the row landed on matches the search key in the first
        // field, whether or not the search was soft.
        ASSERT_EQ(found, nav->CompareKeys(it->first.data(), searchKey.data(), fieldLength) == 0);
      }
    };

    const int slotCount = static_cast<int>(config.Indexes.size()) + 1;
    for (int round = 0; round < 40; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // Order and range.
      int choice = static_cast<int>(rng() % (slotCount + 1));
      slot = choice == slotCount ? PHYSICAL_INDEX_POS : choice;
      Cursor->SetIndexPos(slot);
      ranged = false;
      // Ranges are set only in index order, in about a third of those rounds.
      if (slot != PHYSICAL_INDEX_POS && rng() % 3 == 0) {
        std::vector<uint8_t> a(Record.size()), b(Record.size());
        Fill(*Cursor, a, randomRow());
        Fill(*Cursor, b, randomRow());
        TTARNEXIndexNavigator* nav = Cursor->GetNavigator();
        rangeLow.resize(static_cast<size_t>(nav->GetKeySize()));
        rangeHigh.resize(rangeLow.size());
        nav->BuildRangeKey(a.data(), 1, false, rangeLow.data());
        // Both ends use one field, the high end built with its flag set. The two random rows may
        // give low above high, which must leave an empty view.
        nav->BuildRangeKey(b.data(), 1, true, rangeHigh.data());
        Cursor->SetRange(a.data(), 1, b.data(), 1);
        ranged = true;
      }
      // Filters: one to three, one of them sometimes left inactive.
      int count = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < count; ++i) {
        // A braced initialiser evaluates left to right, so the engine draws stay in a fixed order
        // for a given seed. The first filter is always active and the others are active three
        // times in four.
        ModelFilter f{gen.Expression(3), rng() % 3 == 0, rng() % 4 == 0, i == 0 || rng() % 4 != 0};
        SCOPED_TRACE(f.Text);
        TTARNEXFilterRequest request;
        request.Expression = f.Text;
        request.CaseInsensitive = f.CaseInsensitive;
        request.NoPartialMatch = f.NoPartialMatch;
        // Costing and use-existing are drawn at random but not modelled, so the expected view must
        // not depend on either.
        request.CalculateCosts = rng() % 2;
        request.UseExisting = rng() % 3 == 0;
        handles.push_back(Cursor->AddFilter(std::move(request)));
        if (f.Active) Cursor->ActivateFilter(handles.back());
        filters.push_back(f);
      }
      SCOPED_TRACE("slot " + std::to_string(slot) + (ranged ? " ranged" : ""));
      check("after activation");
      // An ASSERT inside check returns only from the lambda, so the round checks HasFatalFailure
      // and stops the test itself.
      if (HasFatalFailure()) return;
      // Own writes with refresh: an insert, an update and a delete.
      std::vector<uint8_t> rec(Record.size());
      Fill(*Cursor, rec, randomRow());
      Cursor->AppendRecord(rec.data(), true);
      check("after own insert");
      if (HasFatalFailure()) return;
      // The update and delete need a current row, so they run only when the view is not empty.
      if (Cursor->GetRecordCount() > 0) {
        Cursor->SetToBegin();
        ASSERT_EQ(Cursor->GetNextRecord(rec.data()), 0);
        ASSERT_EQ(Cursor->GetCurrentRecord(rec.data(), true), 0);
        Row row = randomRow();
        // Name is set or cleared, Qty is set only when the new row has one, and D keeps its old
        // value.
        if (row.Name) Cursor->PutField(F_NAME, rec.data(), row.Name->data(), row.Name->size());
        else Cursor->PutField(F_NAME, rec.data(), nullptr, 0);
        if (row.Qty) Cursor->PutField(F_QTY, rec.data(), &*row.Qty, 4);
        Cursor->ModifyRecord(rec.data(), true, false, true);
        check("after own update");
        if (HasFatalFailure()) return;
        // Record number 1 may not be in the view; the delete is then skipped.
        if (Cursor->SetToRecordNumber(1) && Cursor->GetCurrentRecord(rec.data()) == 0) {
          Cursor->DeleteRecord(rec.data(), true);
          check("after own delete");
          if (HasFatalFailure()) return;
        }
      }
      // Changes made through another cursor appear after change detection.
      Insert(randomRow());
      Other->SetToBegin();
      // Skips 0 to 49 records before deleting. If the walk runs past the end there is no current
      // record and nothing is deleted.
      for (int skip = static_cast<int>(rng() % 50); skip >= 0; --skip) Other->GetNextRecord(Record.data());
      if (Other->GetCurrentRecord(Record.data()) == 0) Other->DeleteRecord(Record.data());
      check("after another cursor's changes");
      if (HasFatalFailure()) return;
      // Drop one filter, deactivate or keep the others.
      size_t victim = rng() % filters.size();
      Cursor->DropFilter(handles[victim]);
      // filters and handles are erased at the same index so they stay parallel.
      filters.erase(filters.begin() + static_cast<long>(victim));
      handles.erase(handles.begin() + static_cast<long>(victim));
      if (!filters.empty() && rng() % 2) {
        Cursor->DeactivateFilter(handles[0]);
        filters[0].Active = false;
      }
      check("after dropping");
      if (HasFatalFailure()) return;
      if (filters.size() > 3 || rng() % 3 == 0) {
        // Handle 0 stands for every filter, which is why both model lists are cleared. Dropping
        // everything when more than three remain keeps the set small over 40 rounds.
        Cursor->DropFilter(0);
        filters.clear();
        handles.clear();
      }
      if (ranged) {
        Cursor->CancelRange();
        ranged = false;
      }
    }
    // The next configuration's MakeTable creates new cursors, so the current ones are closed
    // first.
    Cursor.reset();
    Other.reset();
  }
}

// ----------------------------------------------------------- levels and sets

TEST_F(FilterTest, LevelsFollowTheIndexes) {
  MakeTable("L", {IndexOn("ByName", {F_NAME}), IndexOn("ByQty", {F_QTY})});
  // Names are "ax" to "ex", ten of each; Qty equals i from 0 to 49; D steps through three days.
  // Example: "Qty = 3 OR Name = 'ax'" takes the ten "ax" rows (Qty 0, 5, ..., 45) plus Qty 3,
  // giving 11.
  for (int i = 0; i < 50; ++i) Insert({std::string(1, char('a' + i % 5)) + "x", i, kBaseDay + i % 3});
  struct Case {
    const char* Text;
    bool CaseInsensitive;
    uint8_t Level;
    int Count;
  } cases[] = {
      {"Name = 'b*'", false, olFull, 10},
      {"Name = 'B*'", true, olNone, 10},  // only a case-sensitive index on Name
      {"Name LIKE 'c%'", false, olFull, 10},
      {"Name <> 'c*'", false, olPartial, 40},
      {"Qty > 40 AND Name LIKE '%x'", false, olPartial, 9},
      {"Qty = 3 OR D = '2021-01-01'", false, olNone, 1},
      {"Qty = 3 OR Name = 'ax'", false, olFull, 11},
      {"Qty IN (1, 2, 99)", false, olFull, 2},
      {"Qty BETWEEN 10 AND 19", false, olFull, 10},
      {"NOT (Qty < 45)", false, olPartial, 5},
      {"TRUE", false, olFull, 50},
      {"FALSE", false, olFull, 0},
      {"Qty + 0 > 40", false, olNone, 9},
  };
  // Each case is added, checked for its level on the filter and on the cursor before activation,
  // then activated, counted, walked and dropped, so the next case starts unfiltered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t h = Cursor->AddFilter(c.Text, c.CaseInsensitive);
    EXPECT_EQ(Cursor->FindFilter(h)->FOptimizeLevel, c.Level);
    EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), c.Level);
    Cursor->ActivateFilter(h);
    EXPECT_EQ(Cursor->GetRecordCount(), c.Count);
    EXPECT_EQ(static_cast<int64_t>(Walk().size()), c.Count);
    Cursor->DropFilter(h);
  }
  // Levels of several filters combine as by AND.
  int32_t a = Cursor->AddFilter("Qty = 1");
  // The arithmetic form gets no index help, as in the "Qty + 0 > 40" case, so together with an
  // index-answered filter the level is partial. Dropping it brings the level back to full.
  int32_t b = Cursor->AddFilter("Qty + 0 = 1");
  EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olPartial);
  Cursor->DropFilter(b);
  EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olFull);
  Cursor->DropFilter(a);
}

// Under a collating locale a text's beginning in a comparison counts
// characters, where an index matches collation elements ("\u00DF" begins
// with "ss" there): such comparisons are tested record by record.
TEST_F(FilterTest, CollatedBeginningsAreTestedRecordByRecord) {
  // The test needs the locale's collation data and is skipped when that is missing.
  if (!IsValidLocale(1031)) GTEST_SKIP() << "locale data missing";
  MakeTable("G", {IndexOn("ByNameCI", {F_NAME}, false, true)}, 1031);
  // The case-insensitive index puts these names into collation order. The cases count by
  // characters: "ss*" keeps only "ssa" and "SSB", and "s*" keeps those two plus "sa", giving 3.
  for (const char* name : {"\u00DFa", "ssa", "SSB", "sa", "t"}) Insert({std::string(name), 1, kBaseDay});
  struct Case {
    const char* Text;
    int Count;
  } cases[] = {{"Name = 'ss*'", 2}, {"Name = '\u00DF*'", 1}, {"Name <> 'ss*'", 3}, {"Name = 's*'", 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    int32_t h = Cursor->AddFilter(c.Text, true);
    Cursor->ActivateFilter(h);
    EXPECT_EQ(Cursor->GetRecordCount(), c.Count);
    EXPECT_EQ(static_cast<int64_t>(Walk().size()), c.Count);
    Cursor->DropFilter(h);
  }
}

// A part that needs reading records reads only the records the indexed
// parts before it selected, whatever order the filter was written in.
TEST_F(FilterTest, UnindexedPartsReadOnlyTheCandidates) {
  MakeTable("C", {IndexOn("ByQty", {F_QTY})});
  // Qty runs from 0 to 299, so "Qty >= 290" keeps 10 records.
  for (int i = 0; i < 300; ++i) Insert({"n" + std::to_string(i), i, kBaseDay});
  int calls = 0;
  // A custom function Probe taking a string and returning an integer. It is registered through the
  // definitions event before Initialize so that filter texts can use it.
  TTARNEXFunctionDefinition def;
  def.SetFunctionName("Probe");
  def.ResultType = TYPE_INT32;
  def.AddParam(TYPE_ZSTRING);
  Engine.FEvents.OnGetCustomFunctions = [&](TTARNEXFunctionDefinitions& list) { list.Add(def); };
  Engine.Initialize();
  // Each call is counted and returns 1 in a 4-byte buffer, so Probe(Name) = 1 holds for every
  // record and calls counts the records read.
  Engine.FEvents.OnCustomFunction = [&](TTARNEXFunctionEvent& event) {
    ++calls;
    event.ResultAssigned = true;
    event.ResultSize = 4;
    event.ResultBuffer.assign(4, 0);
    int32_t one = 1;
    std::memcpy(event.ResultBuffer.data(), &one, 4);
  };
  // The result, the rewrite flag and the 10 calls must be the same with and without cost
  // calculation, even though the unindexed part is written first.
  for (bool costs : {false, true}) {
    calls = 0;
    TTARNEXFilterRequest request;
    request.Expression = "Probe(Name) = 1 AND Qty >= 290";
    request.CalculateCosts = costs;
    int32_t h = Cursor->AddFilter(std::move(request));
    EXPECT_TRUE(Cursor->FindFilter(h)->FRewritten);
    EXPECT_EQ(Cursor->FindFilter(h)->FOptimizeLevel, olPartial);
    Cursor->ActivateFilter(h);
    EXPECT_EQ(Cursor->GetRecordCount(), 10);
    EXPECT_EQ(calls, 10) << "costs " << costs;
    Cursor->DropFilter(h);
  }
  // The handler captures locals of this test, so it is cleared before they go out of scope.
  Engine.FEvents.OnCustomFunction = nullptr;
}

TEST_F(FilterTest, SmallResultsKeepASortedKeyList) {
  MakeTable("K", {IndexOn("ByQty", {F_QTY})});
  // Qty runs from 1000 down to 1 in insertion order, so physical order is the reverse of ByQty
  // order.
  for (int i = 0; i < 1000; ++i) Insert({"x", 1000 - i, kBaseDay});
  Cursor->SetIndexName("ByQty");
  int32_t one = Cursor->AddFilter("Qty = 500");
  Cursor->ActivateFilter(one);
  EXPECT_EQ(Cursor->GetFilterKeyCount(), 1u);
  EXPECT_EQ(Walk().size(), 1u);
  Cursor->DropFilter(one);
  int32_t twenty = Cursor->AddFilter("Qty > 980");
  Cursor->ActivateFilter(twenty);
  EXPECT_EQ(Cursor->GetFilterKeyCount(), 0u) << "20 of 1000 is above 1 %: the index is walked";
  EXPECT_EQ(Walk().size(), 20u);
  Cursor->DropFilter(twenty);
  // Through the list: order, both directions, searches, and own updates.
  int32_t few = Cursor->AddFilter("Qty IN (700, 300, 500, 100)");
  Cursor->ActivateFilter(few);
  ASSERT_EQ(Cursor->GetFilterKeyCount(), 4u);
  std::vector<int32_t> qty;
  Cursor->SetToEnd();
  while (Cursor->GetPriorRecord(Record.data()) == 0) qty.push_back(QtyOf(Record.data()));
  EXPECT_EQ(qty, (std::vector<int32_t>{700, 500, 300, 100}));
  // Only Qty is set, to 400, which is no key of the view, so a soft search fails and lands on the
  // next key forward.
  Fill(*Cursor, Record, {std::nullopt, 400, std::nullopt});
  EXPECT_FALSE(Cursor->Find(nullptr, Record.data(), 0, true, 1));
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
  EXPECT_EQ(QtyOf(Record.data()), 500) << "the nearest key of the view forward";
  // The current row, Qty 500, is re-read and changed to 50, which fails the filter.
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
  int32_t moved = 50;
  Cursor->PutField(F_QTY, Record.data(), &moved, 4);
  Cursor->ModifyRecord(Record.data(), true, false, true);
  EXPECT_EQ(Cursor->GetFilterKeyCount(), 3u) << "updated out of the filter: gone at once";
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  EXPECT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
  EXPECT_EQ(QtyOf(Record.data()), 100) << "the next record of the view from the record's new key";
}

TEST_F(FilterTest, CallbackFiltersAndHandles) {
  MakeTable("B", {});
  // Qty runs from 1 to 30 in a table with no deletes, and the checks below rely on Qty matching
  // the record numbers.
  for (int i = 1; i <= 30; ++i) Insert({"n", i, kBaseDay});
  int asked = 0;
  TTARNEXFilterRequest request;
  int object = 7;
  request.FilterObject = &object;
  // Checks every argument the engine passes and accepts record numbers divisible by 3: ten of the
  // thirty.
  request.OnFilter = [&](void* obj, TTARNEXCursor* cursor, int32_t size, int32_t number, const uint8_t* record) {
    ++asked;
    EXPECT_EQ(obj, &object);
    EXPECT_EQ(cursor, Cursor.get());
    EXPECT_EQ(size, cursor->GetRecordSize());
    EXPECT_EQ(GetInt32(record + RECORD_NEXTFREE_OFFSET), number);
    return number % 3 == 0;
  };
  int32_t callback = Cursor->AddFilter(std::move(request));
  EXPECT_EQ(Cursor->FindFilter(callback)->FOptimizeLevel, olNone);
  EXPECT_FALSE(Cursor->HasCallbackFilters()) << "not active yet";
  int32_t expression = Cursor->AddFilter("Qty <= 15");
  // Handle 0 activates every filter. The callback and "Qty <= 15" together keep numbers 3, 6, 9,
  // 12 and 15.
  Cursor->ActivateFilter(0);
  EXPECT_TRUE(Cursor->HasCallbackFilters());
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  // The callback is asked about all 30 records, including those the expression filter rejects,
  // because it is not a use-existing filter.
  EXPECT_EQ(asked, 30);
  EXPECT_GE(Cursor->GetFilterExecutionTime(), 0.0);
  Cursor->DeactivateFilter(expression);
  // With only the callback active, 10 records pass.
  EXPECT_EQ(Cursor->GetRecordCount(), 10);
  Cursor->DropFilter(callback);
  EXPECT_EQ(Cursor->GetRecordCount(), 30) << "the remaining filter is inactive";
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->FindFilter(callback); }), TARNEX_NOSUCHFILTER);
  // The message names the error number and the table.
  EXPECT_EQ(Message([&] { Cursor->ActivateFilter(99); }),
            "TARNEX Engine Error # 10050 Invalid filter handle specified for the table 'B'");
  // A use-existing filter asks its callback only about records the filters
  // before it passed.
  Cursor->ActivateFilter(expression);
  asked = 0;
  TTARNEXFilterRequest later;
  later.UseExisting = true;
  later.OnFilter = [&](void*, TTARNEXCursor*, int32_t, int32_t, const uint8_t*) {
    ++asked;
    return true;
  };
  int32_t h = Cursor->AddFilter(std::move(later));
  Cursor->ActivateFilter(h);
  EXPECT_EQ(asked, 15);
  EXPECT_EQ(Cursor->GetRecordCount(), 15);
  // A callback that fails leaves its filter inactive and the cursor usable.
  TTARNEXFilterRequest failing;
  // Throws on record 7. ActivateFilter must let the exception through with its own type.
  failing.OnFilter = [&](void*, TTARNEXCursor*, int32_t, int32_t number, const uint8_t*) -> bool {
    if (number == 7) throw std::runtime_error("no");
    return true;
  };
  int32_t bad = Cursor->AddFilter(std::move(failing));
  EXPECT_THROW(Cursor->ActivateFilter(bad), std::runtime_error);
  EXPECT_FALSE(Cursor->FindFilter(bad)->FIsActive);
  EXPECT_EQ(Cursor->GetRecordCount(), 15);
  EXPECT_EQ(Walk().size(), 15u);
  // Activating all at once: what this call switched on goes back off, what
  // was on stays on.
  int32_t more = Cursor->AddFilter("Qty > 10");
  EXPECT_THROW(Cursor->ActivateFilter(0), std::runtime_error);
  EXPECT_FALSE(Cursor->FindFilter(more)->FIsActive);
  EXPECT_FALSE(Cursor->FindFilter(bad)->FIsActive);
  EXPECT_TRUE(Cursor->FindFilter(expression)->FIsActive);
  EXPECT_EQ(Cursor->GetRecordCount(), 15);
  EXPECT_EQ(Walk().size(), 15u);
}

TEST_F(FilterTest, ErrorsNameTheTableWithLineAndColumn) {
  MakeTable("E", {});
  struct Case {
    const char* Text;
    const char* Message;
  } cases[] = {
      {"Qty >", "Missing expression in filter expression at line 1, column 6"},
      {"Qty = 1 AND\n   Nope = 2", "Expected column name but instead found Nope in filter expression at line 2, column 4"},
      {"Name", "filter expression must be a boolean expression at line 1, column 1"},
      {"D > '2024-02-30'",
       "Expected NULL, Date, Time, or Timestamp expression but instead found '2024-02-30' in filter expression at "
       "line 1, column 5"},
  };
  // Each message carries error 10051, the table name, and a line and column counted from 1. For
  // example "Qty >" reports column 6, one past its five characters.
  for (const Case& c : cases) {
    EXPECT_EQ(Message([&] { Cursor->AddFilter(c.Text); }),
              std::string("TARNEX Engine Error # 10051 Filter error for the table 'E' - ") + c.Message)
        << c.Text;
  }
  // A request with neither an expression nor a callback is refused as an invalid filter.
  EXPECT_EQ(Message([&] { Cursor->AddFilter(TTARNEXFilterRequest{}); }),
            "TARNEX Engine Error # 10051 Filter error for the table 'E' - invalid filter specified at line 1, column 1");
  // Fills the table's filter slots up to MAX_NUM_FILTERS, so the next AddFilter must fail with
  // 9482.
  for (int i = 0; i < MAX_NUM_FILTERS; ++i) Cursor->AddFilter("Qty = " + std::to_string(i));
  EXPECT_EQ(Message([&] { Cursor->AddFilter("Qty = 64"); }),
            "TARNEX Engine Error # 9482 Too many filters defined for the table 'E'");
  // Dropping one filter frees a slot, and the next add must return a non-zero handle.
  Cursor->DropFilter(5);
  EXPECT_NE(Cursor->AddFilter("Qty = 64"), 0) << "room again after a drop";
}

// ------------------------------------------------------------------ Locate

TEST_F(FilterTest, LocateWithAndWithoutIndexes) {
  struct Table {
    const char* Name;
    std::vector<TTARNEXIndexDefinition> Indexes;
  } tables[] = {
      {"Plain", {}},
      {"Indexed", {IndexOn("ByNameCI", {F_NAME}, false, true), IndexOn("ByNameQty", {F_NAME, F_QTY})}},
  };
  // Qty identifies the record found. In insertion order, "Smith" with Qty 3 comes before "smith",
  // "Smithers" and the second "Smith".
  const Row rows[] = {{"Smith", 3, kBaseDay},  {"smith", 1, kBaseDay}, {"Smithers", 2, kBaseDay},
                      {"Jones", 5, kBaseDay},  {"Smith", 9, kBaseDay}, {std::nullopt, 4, kBaseDay}};
  // Partial gives how many leading characters take part in the match, with 0 meaning the whole
  // value, as in "Smi" with 3. Fields counts the entries of fields that are used.
  struct Case {
    int Fields;
    Row Values;
    int Partial;
    bool CaseInsensitive;
    int32_t Qty;  // of the record found, 0 = not found
  } cases[] = {
      {1, {"Smith"}, 0, false, 3},        {1, {"SMITH"}, 0, false, 0},          {1, {"SMITH"}, 0, true, 3},
      {1, {"Smi"}, 3, false, 3},          {1, {"smi"}, 3, true, 3},             {1, {"Smithe"}, 6, false, 2},
      {2, {"Smith", 9}, 0, false, 9},     {2, {"smith", 9}, 0, false, 0},       {1, {std::nullopt}, 0, false, 4},
      {1, {"Brown"}, 0, true, 0},
  };
  for (const Table& t : tables) {
    SCOPED_TRACE(t.Name);
    MakeTable(t.Name, t.Indexes);
    for (const Row& r : rows) Insert(r);
    const int16_t fields[] = {F_NAME, F_QTY};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.Fields) + " " + c.Values.Name.value_or("NULL") + " partial " +
                   std::to_string(c.Partial) + (c.CaseInsensitive ? " ci" : ""));
      // Start on the last record; a failed locate leaves the position.
      Cursor->SetToEnd();
      ASSERT_EQ(Cursor->GetPriorRecord(Record.data()), 0);
      int32_t before = IDOf(Record.data());
      std::vector<uint8_t> values(Record.size()), result(Record.size());
      Fill(*Cursor, values, c.Values);
      // The values buffer supplies the fields to match; the record found is copied into result.
      bool found = Cursor->Locate(c.Fields, fields, values.data(), c.Partial, c.CaseInsensitive, result.data());
      EXPECT_EQ(found, c.Qty != 0);
      ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
      if (found) {
        EXPECT_EQ(QtyOf(result.data()), c.Qty);
        // The cursor is left on the record that was copied into result.
        EXPECT_EQ(IDOf(Record.data()), IDOf(result.data()));
      } else {
        EXPECT_EQ(IDOf(Record.data()), before);
      }
    }
    // Only records in the view are found.
    int32_t h = Cursor->AddFilter("Qty > 5");
    Cursor->ActivateFilter(h);
    std::vector<uint8_t> values(Record.size());
    Fill(*Cursor, values, {"Smith"});
    // A null result buffer is accepted when only the position matters.
    ASSERT_TRUE(Cursor->Locate(1, fields, values.data(), 0, false, nullptr));
    ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
    EXPECT_EQ(QtyOf(Record.data()), 9);
    Fill(*Cursor, values, {"Jones"});
    EXPECT_FALSE(Cursor->Locate(1, fields, values.data(), 0, false, nullptr));
    // The next table's MakeTable opens new cursors, so these are closed first.
    Cursor.reset();
    Other.reset();
  }
}

// ---------------------------------------------------- changes and refreshing

TEST_F(FilterTest, ViewFollowsChangesFromElsewhereAndOwnWrites) {
  MakeTable("W", {IndexOn("ByQty", {F_QTY})});
  // Qty runs from 0 to 19, so the filter below keeps 10 through 19.
  for (int i = 0; i < 20; ++i) Insert({"a", i, kBaseDay});
  Cursor->SetIndexName("ByQty");
  int32_t h = Cursor->AddFilter("Qty >= 10");
  Cursor->ActivateFilter(h);
  EXPECT_EQ(Cursor->GetRecordCount(), 10);
  // Another cursor inserts a record that passes: it appears.
  Insert({"b", 100, kBaseDay});
  EXPECT_EQ(Cursor->GetRecordCount(), 11);
  // An own insert that fails the filter stays out when refreshed ...
  Fill(*Cursor, Record, {"c", 1, kBaseDay});
  Cursor->AppendRecord(Record.data(), true);
  EXPECT_EQ(Cursor->GetRecordCount(), 11);
  EXPECT_EQ(Walk().size(), 11u);
  // ... and an own update out of the filter leaves at once.
  Cursor->SetToBegin();
  ASSERT_EQ(Cursor->GetNextRecord(Record.data()), 0);
  EXPECT_EQ(QtyOf(Record.data()), 10);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data(), true), 0);
  int32_t low = 2;
  Cursor->PutField(F_QTY, Record.data(), &low, 4);
  Cursor->ModifyRecord(Record.data(), true, false, true);
  EXPECT_EQ(Cursor->GetRecordCount(), 10);
  ASSERT_EQ(Cursor->GetCurrentRecord(Record.data()), 0);
  EXPECT_EQ(QtyOf(Record.data()), 11);
  // Deleting leaves no trace in the count.
  Cursor->DeleteRecord(Record.data());
  EXPECT_EQ(Cursor->GetRecordCount(), 9);
  // A callback filter is asked again on every refresh.
  int limit = 15;
  TTARNEXFilterRequest request;
  // The callback reads Qty through the cursor it is given. With limit 15 only 12, 13 and 14 pass;
  // with 18 the rows 12 through 17 pass, which is 6.
  request.OnFilter = [&](void*, TTARNEXCursor* c, int32_t, int32_t, const uint8_t* record) {
    int32_t q = 0;
    c->GetField(F_QTY, record, &q);
    return q < limit;
  };
  int32_t callback = Cursor->AddFilter(std::move(request));
  Cursor->ActivateFilter(callback);
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  limit = 18;
  Cursor->Refresh();
  EXPECT_EQ(Cursor->GetRecordCount(), 6);
}

// A tree prepared once with a parameter expression, as statements hand it
// over, follows new parameter values through ResetFilter.
TEST_F(FilterTest, ResetFilterTakesNewParameterValues) {
  MakeTable("P", {IndexOn("ByQty", {F_QTY})});
  for (int i = 0; i < 20; ++i) Insert({"n", i, kBaseDay});
  TTARNEXExprParser parser;
  // The placeholder makes the filter's bound Qty >= value + 1. For example the value 14 keeps 15
  // through 19, which is 5.
  parser.SetExpression("Qty >= ? + 1", 1, 1);
  parser.NextToken();
  // Parameters must be allowed when parsing. Verifying against Cursor's fields gives the
  // placeholder its INT32 type, as asserted below.
  TTARNEXExprTokenPtr verified = parser.ParseExpression1(pmAllowExtPredicates | pmAllowParameters);
  TTARNEXExprVerifier verifier;
  verifier.FOnVerifyField = Cursor.get();
  verifier.VerifyExpression(verified, true, true, true);
  // The parameter token is the left operand of "? + 1". The test writes its value in place in the
  // prepared tree.
  TTARNEXExprToken* parameter = verified->FRightExpToken->FLeftExpToken.get();
  ASSERT_TRUE(parameter->FIsParameter);
  ASSERT_EQ(parameter->FDataType, TYPE_INT32);
  parameter->SetDataSize(4);
  parameter->Put<int32_t>(14);
  parameter->FIsNull = false;
  TTARNEXFilterRequest request;
  // The request takes ownership of the filter tokens built from the verified tree.
  request.OwnedTokens = BuildNextFilterExpression(verified.get(), 0, false, false, Cursor.get(), &Engine);
  int32_t h = Cursor->AddFilter(std::move(request));
  EXPECT_EQ(Cursor->FindFilter(h)->FOptimizeLevel, olFull);
  Cursor->ActivateFilter(h);
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  // Writing 17 in place and calling ResetFilter gives Qty >= 18, so 18 and 19 remain.
  parameter->Put<int32_t>(17);
  Cursor->ResetFilter(h);
  EXPECT_EQ(Cursor->GetRecordCount(), 2);
  EXPECT_EQ(Walk().size(), 2u);
}

// Resetting re-evaluates the kept parameter expressions of any filter:
// inactive ones take the values when activated, use-existing filters after
// it follow, a range still limits the view, and a value the column cannot
// hold exactly is tested record by record.
TEST_F(FilterTest, ResetFilterFollowsEveryState) {
  MakeTable("Q", {IndexOn("ByQty", {F_QTY})});
  // Qty runs from 0 to 19, and one more record has a NULL Qty, for 21 in all.
  for (int i = 0; i < 20; ++i) Insert({i % 2 ? "odd" : "even", i, kBaseDay});
  Insert({"none", std::nullopt, kBaseDay});
  TTARNEXExprParser parser;
  parser.SetExpression("Qty >= ?", 1, 1);
  parser.NextToken();
  TTARNEXExprTokenPtr verified = parser.ParseExpression1(pmAllowExtPredicates | pmAllowParameters);
  TTARNEXExprVerifier verifier;
  verifier.FOnVerifyField = Cursor.get();
  verifier.VerifyExpression(verified, true, true, true);
  // In "Qty >= ?" the parameter is the right operand of the comparison.
  TTARNEXExprToken* parameter = verified->FRightExpToken.get();
  ASSERT_TRUE(parameter->FIsParameter);
  // Switching between INT32 and FLOAT changes both the type and the data size of the token. A
  // missing value is stored as NULL at the type's size.
  auto setParameter = [&](std::optional<double> value, uint8_t type) {
    parameter->FDataType = type;
    if (!value) {
      parameter->SetDataSize(type == TYPE_FLOAT ? 8 : 4);
      parameter->SetNull();
      return;
    }
    if (type == TYPE_FLOAT) {
      parameter->SetDataSize(8);
      parameter->Put<double>(*value);
    } else {
      parameter->SetDataSize(4);
      parameter->Put<int32_t>(static_cast<int32_t>(*value));
    }
    parameter->FIsNull = false;
  };
  setParameter(10, TYPE_INT32);
  TTARNEXFilterRequest request;
  request.OwnedTokens = BuildNextFilterExpression(verified.get(), 0, false, false, Cursor.get(), &Engine);
  int32_t h = Cursor->AddFilter(std::move(request));
  int asked = 0;
  TTARNEXFilterRequest later;
  later.UseExisting = true;
  later.OnFilter = [&](void*, TTARNEXCursor*, int32_t, int32_t, const uint8_t*) {
    ++asked;
    return true;
  };
  // Only the use-existing callback is active, so all 21 records pass and h is still off.
  int32_t after = Cursor->AddFilter(std::move(later));
  Cursor->ActivateFilter(after);
  EXPECT_EQ(Cursor->GetRecordCount(), 21);
  // Reset while inactive: nothing computed until activation.
  setParameter(15, TYPE_INT32);
  asked = 0;
  Cursor->ResetFilter(h);
  EXPECT_EQ(asked, 0);
  // Activating h applies the value given during the reset, 15, which keeps 15 through 19. The
  // callback is asked only about those 5.
  Cursor->ActivateFilter(h);
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  EXPECT_EQ(asked, 5) << "the use-existing filter asked only about the records passed before it";
  struct Case {
    std::optional<double> Value;
    uint8_t Type;
    uint8_t Level;
    int Count;
  } cases[] = {
      {17, TYPE_INT32, olFull, 3},
      {2.5, TYPE_FLOAT, olNone, 17},  // no integer key equals 2.5
      {3.0, TYPE_FLOAT, olFull, 17},
      {std::nullopt, TYPE_INT32, olFull, 0},
      {-100, TYPE_INT32, olFull, 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value ? std::to_string(*c.Value) : "NULL");
    setParameter(c.Value, c.Type);
    asked = 0;
    Cursor->ResetFilter(h);
    EXPECT_EQ(Cursor->FindFilter(h)->FOptimizeLevel, c.Level);
    EXPECT_EQ(Cursor->GetRecordCount(), c.Count);
    // After each reset the use-existing callback is asked exactly as many times as h passes
    // records.
    EXPECT_EQ(asked, c.Count);
    EXPECT_EQ(static_cast<int>(Walk().size()), c.Count);
  }
  // Inside a range on the filtered column's index.
  Cursor->SetIndexName("ByQty");
  std::vector<uint8_t> low(Record.size()), high(Record.size());
  Fill(*Cursor, low, {std::nullopt, 0});
  Fill(*Cursor, high, {std::nullopt, 12});
  Cursor->SetRange(low.data(), 1, high.data(), 1);
  setParameter(8, TYPE_INT32);
  Cursor->ResetFilter(h);
  std::vector<int32_t> qty;
  Cursor->SetToBegin();
  while (Cursor->GetNextRecord(Record.data()) == 0) qty.push_back(QtyOf(Record.data()));
  EXPECT_EQ(qty, (std::vector<int32_t>{8, 9, 10, 11, 12}));
  EXPECT_EQ(Cursor->GetRecordCount(), 5);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->ResetFilter(12345); }), TARNEX_NOSUCHFILTER);
}

// Filters over plain and encrypted tables follow the changes of another
// session (its own table manager on the same files): at once under strict
// change detection, after a refresh otherwise.
TEST_F(FilterTest, ViewFollowsAnotherSessionOnPlainAndEncryptedTables) {
  struct Case {
    const char* Name;
    bool Encrypted;
    bool Strict;
  } cases[] = {{"Plain", false, true}, {"Secret", true, true}, {"Lazy", true, false}};
  // Both sessions get the password, so the second one can open the encrypted tables.
  Db = Session->OpenDatabase("test", Dir.Path(), false, false);
  Session->AddPassword("filter secret");
  // A second session manager on the same engine opens the same directory as another database. Its
  // cursors act as another session on the same files.
  TTARNEXSessionManager session2(&Engine, 2);
  session2.AddPassword("filter secret");
  TTARNEXDatabaseManager* db2 = session2.OpenDatabase("test2", Dir.Path(), false, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Session->SetStrictChangeDetection(c.Strict);
    TTARNEXCreateTableRequest r;
    r.Fields = {Field("Name", TYPE_ZSTRING, 8), Field("Qty", TYPE_INT32), Field("D", TYPE_DATE)};
    r.IndexCount = 1;
    r.Indexes[1] = IndexOn("ByName", {F_NAME});
    r.Encrypted = c.Encrypted;
    r.Password = c.Encrypted ? "filter secret" : "";
    {
      TTARNEXCursor creator(Db);
      creator.SetTableName(c.Name);
      creator.SetExclusive(true);
      creator.CreateTable(r);
    }
    auto open = [&](TTARNEXDatabaseManager* db) {
      auto cursor = std::make_unique<TTARNEXCursor>(db);
      cursor->SetTableName(c.Name);
      cursor->OpenCursor();
      return cursor;
    };
    Cursor = open(Db);
    Record.assign(static_cast<size_t>(Cursor->GetRecordSize()), 0);
    // Other runs through the second session, so every Insert below is a change made by the other
    // session.
    Other = open(db2);
    // Names cycle "ax", "bx", "cx", "dx" with Qty equal to i. The "bx" rows with Qty >= 20 are 21,
    // 25, 29, 33 and 37.
    for (int i = 0; i < 40; ++i) Insert({std::string(1, char('a' + i % 4)) + "x", i, kBaseDay});
    // Without strict change detection the inserts made elsewhere appear only after a refresh.
    if (!c.Strict) Cursor->Refresh();
    Cursor->SetIndexName("ByName");
    int32_t indexed = Cursor->AddFilter("Name = 'b*'");
    int32_t scanned = Cursor->AddFilter("Qty + 0 >= 20");
    EXPECT_EQ(Cursor->FindFilter(indexed)->FOptimizeLevel, olFull);
    EXPECT_EQ(Cursor->FindFilter(scanned)->FOptimizeLevel, olNone);
    Cursor->ActivateFilter(0);
    EXPECT_EQ(Cursor->GetRecordCount(), 5);
    // The other session adds one record that passes and one that does not,
    // changes one out of the view and deletes one in it.
    Insert({"bz", 50, kBaseDay});
    Insert({"cz", 51, kBaseDay});
    Other->SetToBegin();
    int changed = 0;
    // The walk stops once both changes are made. Qty 21 is renamed out of the "b" prefix and Qty
    // 25 is deleted.
    while (Other->GetNextRecord(Record.data()) == 0 && changed < 2) {
      int32_t q = QtyOf(Record.data());
      if (q == 21) {
        ASSERT_EQ(Other->GetCurrentRecord(Record.data(), true), 0);
        Other->PutField(F_NAME, Record.data(), "ax", 2);
        Other->ModifyRecord(Record.data());
        ++changed;
      } else if (q == 25) {
        Other->DeleteRecord(Record.data());
        ++changed;
      }
    }
    ASSERT_EQ(changed, 2);
    if (!c.Strict) Cursor->Refresh();
    std::vector<int32_t> qty;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) qty.push_back(QtyOf(Record.data()));
    // ByName order puts the remaining "bx" rows before "bz". The insert of Qty 51 fails the name
    // test.
    EXPECT_EQ(qty, (std::vector<int32_t>{29, 33, 37, 50}));
    EXPECT_EQ(Cursor->GetRecordCount(), 4);
    // Locate through the temporary filter (no index on Qty) sees the same.
    const int16_t fields[] = {F_QTY};
    std::vector<uint8_t> values(Record.size());
    Fill(*Cursor, values, {std::nullopt, 50});
    EXPECT_TRUE(Cursor->Locate(1, fields, values.data(), 0, false, nullptr));
    Fill(*Cursor, values, {std::nullopt, 25});
    EXPECT_FALSE(Cursor->Locate(1, fields, values.data(), 0, false, nullptr));
    // The next case creates another table and opens new cursors, so these are closed first.
    Cursor.reset();
    Other.reset();
  }
  // The second session's database is closed before the test ends.
  session2.CloseDatabase(db2);
}

// Adding and dropping indexes under active filters: the filters keep their
// results and their levels follow the indexes there are now.
TEST_F(FilterTest, IndexChangesUnderActiveFilters) {
  MakeTestTable(*Session, Dir.Path(), "X",
                {Field("Name", TYPE_ZSTRING, 8), Field("Qty", TYPE_INT32), Field("D", TYPE_DATE)},
                {IndexOn("ByName", {F_NAME}), IndexOn("ByQty", {F_QTY})});
  Db = Session->OpenDatabase("test", Dir.Path(), false, false);
  Cursor = std::make_unique<TTARNEXCursor>(Db);
  Cursor->SetTableName("X");
  // Other is not opened in this test, so rows are inserted through Cursor itself.
  Cursor->SetExclusive(true);
  Cursor->OpenCursor();
  Record.assign(static_cast<size_t>(Cursor->GetRecordSize()), 0);
  // D steps through five days and Qty runs from 0 to 29. D = kBaseDay + 1 together with Qty >= 12
  // keeps 16, 21 and 26.
  for (int i = 0; i < 30; ++i) Insert({std::string(1, char('a' + i % 3)), i, kBaseDay + i % 5}, Cursor.get());
  int32_t byQty = Cursor->AddFilter("Qty >= 12");
  int32_t byD = Cursor->AddFilter("D = '" + DateToAnsiStr(kBaseDay + 1) + "'");
  Cursor->ActivateFilter(0);
  EXPECT_EQ(Cursor->FindFilter(byQty)->FOptimizeLevel, olFull);
  // No index covers D yet, so that filter gets no index help.
  EXPECT_EQ(Cursor->FindFilter(byD)->FOptimizeLevel, olNone);
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  // ByName goes: ByQty moves into its slot.
  Cursor->DeleteIndex("ByName");
  EXPECT_EQ(Cursor->FindFilter(byQty)->FOptimizeLevel, olFull);
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  EXPECT_EQ(Walk().size(), 3u);
  // Once an index on D exists, the D filter's level becomes full too.
  Cursor->AddSecondaryIndex(IndexOn("ByD", {F_D}));
  EXPECT_EQ(Cursor->FindFilter(byD)->FOptimizeLevel, olFull);
  EXPECT_EQ(Cursor->GetFilterOptimizeLevel(), olFull);
  // After ByQty is gone the Qty filter loses its index help but keeps its three rows.
  Cursor->DeleteIndex("ByQty");
  EXPECT_EQ(Cursor->FindFilter(byQty)->FOptimizeLevel, olNone);
  EXPECT_EQ(Cursor->GetRecordCount(), 3);
  std::vector<int32_t> qty;
  Cursor->SetToBegin();
  while (Cursor->GetNextRecord(Record.data()) == 0) qty.push_back(QtyOf(Record.data()));
  EXPECT_EQ(qty, (std::vector<int32_t>{16, 21, 26}));
}

// A long scan gives up the table read lock between slices of the work, so
// that writers get in; in one slice it holds it to the end.
TEST_F(FilterTest, LongScansReleaseTheReadLockBetweenSlices) {
  MakeTable("S", {});
  for (int i = 0; i < 1000; ++i) Insert({"n", i, kBaseDay});
  struct Case {
    int16_t Slices;
    bool ReleasedOnTheWay;
  } cases[] = {{1, false}, {100, true}};
  for (const Case& c : cases) {
    // The number of slices the scan is split into for this case.
    Engine.FMaxReadLockCount = c.Slices;
    Cursor->FreeBuffers();  // the first read misses and takes the lock
    std::vector<bool> locked;
    TTARNEXFilterRequest request;
    // Records whether the table is read-locked each time the engine asks about a record, once for
    // each of the 1000.
    request.OnFilter = [&](void*, TTARNEXCursor* cursor, int32_t, int32_t, const uint8_t*) {
      locked.push_back(cursor->GetTableManager()->GetTableLockManager()->IsReadLocked());
      return true;
    };
    int32_t h = Cursor->AddFilter(std::move(request));
    Cursor->ActivateFilter(h);
    ASSERT_EQ(locked.size(), 1000u);
    // The first record read always happens under the lock.
    EXPECT_TRUE(locked.front());
    EXPECT_EQ(std::count(locked.begin(), locked.end(), false) > 0, c.ReleasedOnTheWay) << c.Slices;
    EXPECT_FALSE(Cursor->GetTableManager()->GetTableLockManager()->IsReadLocked()) << "released at the end";
    // The filter is dropped so the next case adds and scans afresh.
    Cursor->DropFilter(h);
  }
}

// Memo values are read whole from the blob file.
TEST_F(FilterTest, MemoFieldsAreReadWhole) {
  MakeTestTable(*Session, Dir.Path(), "M", {Field("Qty", TYPE_INT32), Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO)});
  Db = Session->OpenDatabase("test", Dir.Path(), false, false);
  Cursor = std::make_unique<TTARNEXCursor>(Db);
  Cursor->SetTableName("M");
  Cursor->SetExclusive(true);
  Cursor->OpenCursor();
  Record.assign(static_cast<size_t>(Cursor->GetRecordSize()), 0);
  // Notes is field 2. Its definition gives the offset of its slot in the record.
  const TTARNEXFieldDefinition* notes = Cursor->GetFieldDefinitionByPos(2);
  TTARNEXBlobFile* blobs = Cursor->GetTableManager()->GetBlobFile();
  // Long enough to fill several blocks, with the word near the end.
  std::string texts[] = {std::string(3000, 'x') + " needle", "haystack", std::string(5000, 'y')};
  for (int32_t i = 0; i < 3; ++i) {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(1, Record.data(), &i, 4);
    // Each memo gets a new signature from the data file. WriteBlob returns the block that holds
    // its text.
    int32_t signature = Cursor->GetDataFile()->GetNextBlobSignature();
    const std::string& text = texts[i];
    int32_t block = blobs->WriteBlob(Cursor.get(), *notes, 0, signature,
                                     {reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    // The slot is filled as this test lays it out: a flag byte set to 1, then the block and the
    // signature as 4-byte values.
    uint8_t* slot = Record.data() + notes->Offset;
    slot[0] = 1;
    PutInt32(slot + 1, block);
    PutInt32(slot + 5, signature);
    Cursor->AppendRecord(Record.data());
  }
  // Only the first text ends in "needle", after 3000 other characters, so the view holds just the
  // record with Qty 0.
  int32_t h = Cursor->AddFilter("Notes LIKE '%needle'");
  Cursor->ActivateFilter(h);
  std::vector<int32_t> qty;
  Cursor->SetToBegin();
  while (Cursor->GetNextRecord(Record.data()) == 0) {
    int32_t q = -1;
    Cursor->GetField(1, Record.data(), &q);
    qty.push_back(q);
  }
  EXPECT_EQ(qty, (std::vector<int32_t>{0}));
}

}  // namespace
}  // namespace tarnex
