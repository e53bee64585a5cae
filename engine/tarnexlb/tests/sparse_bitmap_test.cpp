/*
 * Checks the bit-word routines, the plain bitmap and the sparse bitmap against simple models. Each
 * test uses fixed random seeds, so any failure repeats. Plain bitmaps are compared with a
 * std::set, and sparse bitmaps with TRangeModel, a map of disjoint runs of set numbers over 1..N.
 * After each operation the tests run point queries and walk every run in both directions. Objects
 * stored in the sparse bitmap are TTracked instances, and their live count must equal the objects
 * the test still expects, so leaks and early frees both show. Further tests pin node counts,
 * showing that full regions fold away and that an emptied bitmap holds no nodes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "engine/tarnexlb/bitmap.h"
#include "engine/tarnexlb/sparse_bitmap.h"

namespace tarnex {
namespace {

// Largest number a bitmap can hold, and the bit count used for the full range.
constexpr int32_t kMaxNumber = std::numeric_limits<int32_t>::max();

// Numbers at and around the edges of leaves, level-2 and level-1 entries and
// the whole range.
const int64_t kBoundaries[] = {1, 255, 256, 257, 512, 65536, 65537, 131072, 16777216, 16777217, 33554432, 1073741824, kMaxNumber};

// ---------------------------------------------------------------------------
// Word routines against a bit-by-bit reading, over ranges that start and end
// inside, on and across word edges.

TEST(BitWords, RangesMatchBitByBit) {
  // Fixed seed, so a failing round repeats; the four words hold bits 0..127.
  std::mt19937 rng(3);
  for (int round = 0; round < 3000; ++round) {
    uint32_t words[4];
    for (uint32_t& w : words) w = rng() & rng();  // sparse enough to leave gaps
    // Every fifth round one word is all ones, so the clear searches must cross a word with no
    // clear bit.
    if (round % 5 == 0) words[rng() % 4] = ~0u;
    int32_t lo = static_cast<int32_t>(rng() % 128), hi = static_cast<int32_t>(rng() % 128);
    // Every seventh round the range is empty, so each search must return -1 and the range writers
    // must change nothing.
    if (round % 7 == 0) hi = lo - 1;
    SCOPED_TRACE("round " + std::to_string(round) + " range " + std::to_string(lo) + ".." + std::to_string(hi));
    // -1 stands for no such bit, the routines' answer for none.
    int32_t firstSet = -1, lastSet = -1, firstClear = -1, lastClear = -1, count = 0;
    for (int32_t i = lo; i <= hi; ++i) {
      const bool set = BitWordsTest(words, i);
      (set ? lastSet : lastClear) = i;
      if (set && firstSet < 0) firstSet = i;
      if (!set && firstClear < 0) firstClear = i;
    }
    // The count covers all four words, not just lo..hi.
    for (int32_t i = 0; i < 128; ++i) count += BitWordsTest(words, i);
    ASSERT_EQ(BitWordsFindSet(words, lo, hi), firstSet);
    ASSERT_EQ(BitWordsFindLastSet(words, lo, hi), lastSet);
    ASSERT_EQ(BitWordsFindClear(words, lo, hi), firstClear);
    ASSERT_EQ(BitWordsFindLastClear(words, lo, hi), lastClear);
    ASSERT_EQ(BitWordsCount(words, 4), count);
    // Separate copies, so each range writer starts from the same original words.
    uint32_t set[4], cleared[4], inverted[4];
    std::copy(words, words + 4, set);
    std::copy(words, words + 4, cleared);
    std::copy(words, words + 4, inverted);
    BitWordsSetRange(set, lo, hi);
    BitWordsClearRange(cleared, lo, hi);
    BitWordsNotRange(inverted, lo, hi);
    for (int32_t i = 0; i < 128; ++i) {
      const bool in = i >= lo && i <= hi, was = BitWordsTest(words, i);
      ASSERT_EQ(BitWordsTest(set, i), in || was) << i;
      ASSERT_EQ(BitWordsTest(cleared, i), !in && was) << i;
      ASSERT_EQ(BitWordsTest(inverted, i), in != was) << i;
    }
  }
}

// ---------------------------------------------------------------------------
// Plain bitmap against std::set over bit counts around word edges.

TEST(Bitmap, MatchesSetModel) {
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Bit counts on and around 32-bit word edges, plus 0.
    const int32_t counts[] = {0, 1, 31, 32, 33, 64, 65, 100, 256};
    TTARNEXBitmap bitmap;
    std::set<int32_t> model;
    int32_t n = 0;
    // Stops at the first failure, so the trace names the first bad step.
    for (int step = 0; step < 300 && !HasFailure(); ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      // v reaches two past both ends of 1..n, so out-of-range writes and queries are exercised;
      // the model only takes SetBit inside 1..n.
      const int32_t v = std::uniform_int_distribution<int32_t>(-2, n + 2)(rng);
      switch (rng() % 10) {
        case 0:
          n = counts[rng() % std::size(counts)];
          bitmap.SetBitCount(n);
          // Shrinking drops numbers above n; growing adds no set numbers.
          model.erase(model.upper_bound(n), model.end());
          break;
        case 1:
          bitmap.SetBits();
          for (int32_t i = 1; i <= n; ++i) model.insert(i);
          break;
        case 2:
          // ClearBits is rare, so the bitmap usually holds enough set bits for the searches to
          // matter.
          if (rng() % 4 == 0) {
            bitmap.ClearBits();
            model.clear();
          }
          break;
        case 3:
        case 4:
          bitmap.ClearBit(v);
          model.erase(v);
          break;
        default:
          bitmap.SetBit(v);
          if (v >= 1 && v <= n) model.insert(v);
      }
      ASSERT_EQ(bitmap.GetBitCount(), n);
      ASSERT_EQ(bitmap.TotalBitsSet(), static_cast<int32_t>(model.size()));
      // Expected answers for every v, by scanning the model once each way.
      std::vector<int32_t> nextSet(n + 2, 0), nextClear(n + 2, 0), priorSet(n + 2, 0), priorClear(n + 2, 0);
      // nextSet[i] is the first set number above i and nextClear[i] the first clear one, 0 for
      // none; e.g. n = 3 with only 2 set gives nextSet[0..2] = {2, 2, 0}.
      for (int32_t i = n; i >= 1; --i) {
        nextSet[i - 1] = model.count(i) ? i : nextSet[i];
        nextClear[i - 1] = model.count(i) ? nextClear[i] : i;
      }
      // priorSet[i] is the last set number below i, so index n + 1 answers a search from the top.
      for (int32_t i = 1; i <= n; ++i) {
        priorSet[i + 1] = model.count(i) ? i : priorSet[i];
        priorClear[i + 1] = model.count(i) ? priorClear[i] : i;
      }
      for (int32_t q = -1; q <= n + 1; ++q) {
        SCOPED_TRACE("number " + std::to_string(q));
        // Next searches start strictly above q, with q pinned to 0..n+1; prior searches start
        // strictly below q, and a q of 0 or past n means from the top, index n + 1.
        const int32_t after = std::clamp(q, 0, n + 1), before = (q <= 0 || q > n) ? n + 1 : q;
        ASSERT_EQ(bitmap.BitSet(q), model.count(q) == 1);
        ASSERT_EQ(bitmap.NextBitSet(q), nextSet[after]);
        ASSERT_EQ(bitmap.NextBitClear(q), nextClear[after]);
        ASSERT_EQ(bitmap.PriorBitSet(q), priorSet[before]);
        ASSERT_EQ(bitmap.PriorBitClear(q), priorClear[before]);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Model of a sparse bitmap: disjoint, non-touching ranges of set numbers. It
// is a set of ranges rather than of single numbers so that SetBits and NotBits
// over two billion numbers stay cheap to model.

class TRangeModel {
 public:
  int64_t N = 0;  // bit count
  std::map<int64_t, int64_t> Ranges;  // first -> last

  // Sets lo..hi clipped to 1..N, merging with any range it overlaps or touches, so ranges stay
  // disjoint with a clear number between them; e.g. holding {5..9}, Add(10, 12) leaves {5..12}.
  void Add(int64_t lo, int64_t hi) {
    lo = std::max<int64_t>(lo, 1);
    hi = std::min(hi, N);
    if (lo > hi) return;
    auto it = Ranges.upper_bound(lo);
    // The range starting at or before lo is merged when it reaches lo - 1 or beyond.
    if (it != Ranges.begin() && std::prev(it)->second >= lo - 1) {
      --it;
      lo = it->first;
      hi = std::max(hi, it->second);
      it = Ranges.erase(it);
    }
    // Later ranges starting no further than hi + 1 are absorbed.
    while (it != Ranges.end() && it->first <= hi + 1) {
      hi = std::max(hi, it->second);
      it = Ranges.erase(it);
    }
    Ranges[lo] = hi;
  }

  // Clears lo..hi and trims ranges that stick out on either side; e.g. Remove(4, 6) on {1..9}
  // leaves {1..3, 7..9}.
  void Remove(int64_t lo, int64_t hi) {
    auto it = Ranges.upper_bound(lo);
    // Starts from the range beginning at or before lo, which may straddle it.
    if (it != Ranges.begin()) --it;
    while (it != Ranges.end() && it->first <= hi) {
      const int64_t a = it->first, b = it->second;
      if (b < lo) {
        ++it;
        continue;
      }
      it = Ranges.erase(it);
      if (a < lo) Ranges[a] = lo - 1;
      // A range reaching past hi is the last one touched, so the loop ends there.
      if (b > hi) {
        Ranges[hi + 1] = b;
        break;
      }
    }
  }

  // The range holding v, or end().
  std::map<int64_t, int64_t>::const_iterator Find(int64_t v) const {
    // The last range starting at or before v holds v only if it reaches v.
    auto it = Ranges.upper_bound(v);
    if (it == Ranges.begin() || std::prev(it)->second < v) return Ranges.end();
    return std::prev(it);
  }
  bool Has(int64_t v) const { return Find(v) != Ranges.end(); }

  int64_t Count() const {
    int64_t n = 0;
    for (auto [a, b] : Ranges) n += b - a + 1;
    return n;
  }

  // First set number >= v and last set number <= v; 0 for none.
  int64_t SetFrom(int64_t v) const {
    if (Has(v)) return v;
    // v lies in a gap, so the answer is the next range starting after it.
    auto it = Ranges.upper_bound(v);
    return it == Ranges.end() ? 0 : it->first;
  }
  int64_t SetUpTo(int64_t v) const {
    auto it = Ranges.upper_bound(v);
    // The last range starting at or before v; its end is capped at v when v lies inside it.
    return it == Ranges.begin() ? 0 : std::min(std::prev(it)->second, v);
  }
  // First clear number >= v and last <= v, within 1..N; 0 for none.
  int64_t ClearFrom(int64_t v) const {
    // There are no numbers past N.
    if (v > N) return 0;
    auto it = Find(v);
    if (it == Ranges.end()) return v;
    // Ranges never touch, so the number after a range is clear unless the range ends at N.
    return it->second < N ? it->second + 1 : 0;
  }
  int64_t ClearUpTo(int64_t v) const {
    if (v < 1) return 0;
    auto it = Find(v);
    // first - 1 is 0 when the range starts at 1, meaning none.
    return it == Ranges.end() ? v : it->first - 1;
  }

  void SetCount(int64_t n) {
    // Shrinking drops set numbers above n; growing leaves the new numbers clear.
    if (n < N) Remove(n + 1, N);
    N = n;
  }
  // Rebuilds the ranges from the gaps between the old ones, including before the first and after
  // the last; Add drops empty gaps such as 1..0.
  void Not() {
    std::map<int64_t, int64_t> old;
    old.swap(Ranges);
    int64_t next = 1;
    for (auto [a, b] : old) {
      Add(next, a - 1);
      next = b + 1;
    }
    Add(next, N);
  }
  // Keeps only numbers also set in o by clearing each gap of o up to this model's N.
  void And(const TRangeModel& o) {
    int64_t next = 1;
    for (auto [a, b] : o.Ranges) {
      Remove(next, a - 1);
      next = b + 1;
    }
    Remove(next, N);
  }
  // Add clips o's ranges to this model's N.
  void Or(const TRangeModel& o) {
    for (auto [a, b] : o.Ranges) Add(a, b);
  }
};

// Objects that the bitmaps own; every one alive is counted.
struct TTracked {
  // Count of live instances; the test compares it with the objects it expects, so missing and
  // extra frees both show.
  static int Live;
  explicit TTracked(int32_t number) : Number(number) { ++Live; }
  ~TTracked() { --Live; }
  int32_t Number;
};
int TTracked::Live = 0;

// Deleter handed to the bitmaps, so they free the TTracked objects they hold.
void DeleteTracked(void* p) { delete static_cast<TTracked*>(p); }

struct TSubject {
  TTARNEXSparseBitmap Bitmap;
  TRangeModel Model;
  // The object expected from GetObject for each number.
  std::map<int64_t, TTracked*> Objects;

  // Every subject owns its objects through DeleteTracked.
  TSubject() { Bitmap.SetObjectDeleter(DeleteTracked); }
  // Objects of numbers that are no longer set have been freed by the bitmap.
  void Prune() {
    std::erase_if(Objects, [&](const auto& e) { return !Model.Has(e.first); });
  }
};

// Picks numbers and bit counts weighted toward the level boundaries, a few fixed clusters and the
// current bit count.
class TNumberPicker {
 public:
  explicit TNumberPicker(std::mt19937& rng) : FRng(rng) {
    // Four cluster centres per seed, so repeated picks land in the same leaves and fill them.
    for (int i = 0; i < 4; ++i) FCenters.push_back(Uniform(1, kMaxNumber));
  }
  int64_t Uniform(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(FRng); }
  int32_t Number(int64_t bitCount) {
    int64_t v = 0;
    switch (FRng() % 6) {
      case 0:
      case 1:
        // Near a boundary; the offsets reach 0, -1 and numbers past kMaxNumber before clamping.
        v = kBoundaries[FRng() % std::size(kBoundaries)] + Uniform(-2, 2);
        break;
      case 2:
        v = FCenters[FRng() % FCenters.size()] + Uniform(-700, 700);
        break;
      case 3:
        v = Uniform(1, kMaxNumber);
        break;
      case 4:
        v = bitCount + Uniform(-3, 3);
        break;
      default:
        // Small numbers, including 0 and negatives, around the first few leaves.
        v = Uniform(-2, 600);
    }
    // Clamping keeps the value in int32_t; anything past kMaxNumber becomes kMaxNumber.
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), kMaxNumber));
  }
  int32_t BitCount() {
    switch (FRng() % 4) {
      // The full range a quarter of the time.
      case 0:
        return kMaxNumber;
      case 1:
        return static_cast<int32_t>(std::min<int64_t>(kBoundaries[FRng() % std::size(kBoundaries)] + Uniform(-1, 1), kMaxNumber));
      case 2:
        return static_cast<int32_t>(std::min<int64_t>(FCenters[FRng() % FCenters.size()] + Uniform(-700, 700), kMaxNumber));
      default:
        return static_cast<int32_t>(Uniform(0, kMaxNumber));
    }
  }

 private:
  std::mt19937& FRng;
  std::vector<int64_t> FCenters;
};

// Point queries at v against the model.
void ExpectQueriesAt(const TSubject& s, int32_t v) {
  SCOPED_TRACE("number " + std::to_string(v));
  const TTARNEXSparseBitmap& b = s.Bitmap;
  const TRangeModel& m = s.Model;
  // Next searches start strictly above v, from 1 for v <= 0; prior searches start strictly below
  // v, from N when v is 0, negative or past N. E.g. N = 10, v = 0 gives after = 1 and before = 10.
  const int64_t after = std::max(v, 0) + int64_t(1);
  const int64_t before = (v <= 0 || v > m.N) ? m.N : v - int64_t(1);
  EXPECT_EQ(b.BitSet(v), v >= 1 && m.Has(v));
  EXPECT_EQ(b.NextBitSet(v), after > m.N ? 0 : m.SetFrom(after));
  EXPECT_EQ(b.PriorBitSet(v), m.SetUpTo(before));
  EXPECT_EQ(b.NextBitClear(v), m.ClearFrom(after));
  EXPECT_EQ(b.PriorBitClear(v), m.ClearUpTo(before));
  // The run holding v, if v is set; NextBitsSet counts from v to its end and PriorBitsSet from its
  // start to v, both 0 when v is clear.
  auto run = v >= 1 ? m.Find(v) : m.Ranges.end();
  EXPECT_EQ(b.NextBitsSet(v), run == m.Ranges.end() ? 0 : run->second - v + 1);
  EXPECT_EQ(b.PriorBitsSet(v), run == m.Ranges.end() ? 0 : v - run->first + 1);
  auto obj = s.Objects.find(v);
  // A number with no stored object must read back nullptr.
  EXPECT_EQ(b.GetObject(v), obj == s.Objects.end() ? nullptr : obj->second);
}

// Walks every run of set numbers in both directions, and checks the tree.
void ExpectWholeSet(const TSubject& s) {
  const TTARNEXSparseBitmap& b = s.Bitmap;
  // CheckStructure returns an empty string when the tree is consistent.
  EXPECT_EQ(b.CheckStructure(), "");
  EXPECT_EQ(b.GetBitCount(), s.Model.N);
  EXPECT_EQ(b.TotalBitsSet(), s.Model.Count());
  // NextBitSet(0) gives the lowest set number; NextBitSet(last) then jumps past each run to the
  // start of the next.
  int32_t v = b.NextBitSet(0);
  for (auto [first, last] : s.Model.Ranges) {
    ASSERT_EQ(v, first);
    ASSERT_EQ(b.NextBitsSet(v), last - first + 1);
    // The number after a run is clear unless the run ends at N, where there is none.
    EXPECT_EQ(b.NextBitClear(v), last < s.Model.N ? last + 1 : 0);
    v = b.NextBitSet(static_cast<int32_t>(last));
  }
  EXPECT_EQ(v, 0);
  // PriorBitSet(0) searches from the top, giving the highest set number.
  v = b.PriorBitSet(0);
  for (auto it = s.Model.Ranges.rbegin(); it != s.Model.Ranges.rend(); ++it) {
    ASSERT_EQ(v, it->second);
    ASSERT_EQ(b.PriorBitsSet(v), it->second - it->first + 1);
    // first - 1 is 0 for a run starting at 1, the answer for none.
    EXPECT_EQ(b.PriorBitClear(v), it->first - 1);
    v = b.PriorBitSet(static_cast<int32_t>(it->first));
  }
  EXPECT_EQ(v, 0);
  for (auto [number, object] : s.Objects) EXPECT_EQ(b.GetObject(static_cast<int32_t>(number)), object);
}

TEST(SparseBitmap, MatchesRangeModel) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TNumberPicker pick(rng);
    {
      // Two subjects, so AndBits, OrBits, Assign and swap always have a partner; both start with
      // the full range.
      TSubject subjects[2];
      for (TSubject& s : subjects) {
        s.Bitmap.SetBitCount(kMaxNumber);
        s.Model.N = kMaxNumber;
      }
      for (int step = 0; step < 2000 && !HasFailure(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        TSubject& s = subjects[rng() % 2];
        TSubject& other = (&s == &subjects[0]) ? subjects[1] : subjects[0];
        const int32_t v = pick.Number(s.Model.N);
        // Shares out of 100: 35 SetBit, 20 ClearBit, 8 bursts, 7 SetObject, 3 SetBitCount, 3
        // SetBits, 1 ClearBits, 6 NotBits, 6 AndBits, 6 OrBits, 3 Assign and 2 swaps.
        const unsigned op = rng() % 100;
        if (op < 35) {
          s.Bitmap.SetBit(v);
          s.Model.Add(v, v);
        } else if (op < 55) {
          s.Bitmap.ClearBit(v);
          // Numbers below 1 are never set, so the model leaves them alone.
          if (v >= 1) s.Model.Remove(v, v);
        } else if (op < 63) {
          // A burst of neighbours, so that leaves fill and fold into full marks.
          const int32_t len = static_cast<int32_t>(pick.Uniform(1, 600));
          // Stops at kMaxNumber so i never leaves int32_t range; the model's Add clips the same
          // way.
          for (int64_t i = v; i < int64_t(v) + len && i <= kMaxNumber; ++i) s.Bitmap.SetBit(static_cast<int32_t>(i));
          s.Model.Add(v, int64_t(v) + len - 1);
        } else if (op < 70) {
          auto* object = new TTracked(v);
          // SetObject fails outside 1..N, and the test then still owns the object.
          if (s.Bitmap.SetObject(v, object)) {
            s.Model.Add(v, v);
            s.Objects[v] = object;  // the one it replaced is freed by the bitmap
          } else {
            EXPECT_TRUE(v < 1 || v > s.Model.N);
            delete object;
          }
        } else if (op < 73) {
          // Shrinking frees objects above the new count, which Prune then drops from Objects.
          const int32_t n = pick.BitCount();
          s.Bitmap.SetBitCount(n);
          s.Model.SetCount(n);
        } else if (op < 76) {
          s.Bitmap.SetBits();
          s.Model.Add(1, s.Model.N);
        } else if (op < 77) {
          s.Bitmap.ClearBits();
          s.Model.Ranges.clear();
        } else if (op < 83) {
          s.Bitmap.NotBits();
          s.Model.Not();
        } else if (op < 89) {
          s.Bitmap.AndBits(other.Bitmap);
          s.Model.And(other.Model);
        } else if (op < 95) {
          s.Bitmap.OrBits(other.Bitmap);
          s.Model.Or(other.Model);
        } else if (op < 98) {
          s.Bitmap.Assign(other.Bitmap);
          // After Assign s holds no objects: its own are freed and the other's are not taken over.
          s.Model = other.Model;
          s.Objects.clear();
        } else {
          // Objects move with their bitmaps.
          std::swap(s.Bitmap, other.Bitmap);
          std::swap(s.Model, other.Model);
          std::swap(s.Objects, other.Objects);
        }
        // Only s changed; after a swap both sides still agree with their models.
        s.Prune();
        // Live must equal the objects both subjects still hold.
        ASSERT_EQ(TTracked::Live, static_cast<int>(subjects[0].Objects.size() + subjects[1].Objects.size()));
        ASSERT_EQ(s.Bitmap.TotalBitsSet(), s.Model.Count());
        ExpectQueriesAt(s, v);
        for (int q = 0; q < 3; ++q) ExpectQueriesAt(s, pick.Number(s.Model.N));
        // Full walks are costly, so they run every 50 steps and after each object or bulk
        // operation.
        if (step % 50 == 0 || op >= 70) {
          ExpectWholeSet(s);
          ExpectWholeSet(other);
        }
      }
    }
    // The subjects' destructors must have freed every stored object.
    EXPECT_EQ(TTracked::Live, 0) << "objects left behind by the destructor";
    // Reset so that a failure under one seed does not carry into the next.
    TTracked::Live = 0;
  }
}

// ---------------------------------------------------------------------------

TEST(SparseBitmap, EndsOfTheRange) {
  // Bit counts at the ends of leaves and level entries, and the largest possible.
  for (int32_t n : {1, 256, 257, 65537, 16777217, kMaxNumber}) {
    SCOPED_TRACE("bit count " + std::to_string(n));
    TTARNEXSparseBitmap b(n);
    b.SetBits();
    EXPECT_EQ(b.TotalBitsSet(), n);
    EXPECT_EQ(b.NextBitSet(0), 1);
    EXPECT_EQ(b.PriorBitSet(0), n);
    EXPECT_EQ(b.NextBitSet(n), 0);
    EXPECT_EQ(b.PriorBitSet(1), 0);
    // With every bit set there is no clear number either way.
    EXPECT_EQ(b.NextBitClear(0), 0);
    EXPECT_EQ(b.PriorBitClear(0), 0);
    EXPECT_EQ(b.NextBitsSet(1), n);
    EXPECT_EQ(b.PriorBitsSet(n), n);
    b.NotBits();
    EXPECT_EQ(b.TotalBitsSet(), 0);
    EXPECT_EQ(b.NextBitSet(0), 0);
    EXPECT_EQ(b.PriorBitSet(0), 0);
    EXPECT_EQ(b.NextBitClear(0), 1);
    // A prior search from 0 starts at the top, so it finds n.
    EXPECT_EQ(b.PriorBitClear(0), n);
    EXPECT_EQ(b.NextBitsSet(1), 0);
  }
}

// Wholly set regions fold into full marks in their parents, so memory stays
// a few nodes however many numbers are set, and splits only where needed.
TEST(SparseBitmap, FullRegionsCostNoNodes) {
  TTARNEXSparseBitmap b(kMaxNumber);
  b.SetBits();
  // Only the partial region at the top end needs a path of nodes.
  EXPECT_EQ(b.GetNodeCount(), 4);
  // Clearing one number in a full region adds three nodes, a path down to the leaf that holds it.
  b.ClearBit(1 << 30);
  EXPECT_EQ(b.GetNodeCount(), 7);
  EXPECT_EQ(b.TotalBitsSet(), kMaxNumber - 1);
  EXPECT_EQ(b.NextBitClear(0), 1 << 30);
  // Everything below 1 << 30 is one run.
  EXPECT_EQ(b.NextBitsSet(1), (1 << 30) - 1);
  // Setting it back refills the leaf, and the path folds into full marks again.
  b.SetBit(1 << 30);
  EXPECT_EQ(b.GetNodeCount(), 4);
  b.SetBitCount(1 << 24);  // now exactly one full level-0 entry
  // Only the root node remains.
  EXPECT_EQ(b.GetNodeCount(), 1);
  EXPECT_EQ(b.CheckStructure(), "");

  TTARNEXSparseBitmap sequential(kMaxNumber);
  // 300000 lies in the fifth 65536-number block, so the four full blocks below it need no nodes.
  for (int32_t v = 1; v <= 300000; ++v) sequential.SetBit(v);
  // Root, one level-1 node, the partial level-2 node and the partial leaf.
  EXPECT_EQ(sequential.GetNodeCount(), 4);
  EXPECT_EQ(sequential.TotalBitsSet(), 300000);
  EXPECT_EQ(sequential.CheckStructure(), "");
}

// Every way of emptying a bitmap gives its nodes back.
TEST(SparseBitmap, EmptiedBitmapHoldsNoNodes) {
  using TNumbers = std::vector<int32_t>;
  // Each case empties a bitmap holding the same numbers in a different way.
  struct Case {
    const char* Name;
    void (*Empty)(TTARNEXSparseBitmap& b, const TNumbers& numbers);
  } cases[] = {
      {"ClearBit of each", [](TTARNEXSparseBitmap& b, const TNumbers& numbers) {
         for (int32_t v : numbers) b.ClearBit(v);
       }},
      {"SetBitCount(0)", [](TTARNEXSparseBitmap& b, const TNumbers&) { b.SetBitCount(0); }},
      {"shrink below the lowest", [](TTARNEXSparseBitmap& b, const TNumbers& numbers) {
         // The smallest number minus one may be 0, which empties the whole range.
         b.SetBitCount(*std::min_element(numbers.begin(), numbers.end()) - 1);
       }},
      {"SetBits then NotBits", [](TTARNEXSparseBitmap& b, const TNumbers&) {
         b.SetBits();
         b.NotBits();
       }},
      {"AndBits with empty", [](TTARNEXSparseBitmap& b, const TNumbers&) { b.AndBits(TTARNEXSparseBitmap(kMaxNumber)); }},
      {"AndBits with its complement", [](TTARNEXSparseBitmap& b, const TNumbers&) {
         TTARNEXSparseBitmap c(kMaxNumber);
         c.Assign(b);
         c.NotBits();
         // ANDing with its own complement leaves nothing set.
         b.AndBits(c);
       }},
      {"ClearBits", [](TTARNEXSparseBitmap& b, const TNumbers&) { b.ClearBits(); }},
  };
  std::mt19937 rng(5);
  TNumberPicker pick(rng);
  TNumbers numbers;
  // Only numbers of 1 or more are kept; duplicates stay in the list.
  while (numbers.size() < 3000) {
    const int32_t v = pick.Number(kMaxNumber);
    if (v >= 1) numbers.push_back(v);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTARNEXSparseBitmap b(kMaxNumber);
    for (int32_t v : numbers) b.SetBit(v);
    // Over 1000 nodes shows the numbers spread through the tree before it is emptied.
    ASSERT_GT(b.GetNodeCount(), 1000);
    c.Empty(b, numbers);
    EXPECT_EQ(b.TotalBitsSet(), 0);
    // No node may remain, not even the root.
    EXPECT_EQ(b.GetNodeCount(), 0);
  }
}

// ---------------------------------------------------------------------------
// The sparse array.

class SparseBitmapObjects : public ::testing::Test {
 protected:
  // Each test starts from a zero count and must free every object it made.
  void SetUp() override { TTracked::Live = 0; }
  void TearDown() override { EXPECT_EQ(TTracked::Live, 0); }
};

TEST_F(SparseBitmapObjects, AFullLeafOfObjectsKeepsThemAndFoldsWhenTheyGo) {
  TTARNEXSparseBitmap b(100000);
  b.SetObjectDeleter(DeleteTracked);
  b.SetBits();
  const int32_t nodesWhenFull = b.GetNodeCount();
  // Numbers 257..512 fill one leaf and are already set, so SetObject only adds objects and the
  // total stays 100000.
  for (int32_t v = 257; v <= 512; ++v) EXPECT_TRUE(b.SetObject(v, new TTracked(v)));
  EXPECT_EQ(b.GetNodeCount(), nodesWhenFull + 2);  // the level-2 node and the leaf split out
  EXPECT_EQ(b.TotalBitsSet(), 100000);
  // Clearing the numbers frees their objects.
  b.NotBits();
  b.NotBits();  // the numbers come back, their objects do not
  EXPECT_EQ(TTracked::Live, 0);
  EXPECT_EQ(b.GetNodeCount(), nodesWhenFull);

  for (int32_t v = 257; v <= 512; ++v) b.SetObject(v, new TTracked(v));
  TTARNEXSparseBitmap all(100000);
  all.SetBits();
  // ORing and ANDing with a full bitmap must leave every stored object in place.
  b.OrBits(all);
  b.AndBits(all);
  for (int32_t v = 257; v <= 512; ++v) ASSERT_EQ(static_cast<TTracked*>(b.GetObject(v))->Number, v);
  // Storing nullptr frees the object but keeps the number set; a leaf left with no objects folds
  // back into a full mark.
  for (int32_t v = 257; v <= 512; ++v) b.SetObject(v, nullptr);
  EXPECT_EQ(TTracked::Live, 0);
  EXPECT_EQ(b.GetNodeCount(), nodesWhenFull);
  EXPECT_EQ(b.TotalBitsSet(), 100000);
  EXPECT_EQ(b.CheckStructure(), "");
}

TEST_F(SparseBitmapObjects, OwnershipFollowsTheBitmap) {
  auto* kept = new TTracked(7);
  {
    TTARNEXSparseBitmap a(1000);
    a.SetObjectDeleter(DeleteTracked);
    a.SetObject(7, kept);
    a.SetObject(7, kept);  // storing the same object again must not free it
    EXPECT_EQ(TTracked::Live, 1);
    a.SetObject(8, new TTracked(8));
    // Out-of-range numbers are refused, and kept is not freed by the refusal.
    EXPECT_FALSE(a.SetObject(1001, kept));
    EXPECT_FALSE(a.SetObject(0, kept));
    // The move hands every object to moved.
    TTARNEXSparseBitmap moved(std::move(a));
    EXPECT_EQ(moved.GetObject(7), kept);
    EXPECT_EQ(TTracked::Live, 2);
  }
  // kept and the object at 8 were each freed once, when moved was destroyed.
  EXPECT_EQ(TTracked::Live, 0);

  // Without a deleter the bitmap only stores pointers.
  TTracked local(3);
  {
    TTARNEXSparseBitmap b(10);
    // No deleter is set, so the bitmap does not own objects.
    EXPECT_FALSE(b.GetOwnsObjects());
    b.SetObject(3, &local);
    EXPECT_EQ(b.GetObject(3), &local);
    // Clearing number 3 drops the pointer without deleting local.
    b.NotBits();
    EXPECT_EQ(b.GetObject(3), nullptr);
    b.SetObject(4, &local);
  }
  // Only local is live, so neither NotBits nor the destructor deleted it.
  EXPECT_EQ(TTracked::Live, 1);
  EXPECT_EQ(local.Number, 3);
}

}  // namespace
}  // namespace tarnex
