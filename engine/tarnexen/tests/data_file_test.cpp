/*
 * Tests TTARNEXDataFile from its on-disk bytes through to its record cache. They cover the byte
 * layout of the header, field definitions and records, the limits on record length and blob count,
 * the free-record chain, ID wrap-around, the rules for writing fields, the record hash, checks
 * made on open and by CheckHeader, and decoding of the old header layout. The DataFileTest fixture
 * builds a table with Create, reopens it with Open, and changes records through Insert, Delete and
 * ValueOf. These helpers call the low-level record methods in the order the engine needs: take a
 * buffer, edit its bytes, assign ID and hash, update the counts, then put the buffer back.
 * CacheTest seeds 1000 records holding the values 1 to 1000, and uses TTARNEXFaultFileLayer to
 * count or fail OS file operations made from the layer's construction on.
 */
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/data_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "test_support.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::ReadWholeFile;
using testing::TempDir;
using testing::TestClient;
using testing::TestOwner;
using testing::WriteWholeFile;

// Shared fixture; every test works in its own temporary directory, with one engine manager, owner
// and client passed to each file it opens.
class DataFileTest : public ::testing::Test {
 protected:
  // Creates a table with the given fields and closes it.
  void Create(const std::vector<TTARNEXFieldDefinition>& fields, const std::string& name = "t.dat") {
    // The flush writes the header and field definitions; the byte-for-byte test shows this single
    // header write leaves the update stamp at 1.
    TTARNEXDataFile file(&Owner, &Engine, false);
    file.CreateFile(Dir.Path(name));
    file.AddFields(fields);
    FlushTableFiles(file, nullptr, nullptr, {});
    file.CloseFile();
  }

  // Opens with Owner.Exclusive, so tests that clear that flag before calling Open get a shared
  // opening, with read locks and change detection.
  std::unique_ptr<TTARNEXDataFile> Open(const std::string& name = "t.dat") {
    auto file = std::make_unique<TTARNEXDataFile>(&Owner, &Engine, false);
    file->OpenFile(Dir.Path(name), Owner.Exclusive, false);
    return file;
  }

  // Inserts a record holding value in the first (int32) field; returns its number.
  int32_t Insert(TTARNEXDataFile& file, int32_t value) {
    // GetNextFreeRecord hands back the head of the free chain if there is one, or else a slot at
    // NextEndingRecord. Everything past the 25-byte record header is zeroed so a reused slot keeps
    // none of its old field bytes. The hash must be computed last because it covers the bytes from
    // offset 25 on, which the field write and status change have just set.
    TTARNEXRecord* r = file.GetNextFreeRecord(&Client);
    uint8_t* d = r->GetData();
    std::memset(d + RECORD_HEADER_SIZE, 0, file.GetRecordLength() - RECORD_HEADER_SIZE);
    file.InternalPutField(d, *file.GetFieldDefinitionByPos(1), &value, sizeof value);
    d[RECORD_STATUS_OFFSET] = RECORD_VALID;
    int32_t id = file.GetNextRecordID();
    r->SetID(id);
    r->SetHash(file.CalcRecordHash(d));
    file.RecordIDAssigned(id);
    file.IncRecordCount();
    int32_t number = r->GetNumber();
    file.PutBuffer(r);
    return number;
  }

  // Pushes the record onto the head of the free chain, which makes reuse last-in-first-out, as
  // FreeChainIsLastInFirstOut checks.
  void Delete(TTARNEXDataFile& file, int32_t number) {
    TTARNEXRecord* r = file.GetRecord(&Client, number);
    file.SetNextFreeRecord(r);
    file.DecRecordCount();
    file.PutBuffer(r);
  }

  // Field positions are 1-based, so position 1 is the int32 field that Insert wrote.
  int32_t ValueOf(TTARNEXDataFile& file, int32_t number) {
    TTARNEXRecord* r = file.GetRecord(&Client, number);
    int32_t v = 0;
    file.InternalGetField(r->GetData(), *file.GetFieldDefinitionByPos(1), &v);
    file.PutBuffer(r);
    return v;
  }

  // Temporary directory that holds the table files for one test.
  TempDir Dir;
  // Engine settings such as the signature, buffer count and record or size limits are changed on
  // this object directly by some tests.
  TTARNEXEngineManager Engine;
  // Exclusive decides how Open opens the file.
  TestOwner Owner;
  // ReadAhead tells the cache how far a cursor expects to move; LockCalls counts read-lock
  // requests.
  TestClient Client;
};

// The expected layout: a 512-byte table header, then one 768-byte definition per field, then
// fixed-length records. One field gives 512 + 768 = 1280 header bytes.
TEST_F(DataFileTest, OneIntegerTableByteForByte) {
  Create({Field("Value", TYPE_INT32)});
  std::vector<uint8_t> bytes = ReadWholeFile(Dir.Path("t.dat"));
  ASSERT_EQ(bytes.size(), 1280u);
  // Byte 8 holds the format version; bytes 9 to 24 hold the MD5 of the engine signature.
  EXPECT_EQ(bytes[8], 6);
  TMD5Digest signature = MD5String(DEFAULT_ENGINE_SIGNATURE);
  EXPECT_EQ(std::memcmp(bytes.data() + 9, signature.v.data(), 16), 0);
  EXPECT_EQ(GetInt32(bytes.data() + 25), 0);   // NextFreeRecord
  EXPECT_EQ(GetInt32(bytes.data() + 29), 1);   // NextEndingRecord
  // 25 header bytes + 1 flag byte + 4 data bytes = 30, padded to 32.
  EXPECT_EQ(GetUInt16(bytes.data() + 45), 32);  // RecordLength
  EXPECT_EQ(GetUInt16(bytes.data() + 47), 1);   // FieldCount
  EXPECT_EQ(GetInt32(bytes.data() + 0), 1);    // UpdateStamp after one header write
  // The field definition at 512.
  const uint8_t* def = bytes.data() + 512;
  // A definition starts with its field number, then a length-prefixed name.
  EXPECT_EQ(GetUInt16(def + 0), 1);
  EXPECT_EQ(def[2], 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(def + 3), 5), "Value");
  EXPECT_EQ(def[164], TYPE_INT32);
  EXPECT_EQ(GetUInt16(def + 169), 4);   // DataSize
  // Offset 25 places the field's flag byte right after the record header, so its data starts at
  // 26.
  EXPECT_EQ(GetUInt16(def + 172), 25);  // Offset
  // Only bytes 0 to 479 of each definition carry stored facts; the rest is written as zeros.
  for (int i = 480; i < 768; ++i) EXPECT_EQ(def[i], 0) << i;  // in-memory parts are stored as zero

  auto file = Open();
  Insert(*file, 0x01020304);
  Insert(*file, -1);
  FlushTableFiles(*file, nullptr, nullptr, {});
  file->CloseFile();
  bytes = ReadWholeFile(Dir.Path("t.dat"));
  // Records are appended after the header, 32 bytes each, numbered from 1.
  ASSERT_EQ(bytes.size(), 1280u + 2 * 32);
  const uint8_t* r1 = bytes.data() + 1280;
  EXPECT_EQ(r1[0], RECORD_VALID);
  // Offset 1 is the free-chain link; only deleted records carry a next number there.
  EXPECT_EQ(GetInt32(r1 + 1), 0);  // a live record stores 0 in the chain slot
  EXPECT_EQ(GetInt32(r1 + 5), 1);  // record ID
  EXPECT_EQ(r1[25], 1);            // flag byte
  EXPECT_EQ(GetInt32(r1 + 26), 0x01020304);
  for (int i = 30; i < 32; ++i) EXPECT_EQ(r1[i], 0);  // padding
  // The hash covers flag, data and padding (bytes 25 to 31) and is stored in bytes 9 to 24 of the
  // record header.
  TMD5Digest hash = MD5Buffer(r1 + 25, 7);
  EXPECT_EQ(std::memcmp(r1 + 9, hash.v.data(), 16), 0);
  const uint8_t* r2 = r1 + 32;
  EXPECT_EQ(GetInt32(r2 + 5), 2);
  // NextEndingRecord is one past the last record slot: two records give 3.
  EXPECT_EQ(GetInt32(bytes.data() + 29), 3);  // NextEndingRecord
  EXPECT_EQ(GetInt32(bytes.data() + 33), 2);  // LastRecordID
  EXPECT_EQ(GetInt32(bytes.data() + 41), 2);  // RecordCount
}

// Each string field of length n costs n + 2 bytes, so StringBytes plus the 25 header bytes is the
// record length. For example, 65503 + 25 = 65528 is accepted as it stands, while 65529 or more is
// rejected.
TEST_F(DataFileTest, RecordLengthLimits) {
  struct Case {
    int StringBytes;  // total of the string fields' (DataSize + 1)
    int Expected;     // record length or -error
  } cases[] = {{65528 - 25, 65528}, {65529 - 25, -TARNEX_RECTOOBIG}, {65534 - 25, -TARNEX_RECTOOBIG}};
  for (const Case& c : cases) {
    std::vector<TTARNEXFieldDefinition> fields;
    int remaining = c.StringBytes;
    for (int i = 0; remaining > 0; ++i) {
      // Fields are cut into chunks of MAX_FIELD_SIZE + 2 so each stays within the per-field limit;
      // the last field takes what is left.
      int take = std::min(remaining, MAX_FIELD_SIZE + 2);  // string of length n takes n + 2
      fields.push_back(Field("F" + std::to_string(i), TYPE_ZSTRING, static_cast<uint16_t>(take - 2)));
      remaining -= take;
    }
    TTARNEXDataFile file(&Owner, &Engine, false);
    file.CreateFile(Dir.Path("limits.dat"));
    uint16_t code = ErrorCodeOf([&] { file.AddFields(fields); });
    if (c.Expected > 0) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(file.GetRecordLength(), c.Expected);
    } else {
      EXPECT_EQ(code, -c.Expected) << c.StringBytes;
    }
    file.CloseFile();
  }
  TTARNEXDataFile file(&Owner, &Engine, false);
  file.CreateFile(Dir.Path("blobs.dat"));
  std::vector<TTARNEXFieldDefinition> blobs;
  // 257 memo fields is one over the blob limit; dropping one makes the same call succeed with 256.
  for (int i = 0; i < 257; ++i) blobs.push_back(Field("B" + std::to_string(i), TYPE_BLOB, 0, SUBTYPE_MEMO));
  EXPECT_EQ(ErrorCodeOf([&] { file.AddFields(blobs); }), TARNEX_BLOBLIMIT);
  blobs.pop_back();
  EXPECT_EQ(ErrorCodeOf([&] { file.AddFields(blobs); }), 0);
  EXPECT_EQ(file.GetBlobFieldCount(), 256);
  file.CloseFile();
}

// Deleting 3 then 7 puts 7 at the head of the chain, so inserts reuse 7, then 3, and only then
// append at NextEndingRecord 11.
TEST_F(DataFileTest, FreeChainIsLastInFirstOut) {
  Create({Field("Value", TYPE_INT32)});
  auto file = Open();
  for (int i = 1; i <= 10; ++i) ASSERT_EQ(Insert(*file, i * 10), i);
  Delete(*file, 3);
  Delete(*file, 7);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 7);
  EXPECT_EQ(file->GetRecordCount(), 8);
  EXPECT_EQ(Insert(*file, 700), 7);
  EXPECT_EQ(Insert(*file, 300), 3);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 0);
  EXPECT_EQ(file->Header().NextEndingRecord, 11);
  EXPECT_EQ(Insert(*file, 1100), 11);
  // The chain survives a flush and reopen.
  Delete(*file, 5);
  Delete(*file, 2);
  FlushTableFiles(*file, nullptr, nullptr, {});
  file->CloseFile();
  file = Open();
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 2);
  EXPECT_EQ(Insert(*file, 1), 2);
  EXPECT_EQ(Insert(*file, 1), 5);
  EXPECT_EQ(ValueOf(*file, 7), 700);
  file->CloseFile();
}

// Record IDs stay positive. From 2147483646 the next ID is 2147483647, and the one after it wraps
// to 1.
TEST_F(DataFileTest, RecordIDsFollowTheWrap) {
  Create({Field("Value", TYPE_INT32)});
  auto file = Open();
  file->SetLastRecordID(2147483646);
  std::vector<int32_t> ids;
  for (int i = 0; i < 4; ++i) {
    int32_t n = Insert(*file, i);
    TTARNEXRecord* r = file->GetRecord(&Client, n);
    ids.push_back(r->GetID());
    file->PutBuffer(r);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{2147483647, 1, 2, 3}));
  EXPECT_EQ(file->GetLastRecordID(), 3);
  // Auto-increment values behave the same, and a larger supplied value wins.
  file->SetLastAutoIncID(2147483647);
  EXPECT_EQ(file->GetNextAutoIncID(), 1);
  file->AutoIncAssigned(1);
  file->AutoIncAssigned(50);
  file->AutoIncAssigned(20);
  EXPECT_EQ(file->GetLastAutoIncID(), 50);
  // A fresh table has handed out no blob signature, so the first is 1.
  EXPECT_EQ(file->GetNextBlobSignature(), 1);
  file->CloseFile();
}

// Checks how InternalPutField trims, truncates and case-converts text and how it stores booleans,
// blobs and nulls.
TEST_F(DataFileTest, FieldWriteRules) {
  Create({Field("S", TYPE_ZSTRING, 5), Field("Fixed", TYPE_ZSTRING, 5, SUBTYPE_FIXED), Field("B", TYPE_BOOL),
          Field("U", TYPE_ZSTRING, 4), Field("M", TYPE_BLOB, 0, SUBTYPE_MEMO)});
  auto file = Open();
  std::vector<uint8_t> rec(file->GetRecordLength());
  // Name lookup ignores case: "s" and "FIXED" find S and Fixed.
  auto s = *file->GetFieldDefinitionByName("s");
  auto fixed = *file->GetFieldDefinitionByName("FIXED");
  // A copy of field U with its case rule changed in memory only; the file's own definition is
  // untouched.
  auto u = *file->GetFieldDefinitionByPos(4);
  u.CharCase = UPPER_CASE;
  // Returns InternalGetField's blank flag together with the text it read.
  auto text = [&](const TTARNEXFieldDefinition& f) {
    char buf[64] = {};
    bool blank = file->InternalGetField(rec.data(), f, buf);
    return std::make_pair(blank, std::string(buf));
  };
  struct Case {
    const TTARNEXFieldDefinition* Def;
    std::string In;
    bool Blank;
    std::string Out;
  } cases[] = {
      {&s, "", true, ""},          {&s, "abc  ", false, "abc"},    {&s, "   ", true, ""},
      {&fixed, "abc  ", false, "abc  "}, {&s, "abcdefgh", false, "abcde"}, {&u, "ab\xC3\xA9z", false, "AB\xC3\x89"},
      {&s, "abcd\xC3\xA9", false, "abcd"},  // never half a character
  };
  for (const Case& c : cases) {
    file->InternalPutField(rec.data(), *c.Def, c.In.data(), c.In.size());
    EXPECT_EQ(text(*c.Def), std::make_pair(c.Blank, c.Out)) << c.In;
  }
  // Booleans are stored as 0 or 1; null clears flag and data.
  uint16_t five = 5;
  auto b = *file->GetFieldDefinitionByName("B");
  // Any nonzero boolean is stored as 1 in the two data bytes after the flag byte.
  file->InternalPutField(rec.data(), b, &five, 2);
  EXPECT_EQ(GetUInt16(rec.data() + b.Offset + 1), 1);
  file->InternalPutField(rec.data(), b, nullptr, 0);
  EXPECT_EQ(rec[b.Offset], 0);
  EXPECT_EQ(GetUInt16(rec.data() + b.Offset + 1), 0);
  // A blob keeps its data when set null; only the block number is written.
  auto m = *file->GetFieldDefinitionByName("M");
  rec[m.Offset] = 1;
  PutInt32(rec.data() + m.Offset + 5, 77);  // signature
  int32_t block = 9;
  file->InternalPutField(rec.data(), m, &block, 4);
  EXPECT_EQ(GetInt32(rec.data() + m.Offset + 1), 9);
  EXPECT_EQ(GetInt32(rec.data() + m.Offset + 5), 77);
  // Setting the blob null clears only its flag, so block 9 stays and the blob data is not lost.
  file->InternalPutField(rec.data(), m, nullptr, 0);
  EXPECT_EQ(rec[m.Offset], 0);
  EXPECT_EQ(GetInt32(rec.data() + m.Offset + 1), 9);
  // Hidden fields cannot be written, but read as never blank.
  EXPECT_EQ(ErrorCodeOf([&] { file->InternalPutField(rec.data(), *file->GetFieldDefinitionByNumber(65535), &block, 4); }),
            TARNEX_OUTOFRANGE);
  // The hidden RecordID field reads the ID in bytes 5 to 8 of the record header and never reports
  // blank.
  PutInt32(rec.data() + 5, 42);
  int32_t id = 0;
  EXPECT_FALSE(file->InternalGetField(rec.data(), *file->GetFieldDefinitionByName("RecordID"), &id));
  EXPECT_EQ(id, 42);
  file->CloseFile();
}

// Blob bytes do not change the hash, while any other field does; here field 3 is an ordinary
// int32.
TEST_F(DataFileTest, RecordHashLeavesOutBlobsAndHiddenFields) {
  Create({Field("A", TYPE_INT32), Field("M", TYPE_BLOB, 0, SUBTYPE_MEMO), Field("H", TYPE_INT32)});
  auto file = Open();
  std::vector<uint8_t> rec(file->GetRecordLength());
  int32_t v = 5;
  file->InternalPutField(rec.data(), *file->GetFieldDefinitionByPos(1), &v, 4);
  TMD5Digest before = file->CalcRecordHash(rec.data());
  // Writes a block number and sets the flag of blob field M; the hash stays the same.
  PutInt32(rec.data() + file->GetFieldDefinitionByPos(2)->Offset + 1, 1234);  // blob block and signature
  rec[file->GetFieldDefinitionByPos(2)->Offset] = 1;
  EXPECT_EQ(file->CalcRecordHash(rec.data()), before);
  v = 6;
  file->InternalPutField(rec.data(), *file->GetFieldDefinitionByPos(3), &v, 4);
  EXPECT_NE(file->CalcRecordHash(rec.data()), before);
  file->CloseFile();

  // Without blobs the hash is the digest of the record bytes from 25 on.
  Create({Field("A", TYPE_INT32)}, "p.dat");
  file = Open("p.dat");
  std::vector<uint8_t> plain(file->GetRecordLength(), 0);
  plain[25] = 1;
  plain[26] = 9;
  EXPECT_EQ(file->CalcRecordHash(plain.data()), MD5Buffer(plain.data() + 25, 7));
  file->CloseFile();
}

// Versions below 6 are reported as old, a version above 6 as a bad signature, and a changed
// signature byte as a bad signature as well.
TEST_F(DataFileTest, OpenChecksVersionAndSignature) {
  Create({Field("Value", TYPE_INT32)});
  std::vector<uint8_t> good = ReadWholeFile(Dir.Path("t.dat"));
  struct Case {
    const char* Name;
    uint8_t Version;
    bool ForeignSignature;
    uint16_t Code;
  } cases[] = {{"current", 6, false, 0},
               {"version 5", 5, false, TARNEX_OLDVERSION},
               {"version 0", 0, false, TARNEX_OLDVERSION},
               {"version 9", 9, false, TARNEX_BADSIGNATURE},
               {"foreign signature", 6, true, TARNEX_BADSIGNATURE}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    bytes[8] = c.Version;
    if (c.ForeignSignature) bytes[9] ^= 0xFF;
    WriteWholeFile(Dir.Path("v.dat"), bytes);
    TTARNEXDataFile file(&Owner, &Engine, false);
    // After every rejected open the engine must count no open files.
    EXPECT_EQ(ErrorCodeOf([&] { file.OpenFile(Dir.Path("v.dat"), true, false); }), c.Code) << c.Name;
    file.CloseFile();
    EXPECT_EQ(Engine.GetFileCount(false), 0u) << "a failed open must not leave the file open";
  }
  // Files made under the default signature stay readable after a change of signature.
  Engine.SetSignature("Our engine");
  auto file = Open();
  file->CloseFile();
}

// Each case damages one part of a valid three-record table, which has two fields, so definitions
// at 512 and 1280 and a 2048-byte header. The case then checks that open fails with a corruption
// error, or still succeeds for bytes that are not checked.
TEST_F(DataFileTest, DamagedHeadersGiveCorruptionErrors) {
  Create({Field("A", TYPE_INT32), Field("S", TYPE_ZSTRING, 10)});
  {
    auto file = Open();
    for (int i = 0; i < 3; ++i) Insert(*file, i);
    FlushTableFiles(*file, nullptr, nullptr, {});
    file->CloseFile();
  }
  const std::vector<uint8_t> good = ReadWholeFile(Dir.Path("t.dat"));
  // These helpers make damage functions that write one value at a fixed offset.
  auto set16 = [](int off, uint16_t v) { return [=](std::vector<uint8_t>& b) { PutUInt16(b.data() + off, v); }; };
  auto set32 = [](int off, int32_t v) { return [=](std::vector<uint8_t>& b) { PutInt32(b.data() + off, v); }; };
  auto set8 = [](int off, uint8_t v) { return [=](std::vector<uint8_t>& b) { b[off] = v; }; };
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    uint16_t Code;
  } cases[] = {
      {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, TARNEX_HEADERCORRUPT},
      {"short header", [](std::vector<uint8_t>& b) { b.resize(100); }, TARNEX_HEADERCORRUPT},
      {"no definitions", [](std::vector<uint8_t>& b) { b.resize(600); }, TARNEX_HEADERCORRUPT},
      {"field count 0", set16(47, 0), TARNEX_HEADERCORRUPT},
      {"field count 1025", set16(47, 1025), TARNEX_HEADERCORRUPT},
      {"field count 65535", set16(47, 65535), TARNEX_HEADERCORRUPT},
      {"field count 3", set16(47, 3), TARNEX_HEADERCORRUPT},
      {"record length 0", set16(45, 0), TARNEX_HEADERCORRUPT},
      {"record length odd", set16(45, 49), TARNEX_HEADERCORRUPT},
      {"record length wrong", set16(45, 56), TARNEX_HEADERCORRUPT},
      {"next ending 0", set32(29, 0), TARNEX_HEADERCORRUPT},
      {"next ending negative", set32(29, -5), TARNEX_HEADERCORRUPT},
      {"next free beyond", set32(25, 4), TARNEX_HEADERCORRUPT},
      {"next free negative", set32(25, -1), TARNEX_HEADERCORRUPT},
      {"record count negative", set32(41, -1), TARNEX_HEADERCORRUPT},
      {"blob count beyond fields", set16(49, 3), TARNEX_HEADERCORRUPT},
      {"field number", set16(512 + 768, 7), TARNEX_HEADERCORRUPT},
      {"field type 0", set8(512 + 164, 0), TARNEX_HEADERCORRUPT},
      {"field type 13", set8(512 + 164, 13), TARNEX_HEADERCORRUPT},
      {"data size", set16(512 + 169, 400), TARNEX_HEADERCORRUPT},
      {"offset", set16(512 + 768 + 172, 60000), TARNEX_HEADERCORRUPT},
      {"string length", set16(512 + 768 + 166, 4000), TARNEX_HEADERCORRUPT},
      {"description length byte", set8(71, 255), 0},
      {"stored dirty byte", set8(197, 1), 0},
      {"encrypted without password", set8(172, 1), TARNEX_NOTSUFFTABLERIGHTS},
      {"unknown locale", set32(189, 999999), TARNEX_CANNOTLOADLDDRV},
  };
  // Each case works on a fresh copy of the good bytes, so only one fault is present at a time.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.Damage(bytes);
    WriteWholeFile(Dir.Path("d.dat"), bytes);
    TTARNEXDataFile file(&Owner, &Engine, false);
    EXPECT_EQ(ErrorCodeOf([&] { file.OpenFile(Dir.Path("d.dat"), true, false); }), c.Code) << c.Name;
    file.CloseFile();
  }
}

// CheckHeader checks field definitions, default and limit literals, unique and well-formed names,
// and that the file holds whole records.
TEST_F(DataFileTest, CheckHeaderFindsInconsistencies) {
  Create({Field("A", TYPE_INT32), Field("S", TYPE_ZSTRING, 10), Field("D", TYPE_DATE)});
  auto file = Open();
  Insert(*file, 1);
  FlushTableFiles(*file, nullptr, nullptr, {});
  EXPECT_EQ(ErrorCodeOf([&] { file->CheckHeader(); }), 0);
  // Swaps in a changed copy of field 3, runs CheckHeader, then restores the original, so each case
  // starts from a valid header.
  auto bad = [&](auto change) {
    TTARNEXFieldDefinition saved = *file->GetFieldDefinitionByPos(3);
    TTARNEXFieldDefinition f = saved;
    change(f);
    file->UpdateFieldDefinitionByPos(3, f);
    uint16_t code = ErrorCodeOf([&] { file->CheckHeader(); });
    file->UpdateFieldDefinitionByPos(3, saved);
    return code;
  };
  // Keyword defaults are accepted; an impossible calendar date is not, while a leap-day minimum
  // is.
  EXPECT_EQ(bad([](TTARNEXFieldDefinition& f) { f.Default = "CURRENT_DATE"; }), 0);
  EXPECT_EQ(bad([](TTARNEXFieldDefinition& f) { f.Default = "2024-02-30"; }), TARNEX_HEADERCORRUPT);
  EXPECT_EQ(bad([](TTARNEXFieldDefinition& f) { f.Minimum = "2024-02-29"; }), 0);
  // Names clash regardless of case: "a" matches field A.
  EXPECT_EQ(bad([](TTARNEXFieldDefinition& f) { f.FieldName = "a"; }), TARNEX_HEADERCORRUPT);  // duplicate
  EXPECT_EQ(bad([](TTARNEXFieldDefinition& f) { f.FieldName = "1st"; }), TARNEX_HEADERCORRUPT);
  EXPECT_EQ(bad([](TTARNEXFieldDefinition& f) { f.FieldName = ""; }), TARNEX_HEADERCORRUPT);
  // Decimals are rejected on a date field.
  EXPECT_EQ(bad([](TTARNEXFieldDefinition& f) { f.Decimals = 2; }), TARNEX_HEADERCORRUPT);
  // The file must hold whole records only.
  file->CloseFile();
  std::vector<uint8_t> bytes = ReadWholeFile(Dir.Path("t.dat"));
  // One extra byte leaves a partial record at the end of the file.
  bytes.push_back(0);
  WriteWholeFile(Dir.Path("t.dat"), bytes);
  file = Open();
  EXPECT_EQ(ErrorCodeOf([&] { file->CheckHeader(); }), TARNEX_HEADERCORRUPT);
  file->CloseFile();

  TTARNEXFieldDefinition f = Field("X", TYPE_INT16);
  struct Lit {
    uint8_t Type;
    const char* Text;
    bool Valid;
  } literals[] = {{TYPE_INT16, "32767", true},      {TYPE_INT16, "32768", false},  {TYPE_UINT16, "-1", false},
                  {TYPE_BOOL, "true", true},         {TYPE_BOOL, "1", false},       {TYPE_TIME, "current_time", true},
                  {TYPE_TIMESTAMP, "CURRENT_DATE", true}, {TYPE_TIME, "CURRENT_DATE", false},
                  {TYPE_BCD, "12.34567", true},      {TYPE_FLOAT, "1e5", true},     {TYPE_BLOB, "x", false},
                  {TYPE_ZSTRING, "anything", true}};
  for (const Lit& l : literals) {
    f.DataType = l.Type;
    EXPECT_EQ(IsValidFieldValueText(f, l.Text), l.Valid) << int(l.Type) << " " << l.Text;
  }
}

// DecodeTableHeaderInfo reads version, blob block size, description, locale and user version from
// the older fixed layout. The index page size comes back as 4096 without being set in these bytes.
TEST_F(DataFileTest, OldHeaderLayoutIsReadForItsFacts) {
  uint8_t old[OLD_DATA_HEADER_SIZE] = {};
  old[8] = 3;
  PutInt32(old + 4, 1024);
  PutShortString(old + 35, 50, "Old table");
  PutUInt16(old + 103, 0x0409);
  PutUInt16(old + 107, 2);
  TTARNEXTableHeaderInfo info;
  ASSERT_TRUE(DecodeTableHeaderInfo(old, sizeof old, info));
  EXPECT_EQ(info.VersionNum, 3);
  EXPECT_EQ(info.Description, "Old table");
  EXPECT_EQ(info.LocaleID, 1033);
  EXPECT_EQ(info.UserMajorVersion, 2);
  EXPECT_EQ(info.BlobBlockSize, 1024);
  EXPECT_EQ(info.IndexPageSize, 4096);
  // With byte 86 set, the table counts as encrypted and its description is left empty.
  old[86] = 1;  // encrypted: the description stays unread
  ASSERT_TRUE(DecodeTableHeaderInfo(old, sizeof old, info));
  EXPECT_TRUE(info.Encrypted);
  EXPECT_EQ(info.Description, "");
  // A version not known to either layout makes decoding fail.
  old[8] = 9;
  EXPECT_FALSE(DecodeTableHeaderInfo(old, sizeof old, info));
}

// ClearHeader resets the file to just its header: size 1280, no records, an empty free chain and
// last ID 0, so the next insert gets record 1.
TEST_F(DataFileTest, ClearHeaderEmptiesTheTable) {
  Create({Field("A", TYPE_INT32)});
  auto file = Open();
  for (int i = 0; i < 5; ++i) Insert(*file, i);
  Delete(*file, 2);
  FlushTableFiles(*file, nullptr, nullptr, {});
  file->ClearHeader();
  FlushTableFiles(*file, nullptr, nullptr, {});
  EXPECT_EQ(file->GetSize(), 1280);
  EXPECT_EQ(file->GetRecordCount(), 0);
  EXPECT_EQ(file->GetNextFreeRecordNumber(), 0);
  EXPECT_EQ(file->GetLastRecordID(), 0);
  EXPECT_EQ(Insert(*file, 9), 1);
  file->CloseFile();
}

// ------------------------------------------------------------------ cache

class CacheTest : public DataFileTest {
 protected:
  // Values 1 to 1000 go into records 1 to 1000, so a full scan sums to 500500.
  void SetUp() override {
    Create({Field("A", TYPE_INT32)});
    auto file = Open();
    for (int i = 1; i <= 1000; ++i) Insert(*file, i);
    FlushTableFiles(*file, nullptr, nullptr, {});
    file->CloseFile();
  }
};

// With ReadAhead 1000 and a 256-record read-ahead limit, 1000 records take at most ceil(1000 /
// 256) = 4 reads.
TEST_F(CacheTest, SequentialScanReadsManyRecordsPerCall) {
  auto file = Open();
  Client.ReadAhead = 1000;  // the cursor sees a long run ahead
  TTARNEXFaultFileLayer layer;
  int64_t sum = 0;
  for (int n = 1; n <= 1000; ++n) {
    TTARNEXRecord* r = file->GetRecord(&Client, n, READ_FORWARD, true);
    sum += GetInt32(r->GetData() + 26);
    file->PutBuffer(r);
  }
  EXPECT_EQ(sum, 500500);
  // Capacity 32768 / 32 = 1024 records, read-ahead limit 256.
  EXPECT_EQ(file->GetCapacity(), 1024);
  EXPECT_EQ(file->GetReadAheadLimit(), 256);
  EXPECT_LE(layer.Count(TOSFileOp::Read), 4);
  // The file's own read counter must agree with the OS reads counted by the layer.
  EXPECT_EQ(file->GetReads(), layer.Count(TOSFileOp::Read));
  // Going backwards over cached records reads nothing more.
  for (int n = 1000; n >= 900; --n) file->PutBuffer(file->GetRecord(&Client, n, READ_BACKWARD, true));
  EXPECT_LE(layer.Count(TOSFileOp::Read), 4);
  file->CloseFile();
}

// Record 480 is cached first. Reading backward from 500 would read ahead toward 451, but it stops
// at the cached record, so one read loads 481 to 500 and 479 stays uncached.
TEST_F(CacheTest, BackwardReadAheadStopsAtCachedUnits) {
  auto file = Open();
  Client.ReadAhead = 50;
  file->PutBuffer(file->GetRecord(&Client, 480));
  TTARNEXFaultFileLayer layer;
  file->PutBuffer(file->GetRecord(&Client, 500, READ_BACKWARD, true));  // reads 481..500 only
  EXPECT_EQ(layer.Count(TOSFileOp::Read), 1);
  EXPECT_NE(file->FindBuffer(481), nullptr);
  EXPECT_EQ(file->FindBuffer(479), nullptr);
  file->CloseFile();
}

// Dirty records form three runs of adjacent numbers (10 to 13, 50 to 51, and 200), so the flush
// makes three writes. A second flush finds nothing and returns false.
TEST_F(CacheTest, AdjacentDirtyRecordsAreWrittenInOneCall) {
  auto file = Open();
  for (int n : {10, 11, 12, 13, 50, 51, 200}) {
    TTARNEXRecord* r = file->GetRecord(&Client, n);
    r->GetData()[26] = 0x7F;
    r->SetDirty();
    file->PutBuffer(r);
  }
  TTARNEXFaultFileLayer layer;
  EXPECT_TRUE(file->FlushBuffers());
  EXPECT_EQ(layer.Count(TOSFileOp::Write), 3);  // 10-13, 50-51, 200
  EXPECT_FALSE(file->FlushBuffers());
  file->CloseFile();
}

// Record 1001 equals NextEndingRecord, so the buffer is appended without a read, filled with
// zeros, and NextEndingRecord moves to 1002.
TEST_F(CacheTest, AppendingNeedsNoRead) {
  auto file = Open();
  TTARNEXFaultFileLayer layer;
  TTARNEXBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&Client, 0, b, READ_CURRENT, false, 1001));
  EXPECT_EQ(layer.Count(TOSFileOp::Read), 0);
  EXPECT_EQ(file->Header().NextEndingRecord, 1002);
  for (int i = 0; i < b->GetSize(); ++i) EXPECT_EQ(b->GetData()[i], 0);
  file->PutBuffer(b);
  // Record 0, or 1003 (past the new end), is reported as file corruption.
  EXPECT_EQ(ErrorCodeOf([&] { file->GetBuffer(&Client, 0, b, READ_CURRENT, false, 0); }), TARNEX_FILECORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { file->GetBuffer(&Client, 0, b, READ_CURRENT, false, 1003); }), TARNEX_FILECORRUPT);
  file->CloseFile();
}

// An insert fails with TARNEX_TABLEFULL once the record count reaches FMaximumNumRecords, and also
// when the file has reached FMaximumFileSize.
TEST_F(CacheTest, TableFullAtTheRecordLimit) {
  auto file = Open();
  Engine.FMaximumNumRecords = 1000;
  EXPECT_EQ(ErrorCodeOf([&] { Insert(*file, 1); }), TARNEX_TABLEFULL);
  Engine.FMaximumNumRecords = DEFAULT_MAXIMUM_NUM_RECORDS;
  Engine.FMaximumFileSize = file->GetTableFileSize();
  EXPECT_EQ(ErrorCodeOf([&] { Insert(*file, 1); }), TARNEX_TABLEFULL);
  file->CloseFile();
}

// In shared mode the cache holds FMaxDataBufferCount units, and every cache miss takes the
// client's read lock, so 100 misses give 100 lock calls.
TEST_F(CacheTest, SharedUseEvictsOnlyCleanBuffersAndShortReadsFail) {
  Owner.Exclusive = false;
  Engine.FMaxDataBufferCount = 16;
  auto file = Open();
  EXPECT_EQ(file->GetCapacity(), 16);
  for (int n = 1; n <= 100; ++n) file->PutBuffer(file->GetRecord(&Client, n));
  EXPECT_LE(file->GetBufferCount(), 16u);
  EXPECT_EQ(Client.LockCalls, 100);  // every miss takes the read lock first
  // A dirty record waiting on the write list is never evicted.
  TTARNEXRecord* r = file->GetRecord(&Client, 1);
  r->SetDirty();
  file->PutBuffer(r);
  for (int n = 200; n <= 300; ++n) file->PutBuffer(file->GetRecord(&Client, n));
  ASSERT_NE(file->FindBuffer(1), nullptr);
  EXPECT_TRUE(file->FindBuffer(1)->IsDirty());
  file->FlushBuffers();
  file->FreeBuffers();
  // Records that the header promises but the file lacks: a read error.
  ASSERT_EQ(truncate(Dir.Path("t.dat").c_str(), 1280 + 500 * 32), 0);
  EXPECT_EQ(ErrorCodeOf([&] { file->PutBuffer(file->GetRecord(&Client, 700)); }), TARNEX_READERR);
  file->CloseFile();
}

// Records n sit at 1280 + (n - 1) * 32, with the value at + 26. The dirty records form two runs,
// 10 to 11 and 500 to 501, and the second write fails.
TEST_F(CacheTest, FailedFlushKeepsUnwrittenRecordsQueuedAndStillStampsTheHeader) {
  Owner.Exclusive = false;
  auto file = Open();
  int32_t stampBefore = file->GetLastUpdateStamp();
  for (int n : {10, 11, 500, 501}) {
    TTARNEXRecord* r = file->GetRecord(&Client, n);
    PutInt32(r->GetData() + 26, -n);
    r->SetDirty();
    file->PutBuffer(r);
  }
  {
    TTARNEXFaultFileLayer layer;
    layer.FailAt(TOSFileOp::Write, 2, EIO);  // the second run fails
    EXPECT_EQ(ErrorCodeOf([&] { FlushTableFiles(*file, nullptr, nullptr, {}); }), TARNEX_OSUNKNOWN);
  }
  // Records from the failed run stay dirty on the write list; the first run is written and clean.
  EXPECT_EQ(file->GetWriteListCount(), 2u);
  EXPECT_TRUE(file->FindBuffer(500)->IsDirty());
  EXPECT_FALSE(file->FindBuffer(10)->IsDirty());
  std::vector<uint8_t> bytes = ReadWholeFile(Dir.Path("t.dat"));
  // The header is still stamped after the failure, so other openings notice the records that did
  // reach the disk.
  EXPECT_GT(GetInt32(bytes.data()), stampBefore) << "other openings must see the partial change";
  EXPECT_EQ(GetInt32(bytes.data() + 1280 + 9 * 32 + 26), -10);
  EXPECT_EQ(GetInt32(bytes.data() + 1280 + 499 * 32 + 26), 500);
  // The next flush writes what is left.
  FlushTableFiles(*file, nullptr, nullptr, {});
  EXPECT_EQ(file->GetWriteListCount(), 0u);
  bytes = ReadWholeFile(Dir.Path("t.dat"));
  EXPECT_EQ(GetInt32(bytes.data() + 1280 + 499 * 32 + 26), -500);
  file->CloseFile();
}

// With ForceOSFlush, one dirty record gives two writes, the record and then the header, followed
// by a single OS flush.
TEST_F(CacheTest, FlushOrderAndSyncs) {
  auto file = Open();
  TTARNEXRecord* r = file->GetRecord(&Client, 3);
  r->SetDirty();
  file->PutBuffer(r);
  TTARNEXFaultFileLayer layer;
  TTARNEXTableFlushOptions options;
  options.ForceOSFlush = true;
  EXPECT_TRUE(FlushTableFiles(*file, nullptr, nullptr, options));
  EXPECT_EQ(layer.Count(TOSFileOp::Write), 2);  // the record, then the header
  EXPECT_EQ(layer.Count(TOSFileOp::Flush), 1);
  // Nothing to do: nothing written, no sync.
  EXPECT_FALSE(FlushTableFiles(*file, nullptr, nullptr, options));
  EXPECT_EQ(layer.Count(TOSFileOp::Write), 2);
  // In a transaction only the stamp moves, in memory.
  options.InTransaction = true;
  int32_t stamp = file->GetLastUpdateStamp();
  EXPECT_FALSE(FlushTableFiles(*file, nullptr, nullptr, options));
  EXPECT_EQ(file->GetLastUpdateStamp(), stamp + 1);
  EXPECT_EQ(layer.Count(TOSFileOp::Write), 2);
  file->CloseFile();
}

// A second engine manager and owner stand for another process opening the same file. Its insert
// and flush change the header, which a then detects once and reloads.
TEST_F(CacheTest, ChangesByAnotherOpeningAreDetected) {
  Owner.Exclusive = false;
  auto a = Open();
  TestOwner otherOwner;
  otherOwner.Exclusive = false;
  TTARNEXEngineManager otherEngine;  // another process's view of the file
  TTARNEXDataFile b(&otherOwner, &otherEngine, false);
  b.OpenFile(Dir.Path("t.dat"), false, false);
  EXPECT_FALSE(a->CheckForChanges());
  Insert(b, 5);
  FlushTableFiles(b, nullptr, nullptr, {});
  EXPECT_TRUE(a->CheckForChanges());
  EXPECT_EQ(a->GetRecordCount(), 1001);
  EXPECT_FALSE(a->CheckForChanges());
  b.CloseFile();
  a->CloseFile();
}

// Change detection drops the cache while a caller may hold a unit pinned
// (the parent page of a descent that must start over): the unit stays
// valid for it, never reaches the disk, and goes when put back.
TEST_F(CacheTest, DroppingTheCacheKeepsPinnedUnitsForTheirHolder) {
  Owner.Exclusive = false;
  auto file = Open();
  TTARNEXRecord* held = file->GetRecord(&Client, 7);
  int32_t value = GetInt32(held->GetData() + 26);
  held->GetData()[26] ^= 0x55;  // a change that must not be written
  held->SetDirty();
  // FreeBuffers drops the cache while held is still pinned and dirty; held stays valid for its
  // holder but is no longer found.
  file->FreeBuffers();
  EXPECT_EQ(file->GetBufferCount(), 0u);
  EXPECT_EQ(file->FindBuffer(7), nullptr);
  // A new lookup reads record 7 from disk into a separate unit with the unchanged value.
  TTARNEXRecord* fresh = file->GetRecord(&Client, 7);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(GetInt32(fresh->GetData() + 26), value);
  file->PutBuffer(fresh);
  EXPECT_EQ(GetInt32(held->GetData() + 26), value ^ 0x55) << "still the holder's";
  // Putting back the dropped unit releases it without writing, so the flush finds nothing and the
  // disk keeps the original value.
  file->PutBuffer(held);
  EXPECT_FALSE(file->FlushBuffers());
  EXPECT_EQ(GetInt32(file->GetRecord(&Client, 7)->GetData() + 26), value);
  file->CloseFile();
}

}  // namespace
}  // namespace tarnex
