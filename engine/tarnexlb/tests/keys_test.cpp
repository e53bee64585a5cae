/*
 * Tests the key encoder. Each test builds a one-field (or two-field) key description, fills a
 * fixed record image, and runs GetKeyValues to get a key. It then checks that CompareKeys, and
 * where the bytes alone decide the order, CompareBytes, order the keys as the values or the
 * locale's collation order them. The same description drives every other call under test: null and
 * zero segments, clamped BCD, record-ID tails, descending fields, partial search keys, low and
 * high fills, stepping a key up or down, and full-text index keys. Every description must go
 * through Finalize after its fields or flags change, because KeySize and FieldsSize are read from
 * it afterwards.
 */
#include "engine/tarnexlb/keys.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexcn/types.h"
#include "engine/tarnexlb/field_values.h"
#include "engine/tarnexlb/locale.h"
#include "text_samples.h"

namespace tarnex {
namespace {

// Used by the locale-dependent cases, which skip the whole test through GTEST_SKIP when
// IsValidLocale reports the locale data missing.
constexpr int32_t kEnglishUS = 1033;

// A record image with one field at offset 25 (flag byte, then the value) and
// the record ID at offset 5.
struct OneFieldRecord {
  // 128 zero bytes leave room for the record ID at 5..8 and a text value of up to 64 bytes
  // starting at 26.
  std::vector<uint8_t> Bytes = std::vector<uint8_t>(128, 0);
  // Marks the field present and copies the value's stored bytes right after the flag. Bytes past
  // size keep whatever an earlier call left there.
  void Set(const void* value, size_t size) {
    Bytes[25] = 1;
    std::memcpy(Bytes.data() + 26, value, size);
  }
  void SetText(const std::string& text) {
    // Clears the whole text area first, so a shorter text written after a longer one still ends in
    // zero bytes.
    std::memset(Bytes.data() + 26, 0, 64);
    Set(text.data(), text.size());
    // An empty text is stored as a null field, not as a present empty string.
    if (text.empty()) Bytes[25] = 0;
  }
  // Only the flag changes; the value bytes stay in the record, which the null test relies on.
  void SetNull() { Bytes[25] = 0; }
};

// Places field 1 at record offset 25, the same offset OneFieldRecord uses, so every helper-built
// record feeds this description.
TTARNEXKeyDescription OneField(uint8_t type, uint16_t dataSize, bool descending = false, bool caseInsensitive = false,
                               int32_t locale = 0) {
  TTARNEXKeyDescription d;
  TTARNEXKeyField f;
  f.FieldNum = 1;
  f.DataType = type;
  f.DataSize = dataSize;
  f.RecordOffset = 25;
  f.Descending = descending;
  d.Fields.push_back(f);
  d.CaseInsensitive = caseInsensitive;
  d.LocaleID = locale;
  // Finalize derives KeySize and FieldsSize; a test that changes Unique afterwards must call it
  // again.
  d.Finalize();
  return d;
}

// The buffer gets exactly KeySize bytes, so the description must already be finalized.
std::vector<uint8_t> KeyOf(const TTARNEXKeyDescription& d, const OneFieldRecord& r) {
  std::vector<uint8_t> key(d.KeySize);
  GetKeyValues(d, r.Bytes.data(), key.data());
  return key;
}

// Converts an integer currency amount into its BCD_SIZE-byte stored form, for cases that need
// valid BCD rather than raw bytes.
std::vector<uint8_t> Bcd(int64_t currency) {
  std::vector<uint8_t> b(BCD_SIZE);
  CurrencyToBCD(currency, 4, b.data());
  return b;
}

// Values of one type in ascending order; equal neighbours are marked.
struct OrderCase {
  const char* Name;
  uint8_t Type;
  uint16_t DataSize;
  // The first entry of each case is null, so every case also checks that null sorts before the
  // lowest value.
  std::vector<std::vector<uint8_t>> Values;  // stored forms; empty = null
  // Entry i says whether Values[i] must compare equal to Values[i-1]. An empty or short vector
  // means every step is strictly increasing.
  std::vector<bool> EqualToPrevious;
};

// Little-endian image of v, sizeof(T) bytes wide; a double yields the 8 bytes that TYPE_FLOAT with
// DataSize 8 expects.
template <typename T>
std::vector<uint8_t> Stored(T v) {
  std::vector<uint8_t> b(sizeof(T));
  PutLE(b.data(), v);
  return b;
}

std::vector<OrderCase> OrderCases() {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<uint8_t> tooBig(BCD_SIZE, 0), tooSmall;
  // Byte 0 is the same 32 that the clamping test writes, with sixteen bytes of 0x99 after it.
  tooBig[0] = 32;
  for (int i = 2; i < 18; ++i) tooBig[i] = 0x99;  // 32 nines: beyond the currency range
  tooSmall = tooBig;
  // Setting 0x80 in byte 1 gives the negative counterpart; the clamping test shows it encoding as
  // the lowest key.
  tooSmall[1] = 0x80;
  return {
      {"int16", TYPE_INT16, 2, {{}, Stored<int16_t>(-32768), Stored<int16_t>(-1), Stored<int16_t>(0), Stored<int16_t>(1), Stored<int16_t>(32767)}, {}},
      {"int32", TYPE_INT32, 4, {{}, Stored<int32_t>(INT32_MIN), Stored<int32_t>(-256), Stored<int32_t>(-1), Stored<int32_t>(0), Stored<int32_t>(1), Stored<int32_t>(255), Stored<int32_t>(INT32_MAX)}, {}},
      {"int64", TYPE_INT64, 8, {{}, Stored<int64_t>(INT64_MIN), Stored<int64_t>(-1), Stored<int64_t>(0), Stored<int64_t>(1LL << 40), Stored<int64_t>(INT64_MAX)}, {}},
      {"uint16", TYPE_UINT16, 2, {{}, Stored<uint16_t>(0), Stored<uint16_t>(1), Stored<uint16_t>(256), Stored<uint16_t>(65535)}, {}},
      {"bool", TYPE_BOOL, 2, {{}, Stored<uint16_t>(0), Stored<uint16_t>(1)}, {}},
      {"float", TYPE_FLOAT, 8,
       {{}, Stored(-inf), Stored(-1e300), Stored(-1.0), Stored(-1e-300), Stored(-0.0), Stored(0.0), Stored(1e-300), Stored(1.0), Stored(1e300), Stored(inf)},
       {false, false, false, false, false, false, true, false, false, false, false}},
      {"date", TYPE_DATE, 4,
       {{}, Stored<int32_t>(-366), Stored<int32_t>(-1), Stored<int32_t>(0), Stored<int32_t>(EncodeDayNumber(1, 1, 1)), Stored<int32_t>(EncodeDayNumber(1, 12, 31)), Stored<int32_t>(EncodeDayNumber(2, 1, 1)), Stored<int32_t>(EncodeDayNumber(2024, 2, 29))}, {}},
      {"time", TYPE_TIME, 4, {{}, Stored<int32_t>(0), Stored<int32_t>(1), Stored<int32_t>(MSECS_PER_DAY - 1)}, {}},
      {"timestamp", TYPE_TIMESTAMP, 8, {{}, Stored(EncodeTimestamp(1, 0)), Stored(EncodeTimestamp(1, 1)), Stored(EncodeTimestamp(2, 0))}, {}},
      {"bcd", TYPE_BCD, BCD_SIZE, {{}, tooSmall, Bcd(-15000), Bcd(-1), Bcd(0), Bcd(1), Bcd(10000), Bcd(1000000000000LL), tooBig}, {}},
      {"bytes", TYPE_BYTES, 3, {{}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0xFF, 0, 0}}, {}},
  };
}

// Checking CompareBytes as well as CompareKeys proves that ascending keys sort correctly under a
// plain byte comparison.
TEST(KeyEncoding, EncodedKeysCompareInValueOrder) {
  for (const OrderCase& c : OrderCases()) {
    TTARNEXKeyDescription d = OneField(c.Type, c.DataSize);
    std::vector<uint8_t> previous;
    for (size_t i = 0; i < c.Values.size(); ++i) {
      OneFieldRecord r;
      if (c.Values[i].empty()) r.SetNull();
      else r.Set(c.Values[i].data(), c.Values[i].size());
      std::vector<uint8_t> key = KeyOf(d, r);
      if (i > 0) {
        // The bounds check lets cases with an empty EqualToPrevious mean "always strictly less".
        bool equal = i < c.EqualToPrevious.size() && c.EqualToPrevious[i];
        int expected = equal ? CMP_EQUAL : CMP_LESS;
        // For the float case, step 6 (-0.0 then 0.0) must compare equal, so both zeros encode to
        // the same key.
        EXPECT_EQ(CompareKeys(d, previous.data(), key.data(), d.KeySize), expected) << c.Name << " value " << i;
        EXPECT_EQ(CompareBytes(previous.data(), key.data(), d.KeySize), expected) << c.Name << " value " << i;
      }
      previous = key;
    }
  }
}

// Each expected key is the flag byte followed by the encoded zero value. For the signed types that
// is 0x80 then zeros, as the INT32 vector {0, 0x80, 0, 0, 0} shows.
TEST(KeyEncoding, NullSegmentIsFlagZeroAndTheZeroValue) {
  struct Vector {
    uint8_t Type;
    uint16_t DataSize;
    std::vector<uint8_t> Key;
  } vectors[] = {
      {TYPE_INT32, 4, {0x00, 0x80, 0x00, 0x00, 0x00}},
      {TYPE_INT16, 2, {0x00, 0x80, 0x00}},
      {TYPE_UINT16, 2, {0x00, 0x00, 0x00}},
      {TYPE_FLOAT, 8, {0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {TYPE_BCD, BCD_SIZE, {0x00, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {TYPE_ZSTRING, 4, {0x00, 0, 0, 0, 0}},
  };
  for (const Vector& v : vectors) {
    TTARNEXKeyDescription d = OneField(v.Type, v.DataSize);
    OneFieldRecord r;
    // Filling 40 nonzero bytes before clearing the flag proves the encoder writes the zero value
    // instead of copying what follows a null flag.
    std::memset(r.Bytes.data() + 26, 0x5A, 40);  // stale bytes behind a null flag are ignored
    r.SetNull();
    EXPECT_EQ(KeyOf(d, r), v.Key) << int(v.Type);
    // The same segment as the zero value with the flag set, apart from the flag.
    std::vector<uint8_t> zero(64, 0);
    // A BCD zero is not all zero bytes in stored form, so it comes from Bcd(0).
    if (v.Type == TYPE_BCD) zero = Bcd(0);
    // For TYPE_ZSTRING this stores four zero bytes with the flag set, a present empty text, which
    // must encode like null apart from byte 0.
    r.Set(zero.data(), v.DataSize);
    std::vector<uint8_t> withValue = KeyOf(d, r);
    EXPECT_EQ(withValue[0], 1);
    // Skips byte 0, the only byte allowed to differ between null and the zero value.
    EXPECT_TRUE(std::equal(withValue.begin() + 1, withValue.end(), v.Key.begin() + 1)) << int(v.Type);
  }
}

// BCD values beyond the currency range map to the extreme keys instead of wrapping into the middle
// of the order.
TEST(KeyEncoding, BcdBeyondCurrencyIsClampedToTheEnds) {
  TTARNEXKeyDescription d = OneField(TYPE_BCD, BCD_SIZE);
  std::vector<uint8_t> big(BCD_SIZE, 0);
  big[0] = 32;
  for (int i = 2; i < 18; ++i) big[i] = 0x99;
  OneFieldRecord r;
  r.Set(big.data(), big.size());
  // Positive overflow: flag 1, then all 0xFF, above every in-range value.
  std::vector<uint8_t> expected = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(KeyOf(d, r), expected);
  big[1] = 0x80;
  r.Set(big.data(), big.size());
  // With the sign bit set the same digits become the lowest present key, all zero after the flag.
  expected = {1, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(KeyOf(d, r), expected);
}

// Non-unique keys are flag (1) + INT32 value (4) + record ID (4) = 9 bytes. FieldsSize covers only
// the first 5 bytes.
TEST(KeyEncoding, NonUniqueKeysEndWithTheRecordID) {
  TTARNEXKeyDescription d = OneField(TYPE_INT32, 4);
  d.Unique = false;
  d.Finalize();
  ASSERT_EQ(d.KeySize, 9);
  OneFieldRecord r;
  int32_t v = 7;
  r.Set(&v, 4);
  // The record ID lives at record offset 5. A is given -2 and B is given 3, so the tail must order
  // them as signed numbers.
  PutInt32(r.Bytes.data() + 5, -2);
  std::vector<uint8_t> a = KeyOf(d, r);
  PutInt32(r.Bytes.data() + 5, 3);
  std::vector<uint8_t> b = KeyOf(d, r);
  EXPECT_EQ(CompareKeys(d, a.data(), b.data(), d.KeySize), CMP_LESS);
  // Over only FieldsSize bytes both keys hold the value 7, so the record ID alone separates them.
  EXPECT_EQ(CompareKeys(d, a.data(), b.data(), d.FieldsSize), CMP_EQUAL);
  // The record ID starts right after the 5-byte field segment and decodes back to 3.
  EXPECT_EQ(DecodeInt32Key(b.data() + 5), 3);
}

// Two INT32 fields at offsets 25 and 30, each 5 bytes in the key (flag plus value), give a 10-byte
// key. The first field sorts descending and the second ascending.
TEST(KeyEncoding, DescendingFieldWithAscendingTieBreak) {
  TTARNEXKeyDescription d;
  for (int i = 0; i < 2; ++i) {
    TTARNEXKeyField f;
    f.FieldNum = static_cast<int16_t>(i + 1);
    f.DataType = TYPE_INT32;
    f.DataSize = 4;
    f.RecordOffset = static_cast<uint16_t>(25 + 5 * i);
    f.Descending = i == 0;
    d.Fields.push_back(f);
  }
  d.Finalize();
  // Builds a key straight from a raw record with both flags set, bypassing OneFieldRecord.
  auto key = [&](int32_t a, int32_t b) {
    std::vector<uint8_t> rec(64, 0), k(d.KeySize);
    rec[25] = rec[30] = 1;
    PutInt32(rec.data() + 26, a);
    PutInt32(rec.data() + 31, b);
    GetKeyValues(d, rec.data(), k.data());
    return k;
  };
  // The first field falls 5, 3, 3, 1, -1. The two 3s are ordered by the second field rising, -1
  // before 2.
  std::vector<std::vector<uint8_t>> ordered = {key(5, 1), key(3, -1), key(3, 2), key(1, 0), key(-1, 0)};
  for (size_t i = 1; i < ordered.size(); ++i)
    EXPECT_EQ(CompareKeys(d, ordered[i - 1].data(), ordered[i].data(), d.KeySize), CMP_LESS) << i;
  // Low and high fills follow each field's direction.
  std::vector<uint8_t> k = key(3, 2);
  // Keeps the first 3 bytes (flag and top two bytes of 3). The rest of the descending field
  // becomes 0xFF and the ascending field 0x00, the lowest position for each direction. The stored
  // bytes of the descending value are not inverted: CompareKeys applies the direction.
  SetLowBytes(d, k.data(), 3);
  EXPECT_EQ(k, (std::vector<uint8_t>{1, 0x80, 0x00, 0xFF, 0xFF, 0, 0, 0, 0, 0}));
  // High fill is the mirror: 0x00 for the rest of the descending field and 0xFF for the ascending
  // one.
  SetHighBytes(d, k.data(), 3);
  EXPECT_EQ(k, (std::vector<uint8_t>{1, 0x80, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Byte offset 4 is the last byte of the first field's segment (0..4); offset 5 starts the second
  // field.
  EXPECT_TRUE(GetIndexFieldDescending(d, 4));
  EXPECT_FALSE(GetIndexFieldDescending(d, 5));
}

// Reduces a comparison result of any magnitude to -1, 0 or 1, so it can be matched against the
// CMP_ constants.
int SignOf(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

TEST(KeyEncoding, TextKeysUnderLocales) {
  struct Case {
    int32_t Locale;
    bool CaseInsensitive;
    const char* A;
    const char* B;
    int Expected;
  } cases[] = {
      {0, false, "ABC", "abc", CMP_LESS},
      {0, true, "ABC", "abc", CMP_EQUAL},
      {0, true, "\u00E9t\u00E9", "\u00C9T\u00C9", CMP_EQUAL},
      {0, false, "AB", "ABC", CMP_LESS},
      {0, false, "", "A", CMP_LESS},
      {kEnglishUS, false, "r\u00E9sum\u00E9", "resume", CMP_EQUAL},  // accents are ignored
      {kEnglishUS, false, "resume", "Resume", CMP_LESS},
      {kEnglishUS, true, "RESUME", "r\u00E9sum\u00E9", CMP_EQUAL},
      {kEnglishUS, false, "apple", "Banana", CMP_LESS},  // collation, not bytes
      {kEnglishUS, true, "b", "Ab", CMP_GREATER},
  };
  for (const Case& c : cases) {
    // GTEST_SKIP ends the whole test, so later locale-0 cases are also skipped when locale data is
    // missing.
    if (c.Locale != 0 && !IsValidLocale(c.Locale)) GTEST_SKIP() << "locale data missing";
    TTARNEXKeyDescription d = OneField(TYPE_ZSTRING, 21, false, c.CaseInsensitive, c.Locale);
    OneFieldRecord a, b;
    a.SetText(c.A);
    b.SetText(c.B);
    EXPECT_EQ(CompareKeys(d, KeyOf(d, a).data(), KeyOf(d, b).data(), d.KeySize), c.Expected)
        << c.Locale << " " << c.A << " / " << c.B;
    // The key order must agree with the locale comparison of the raw texts.
    EXPECT_EQ(SignOf(LocaleCompareText(c.Locale, c.A, c.B, c.CaseInsensitive)), c.Expected) << c.A << " / " << c.B;
  }
}

TEST(KeyEncoding, PartialTextSearchKeys) {
  struct Case {
    int32_t Locale;
    bool CaseInsensitive;
    const char* Search;
    int Characters;
    const char* Stored;
    bool Matches;
  } cases[] = {
      {0, false, "Jo", 2, "Johnson", true},
      {0, false, "Jo", 2, "Jackson", false},
      {0, false, "Jo", 2, "jones", false},
      {0, true, "jo", 2, "Johnson", true},
      {0, false, "\u00C5ngstr", 2, "\u00C5nders", true},  // characters, not bytes
      {kEnglishUS, false, "jo", 2, "Johnson", true},     // a locale prefix matches at primary strength
      {kEnglishUS, true, "jo", 2, "Johnson", true},
      {kEnglishUS, false, "Jo", 2, "J\u00F6rg", true},   // accents never count
      {kEnglishUS, false, "Jo", 2, "Jackson", false},
      {kEnglishUS, true, "JOHN", 4, "johnson", true},
      {kEnglishUS, false, "R\u00E9s", 3, "Resume", true},  // the stored text is longer in bytes
      {kEnglishUS, false, "Res", 3, "R\u00E9sum\u00E9", true},
      {kEnglishUS, false, "SSE", 3, "\u00DFe", true},   // collation elements count: sharp s is "ss"
      {kEnglishUS, true, "\u00DF", 1, "Ssx", true},
      {kEnglishUS, false, "SSE", 3, "\u00DF", false},
  };
  for (const Case& c : cases) {
    if (c.Locale != 0 && !IsValidLocale(c.Locale)) GTEST_SKIP() << "locale data missing";
    TTARNEXKeyDescription d = OneField(TYPE_ZSTRING, 21, false, c.CaseInsensitive, c.Locale);
    OneFieldRecord search, stored;
    search.SetText(c.Search);
    stored.SetText(c.Stored);
    std::vector<uint8_t> searchKey(d.KeySize);
    // Field index 0 and a count of characters, not bytes, go in. The returned length is the number
    // of leading key bytes a stored key must share to begin like the search text.
    int length = BuildPartialSearchKey(d, search.Bytes.data(), 0, c.Characters, searchKey.data());
    std::vector<uint8_t> storedKey = KeyOf(d, stored);
    EXPECT_EQ(CompareKeys(d, searchKey.data(), storedKey.data(), length) == CMP_EQUAL, c.Matches)
        << c.Search << " / " << c.Stored;
    // The low-filled search key never sorts after a matching key.
    if (c.Matches) {
      // Past the returned length the search key is low-filled, so a full-length compare never puts
      // it after a key it matches.
      EXPECT_LE(CompareKeys(d, searchKey.data(), storedKey.data(), d.KeySize), 0);
    }
  }
}

// Key bytes are stepped as one big-endian number within the first dataSize bytes, carrying from
// the right.
TEST(KeyEncoding, IncAndDecKeyBufferCarryInFieldOrder) {
  TTARNEXKeyDescription d = OneField(TYPE_INT32, 4);
  std::vector<uint8_t> src = {1, 0x80, 0x00, 0x00, 0xFF}, k = src;
  // 0x00FF plus one carries: byte 4 wraps to 0x00 and byte 3 becomes 0x01.
  EXPECT_TRUE(IncKeyBuffer(d, k.data(), src.data(), 5));
  EXPECT_EQ(k, (std::vector<uint8_t>{1, 0x80, 0x00, 0x01, 0x00}));
  std::vector<uint8_t> stepped = k;
  EXPECT_TRUE(DecKeyBuffer(d, k.data(), stepped.data(), 5));
  EXPECT_EQ(k, src);
  // Past the highest key: no next key exists.
  std::vector<uint8_t> top(5, 0xFF);
  k = top;
  // All 0xFF has no successor. The call returns false and leaves the buffer unchanged.
  EXPECT_FALSE(IncKeyBuffer(d, k.data(), top.data(), 5));
  EXPECT_EQ(k, top);
  std::vector<uint8_t> bottom(5, 0x00);
  k = bottom;
  EXPECT_FALSE(DecKeyBuffer(d, k.data(), bottom.data(), 5));
  // A descending field steps its bytes downwards.
  TTARNEXKeyDescription dd = OneField(TYPE_INT32, 4, true);
  src = {1, 0x80, 0x00, 0x01, 0x00};
  k = src;
  // Under a descending field the next key in key order has the smaller bytes, so the increment
  // subtracts one and borrows, giving 0x00 0xFF.
  EXPECT_TRUE(IncKeyBuffer(dd, k.data(), src.data(), 5));
  EXPECT_EQ(k, (std::vector<uint8_t>{1, 0x80, 0x00, 0x00, 0xFF}));
  EXPECT_EQ(CompareKeys(dd, src.data(), k.data(), 5), CMP_LESS);
  // Only the first dataSize bytes count.
  k = src;
  // With dataSize 3 only byte 2 is stepped (0x00 to 0x01); bytes 3 and 4 are left as they were.
  EXPECT_TRUE(IncKeyBuffer(d, k.data(), src.data(), 3));
  EXPECT_EQ(k, (std::vector<uint8_t>{1, 0x80, 0x01, 0x01, 0x00}));
}

// A full-text index key, as built by the lambda below: byte 0 the flag, byte 2 the field number,
// the word from byte 3, and the record ID encoded at byte 64.
TEST(KeyEncoding, TextIndexKeysCompareWordsByCollation) {
  if (!IsValidLocale(kEnglishUS)) GTEST_SKIP() << "locale data missing";
  TTARNEXKeyDescription d;
  d.TextIndex = true;
  d.LocaleID = kEnglishUS;
  d.Finalize();
  ASSERT_EQ(d.KeySize, TEXT_KEY_SIZE);
  auto key = [](uint8_t fieldNum, const std::string& word, int32_t id) {
    std::vector<uint8_t> k(TEXT_KEY_SIZE, 0);
    k[0] = 1;
    k[2] = fieldNum;
    std::memcpy(k.data() + 3, word.data(), word.size());
    EncodeInt32Key(id, k.data() + 64);
    return k;
  };
  auto a = key(1, "\u00C9COLE", 5), b = key(1, "ECOLE", 6), c = key(1, "FARM", 1), e = key(2, "ABC", 1);
  // Over the first 64 bytes the accented and plain words collate equal; the full key then
  // separates them by record IDs 5 and 6.
  EXPECT_EQ(CompareKeys(d, a.data(), b.data(), 64), CMP_EQUAL);
  EXPECT_EQ(CompareKeys(d, a.data(), b.data(), TEXT_KEY_SIZE), CMP_LESS);
  EXPECT_EQ(CompareKeys(d, b.data(), c.data(), TEXT_KEY_SIZE), CMP_LESS);
  // Field 2's "ABC" still sorts after field 1's "FARM", so the field number is compared before the
  // word.
  EXPECT_EQ(CompareKeys(d, c.data(), e.data(), TEXT_KEY_SIZE), CMP_LESS);
}

// ---------------------------------------------------------------------------
// Text keys hold the text (upper-cased for case-insensitive indexes) and
// order exactly as the locale's collation orders the texts.

constexpr int32_t kGerman = 1031;
constexpr int32_t kTurkish = 1055;  // upper-casing "i" gives two-byte "\u0130"

TEST(TextKeys, HoldTheTextAndCompareAsTheCollationDoes) {
  // Two calls with the same arguments are expected to return the same list of texts, so failures
  // repeat from run to run.
  const std::vector<std::string> texts = testing::FieldLengthTexts(20240907, 90);
  for (int32_t locale : {LOCALE_ANSI_STD, kGerman, kTurkish}) {
    if (!IsValidLocale(locale)) GTEST_SKIP() << "locale data missing";
    for (bool ci : {false, true}) {
      for (bool unique : {true, false}) {
        SCOPED_TRACE("locale " + std::to_string(locale) + (ci ? " case-insensitive" : " case-sensitive") +
                     (unique ? " unique" : " non-unique"));
        // DataSize 11 leaves at most 10 bytes of text in the key, which the size check below
        // enforces.
        TTARNEXKeyDescription d = OneField(TYPE_ZSTRING, 11, false, ci, locale);
        d.Unique = unique;
        d.Finalize();
        std::vector<std::vector<uint8_t>> keys;
        for (size_t i = 0; i < texts.size(); ++i) {
          OneFieldRecord r;
          r.SetText(texts[i]);
          // Record IDs follow the text index (i + 1), so non-unique collation ties must order as i
          // against j.
          PutInt32(r.Bytes.data() + 5, static_cast<int32_t>(i + 1));
          keys.push_back(KeyOf(d, r));
          // The layout: flag, the text (upper-cased without regard to case),
          // zero padding, never a character cut in two.
          std::string_view stored(reinterpret_cast<const char*>(keys.back().data() + 1),
                                  std::strlen(reinterpret_cast<const char*>(keys.back().data() + 1)));
          ASSERT_EQ(keys.back()[0], 1);
          ASSERT_LE(stored.size(), 10u);
          ASSERT_TRUE(testing::WellFormedUtf8(stored)) << texts[i];
          if (!ci) {
            ASSERT_EQ(stored, texts[i]);
          } else if (LocaleUpperCase(locale, texts[i]).size() <= 10) {
            ASSERT_EQ(stored, LocaleUpperCase(locale, texts[i]));
          }
        }
        // Without regard to case the keys hold the upper-cased texts, so the
        // collation orders those (under most locales the dotless i meets I).
        std::vector<std::string> compared;
        for (const std::string& t : texts) compared.push_back(ci ? LocaleUpperCase(locale, t) : t);
        for (size_t i = 0; i < texts.size(); ++i) {
          for (size_t j = 0; j < texts.size(); ++j) {
            int collation = LocaleCompareText(locale, compared[i], compared[j], ci);
            int expected = collation;
            // Unique keys keep collation ties equal. Non-unique keys break them by the record-ID
            // tail.
            if (expected == CMP_EQUAL && !unique) expected = i < j ? CMP_LESS : (i > j ? CMP_GREATER : CMP_EQUAL);
            ASSERT_EQ(CompareKeys(d, keys[i].data(), keys[j].data(), d.KeySize), expected)
                << texts[i] << " / " << texts[j];
            // Stored order: collation-equal texts of a case-sensitive unique
            // index stay apart, in byte order.
            int stored = expected;
            // Locale 0 already orders by bytes, and case-insensitive keys hold upper-cased text,
            // so only the case-sensitive unique keys of other locales reach the byte-order
            // fallback.
            if (stored == CMP_EQUAL && unique && !ci && locale != LOCALE_ANSI_STD)
              stored = SignOf(texts[i].compare(texts[j]));
            ASSERT_EQ(CompareStoredKeys(d, keys[i].data(), keys[j].data()), stored) << texts[i] << " / " << texts[j];
          }
        }
      }
    }
  }
}

// Locale 0 upper-cases through the simple case table, where U+023F grows
// from two bytes to three: a text that fills its field keeps the case of what
// no longer fits, and texts that differ in that part never get equal keys.
TEST(TextKeys, LocaleZeroUpperCaseThatGrowsKeepsTextsApart) {
  // Case-insensitive locale-0 keys with 10 bytes of room, where each U+023F needs one more byte
  // once upper-cased.
  TTARNEXKeyDescription d = OneField(TYPE_ZSTRING, 11, false, true, LOCALE_ANSI_STD);
  struct Case {
    const char* A;
    const char* B;
    int Expected;
  } cases[] = {
      {"\u023F\u023F\u023F\u023Fab", "\u023F\u023F\u023F\u023Fac", CMP_LESS},
      {"\u023F\u023F\u023F\u023Fab", "\u023F\u023F\u023F\u023FAB", CMP_EQUAL},
      {"\u023F\u023F\u023Fab", "\u2C7E\u023F\u023FAb", CMP_EQUAL},
      {"\u023F\u023F\u023F\u023F\u023F", "\u023F\u023F\u023F\u023Fa", CMP_GREATER},
      {"x\u023F\u023F\u023F\u023Fa", "x\u023F\u023F\u023F\u0240", CMP_LESS},
  };
  for (const Case& c : cases) {
    OneFieldRecord a, b;
    a.SetText(c.A);
    b.SetText(c.B);
    std::vector<uint8_t> ka = KeyOf(d, a), kb = KeyOf(d, b);
    EXPECT_EQ(CompareKeys(d, ka.data(), kb.data(), d.KeySize), c.Expected) << c.A << " / " << c.B;
    // Swapping the keys must flip the result, so the ordering stays antisymmetric even where
    // upper-casing was partial.
    EXPECT_EQ(CompareKeys(d, kb.data(), ka.data(), d.KeySize), -c.Expected) << c.A << " / " << c.B;
    EXPECT_EQ(SignOf(LocaleCompareText(0, c.A, c.B, true)), c.Expected);
    // A search for the first three characters of A finds every text that
    // begins like A without regard to case.
    std::vector<uint8_t> search(d.KeySize);
    // Builds the prefix key from A's record for its first three characters.
    int length = BuildPartialSearchKey(d, a.Bytes.data(), 0, 3, search.data());
    // The byte length of A's first three characters, the length LocaleComparePrefix expects.
    size_t threeCharacters = testing::FirstCharactersOf(c.A, 3).size();
    EXPECT_EQ(CompareKeys(d, ka.data(), search.data(), length), CMP_EQUAL) << c.A;
    // B's key matches the search exactly when B begins like A without regard to case.
    EXPECT_EQ(CompareKeys(d, kb.data(), search.data(), length) == CMP_EQUAL,
              LocaleComparePrefix(0, c.B, c.A, threeCharacters, true) == CMP_EQUAL)
        << c.B;
  }
}

// Bounds fill the rest of a text segment low (zero: the text ends) or high
// (0xFF: after every text with that beginning), in either direction.
TEST(TextKeys, FilledBoundsEncloseTheTextsWithTheirBeginning) {
  if (!IsValidLocale(kGerman)) GTEST_SKIP() << "locale data missing";
  for (bool descending : {false, true}) {
    TTARNEXKeyDescription d = OneField(TYPE_ZSTRING, 11, descending, false, kGerman);
    auto key = [&](const char* text) {
      OneFieldRecord r;
      r.SetText(text);
      return KeyOf(d, r);
    };
    std::vector<uint8_t> low(d.KeySize), high;
    OneFieldRecord prefix;
    prefix.SetText("St");
    // BuildPartialSearchKey low-fills the rest of the segment, so this buffer is the lower bound
    // of the range.
    int length = BuildPartialSearchKey(d, prefix.Bytes.data(), 0, 2, low.data());
    high = low;
    // The same prefix with the remainder set high gives the upper bound.
    SetHighBytes(d, high.data(), length);
    // In key order: low <= every text with the beginning <= high.
    auto compare = [&](const std::vector<uint8_t>& k, const std::vector<uint8_t>& bound) {
      return CompareKeys(d, k.data(), bound.data(), d.KeySize);
    };
    // Beginnings match at primary strength: "st" and "\u0160T" begin like "St".
    for (const char* inside : {"St", "Stra\u00DFe", "St\u00F6rung", "Stzzz", "st", "\u0160Ta", "ST"}) {
      std::vector<uint8_t> k = key(inside);
      EXPECT_GE(compare(k, low), 0) << inside;
      EXPECT_LE(compare(k, high), 0) << inside;
    }
    // Texts before the beginning in collation order, and after it.
    for (const char* before : {"Sa", "S", "\u00DF", "sS"}) {
      std::vector<uint8_t> k = key(before);
      // Under a descending field, texts that collate before the prefix land after the high bound
      // in key order, not before the low one.
      int side = descending ? compare(k, high) : -compare(k, low);
      EXPECT_GT(side, 0) << before;
    }
    for (const char* after : {"Su", "\u0160u", "T", "SU"}) {
      std::vector<uint8_t> k = key(after);
      int side = descending ? -compare(k, low) : compare(k, high);
      EXPECT_GT(side, 0) << after;
    }
    std::vector<uint8_t> top(d.KeySize);
    // A key filled high in every byte, flag included, must still sort after the high bound of the
    // prefix.
    FillAllHighBytes(d, top.data());
    EXPECT_GT(compare(top, high), 0);
  }
}

}  // namespace
}  // namespace tarnex
