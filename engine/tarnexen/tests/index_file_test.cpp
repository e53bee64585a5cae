/*
 * Exercises the index file directly through IndexTable, with a navigator that inserts and walks
 * keys in one slot. It checks the byte layout of a new file, reopening with and without a unit
 * cipher, and the header checks for version, signature and index count. It also checks how new
 * definitions are validated, how slots shift down on deletion, duplicate-byte compression and
 * detection of damaged pages, the size limit for non-unique keys and the collation stamp.
 * VerifyIndexFile is the shared check that every page is either in a tree or on the free chain.
 */
#include "engine/tarnexen/index_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "engine/tarnexen/index_search.h"
#include "engine/tarnexlb/locale.h"
#include "index_test_support.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexTable;
using testing::ReadWholeFile;
using testing::TestClient;
using testing::TestOwner;
using testing::WriteWholeFile;
using testing::kIntField;
using testing::kTextField;

// Not a cipher: enough to show that every unit passes through it.
class XorCipher : public TTARNEXUnitCipher {
 public:
  // XOR with a byte that varies with i mod 7 undoes itself, so decrypting simply applies it again.
  void EncryptUnit(uint8_t* data, size_t size) override {
    for (size_t i = 0; i < size; ++i) data[i] ^= static_cast<uint8_t>(0xA5 + i % 7);
  }
  void DecryptUnit(uint8_t* data, size_t size) override { EncryptUnit(data, size); }
};

// Inserts a key for each value into slot through a navigator.
void InsertValues(IndexTable& t, int slot, int from, int to) {
  // The key for value v is taken from the record MakeRecord builds for v and added under record
  // number v; the range is inclusive, so 1..400 gives 400 keys.
  TTARNEXIndexNavigator nav(t.Index.get(), &t.Client);
  nav.SetIndex(slot);
  std::vector<uint8_t> key(nav.GetKeySize());
  for (int v = from; v <= to; ++v) {
    nav.GetKeyValues(t.MakeRecord(v, "name" + std::to_string(v % 10), v), key.data());
    nav.AddIndexKey(key.data(), v);
  }
}

TEST(IndexFile, NewFileByteForByte) {
  IndexTable t(1024);
  t.Flush();
  std::vector<uint8_t> bytes = ReadWholeFile(t.Dir.Path("t.idx"));
  ASSERT_EQ(bytes.size(), 25088u);
  EXPECT_EQ(GetInt32(bytes.data()), 1);  // one header write
  // The version byte must be 6; the opening test shows that 5 and 7 are refused.
  EXPECT_EQ(bytes[8], 6);
  TMD5Digest signature = MD5String(DEFAULT_ENGINE_SIGNATURE);
  EXPECT_EQ(std::memcmp(bytes.data() + 9, signature.v.data(), 16), 0);
  EXPECT_EQ(GetInt32(bytes.data() + 25), 0);  // NextFreePage
  EXPECT_EQ(GetInt32(bytes.data() + 29), 1);  // NextEndingPage
  EXPECT_EQ(bytes[33], 0);                    // IndexCount
  const uint8_t* primary = bytes.data() + 512;
  EXPECT_EQ(primary[0], 0);                   // no name
  EXPECT_EQ(GetUInt16(primary + 61), 5);      // KeySize
  EXPECT_EQ(primary[128], 1);                 // KeyUnique
  EXPECT_EQ(primary[130], 1);                 // KeyFieldCount
  // The automatic primary key is the record ID, marked by field -1.
  EXPECT_EQ(GetInt16(primary + 259), -1);     // the record ID
  // Everything after the first definition's 768 bytes is zero, since there are no secondary
  // indexes yet.
  for (size_t i = 512 + 768; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_TRUE(t.Index->GetAutoPrimaryIndex());
}

TEST(IndexFile, TreesSurviveReopeningAlsoEncrypted) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "encrypted" : "plain");
    IndexTable t(1024, {20});
    XorCipher cipher;
    if (encrypted) t.Owner.Cipher = &cipher;
    int slot = t.Index->AddSecondaryIndex(t.Definition("ByValue", false, BOTH_COMPRESS));
    InsertValues(t, slot, 1, 400);
    t.Flush();
    std::vector<uint8_t> bytes = ReadWholeFile(t.Dir.Path("t.idx"));
    // Byte 8 reads as 6 only in the plain file, which shows the header passes through the cipher.
    EXPECT_EQ(bytes[8] == 6, !encrypted);  // the header too goes through the cipher
    t.Index->CloseFile();
    // A new TTARNEXIndexFile must be given the data file before OpenFile reads the trees back.
    t.Index = std::make_unique<TTARNEXIndexFile>(&t.Owner, &t.Engine, false);
    t.Index->SetDataFile(t.Data.get());
    t.Index->OpenFile(t.Dir.Path("t.idx"), true, false);
    EXPECT_EQ(t.Index->GetIndexCount(), 1);
    EXPECT_EQ(t.Index->Definition(slot).IndexName, "ByValue");
    TTARNEXIndexNavigator nav(t.Index.get(), &t.Client);
    nav.SetIndex(slot);
    EXPECT_EQ(nav.GetRecordCount(), 400);
    ASSERT_TRUE(nav.GotoRecordNumber(123));
    EXPECT_EQ(nav.GetCurrentRecordNumber(), 123);
    TTARNEXKeyDescription desc = nav.GetKeyDescription();
    // Slot 0 gets no description here; slot 1 gets the navigator's.
    std::vector<const TTARNEXKeyDescription*> slots = {nullptr, &desc};
    EXPECT_EQ(VerifyIndexFile(*t.Index, &t.Client, slots), "");
    EXPECT_NO_THROW(t.Index->CheckHeader());
  }
}

TEST(IndexFile, OpeningChecksVersionSignatureAndCounts) {
  struct Case {
    int Offset;
    uint8_t Value;
    uint16_t Error;
  } cases[] = {{8, 5, TARNEX_OLDVERSION}, {8, 7, TARNEX_BADSIGNATURE}, {9, 0x00, TARNEX_BADSIGNATURE},
               {33, 31, TARNEX_HEADERCORRUPT}};
  for (const Case& c : cases) {
    IndexTable t(1024);
    t.Flush();
    t.Index->CloseFile();
    std::vector<uint8_t> bytes = ReadWholeFile(t.Dir.Path("t.idx"));
    bytes[c.Offset] = c.Value;
    // Flipping byte 10 as well makes the signature differ even if its first byte was already 0.
    if (c.Offset == 9) bytes[10] ^= 0xFF;
    WriteWholeFile(t.Dir.Path("t.idx"), bytes);
    TTARNEXIndexFile file(&t.Owner, &t.Engine, false);
    file.SetDataFile(t.Data.get());
    EXPECT_EQ(ErrorCodeOf([&] { file.OpenFile(t.Dir.Path("t.idx"), true, false); }), c.Error) << c.Offset;
  }
}

TEST(IndexFile, AddingIndexesIsChecked) {
  IndexTable t(1024, {}, 0);
  TTARNEXIndexDefinition good = t.Definition("Good", true, NO_COMPRESS);
  struct Case {
    const char* Name;
    int FieldCount;
    uint16_t Error;
  } cases[] = {{"", 2, TARNEX_INDEXNAMEREQUIRED},   {"1abc", 2, TARNEX_INVALIDINDEXNAME},
               {" good ", 2, TARNEX_INDEXEXISTS},   {"Other", 0, TARNEX_INDEXLIMIT},
               {"Other", 129, TARNEX_INDEXLIMIT}};
  t.Index->AddSecondaryIndex(good);
  for (const Case& c : cases) {
    TTARNEXIndexDefinition d = good;
    d.IndexName = c.Name;
    d.KeyFieldCount = static_cast<uint8_t>(c.FieldCount);
    EXPECT_EQ(ErrorCodeOf([&] { t.Index->AddSecondaryIndex(d); }), c.Error) << c.Name << " " << c.FieldCount;
  }
  // A user primary index replaces the automatic one once.
  TTARNEXIndexDefinition primary = good;
  primary.KeyUnique = false;
  t.Index->AddPrimaryIndex(primary);
  // AddPrimaryIndex makes the key unique and drops the name even though the definition is
  // non-unique and named Good.
  EXPECT_TRUE(t.Index->Definition(0).KeyUnique);
  EXPECT_TRUE(t.Index->Definition(0).IndexName.empty());
  EXPECT_FALSE(t.Index->GetAutoPrimaryIndex());
  EXPECT_EQ(ErrorCodeOf([&] { t.Index->AddPrimaryIndex(primary); }), TARNEX_PRIMARYKEYREDEFINE);
  t.Index->DeleteIndex(0, true);
  EXPECT_TRUE(t.Index->GetAutoPrimaryIndex());
  // Thirty secondary indexes at most.
  for (int i = 2; i <= MAX_USER_INDEXES; ++i) t.Index->AddSecondaryIndex(t.Definition("I" + std::to_string(i), true, 0));
  EXPECT_EQ(ErrorCodeOf([&] { t.Index->AddSecondaryIndex(t.Definition("More", true, 0)); }), TARNEX_INDEXLIMIT);
  EXPECT_EQ(t.Index->FindIndex("i17"), 17);
}

TEST(IndexFile, BlobKeyFieldsAreRefused) {
  testing::TempDir dir;
  TTARNEXEngineManager engine;
  TestOwner owner;
  TTARNEXDataFile data(&owner, &engine, false);
  // Built by hand so that field 1 is the memo blob; both kinds of index refuse it.
  data.CreateFile(dir.Path("b.dat"));
  data.AddFields({Field("Memo", TYPE_BLOB, 0, SUBTYPE_MEMO)});
  data.UpdateHeader(0, 1, 0, 0, DEFAULT_BLOCK_SIZE, 4096, "", {}, false);
  TTARNEXIndexFile index(&owner, &engine, false);
  index.SetDataFile(&data);
  index.CreateFile(dir.Path("b.idx"));
  TTARNEXIndexDefinition d;
  d.IndexName = "ByMemo";
  d.KeyFieldCount = 1;
  d.KeyFields[0] = 1;
  EXPECT_EQ(ErrorCodeOf([&] { index.AddSecondaryIndex(d); }), TARNEX_SEARCHCOLREQD);
  EXPECT_EQ(ErrorCodeOf([&] { index.AddPrimaryIndex(d); }), TARNEX_SEARCHCOLREQD);
}

TEST(IndexFile, DeletingASlotKeepsTheFollowingTreesReachable) {
  IndexTable t(1024);
  // Slot i holds 41 keys, 100i..100i+40, so every tree can be told apart after the shift.
  for (int i = 1; i <= MAX_USER_INDEXES; ++i) {
    int slot = t.Index->AddSecondaryIndex(t.Definition("Index" + std::to_string(i), true, NO_COMPRESS));
    InsertValues(t, slot, 100 * i, 100 * i + 40);
  }
  std::vector<int32_t> roots;
  for (int i = 0; i < INDEX_SLOT_COUNT; ++i) roots.push_back(t.Index->GetRootPageNumber(i));
  {
    TTARNEXIndexNavigator nav(t.Index.get(), &t.Client);
    nav.SetIndex(3);
    nav.GetTree().FreeIndexPages();
  }
  t.Index->DeleteIndex(3, true);
  EXPECT_EQ(t.Index->GetIndexCount(), 29);
  // Each later slot moves down by one and keeps its root page, its name and its keys; slot 30 is
  // left empty.
  for (int slot = 3; slot <= 29; ++slot) {
    EXPECT_EQ(t.Index->GetRootPageNumber(slot), roots[slot + 1]);
    EXPECT_EQ(t.Index->Definition(slot).IndexName, "Index" + std::to_string(slot + 1));
    TTARNEXIndexNavigator nav(t.Index.get(), &t.Client);
    nav.SetIndex(slot);
    ASSERT_TRUE(nav.FirstKey());
    EXPECT_EQ(nav.GetCurrentRecordNumber(), 100 * (slot + 1));
    EXPECT_EQ(nav.GetRecordCount(), 41);
  }
  EXPECT_EQ(t.Index->GetRootPageNumber(30), 0);
  EXPECT_EQ(t.Index->Definition(30).KeyFieldCount, 0);
  // Every page is either in a tree or free.
  std::vector<TTARNEXKeyDescription> descs;
  for (int slot = 0; slot <= 29; ++slot) descs.push_back(BuildKeyDescription(t.Index->Definition(slot), *t.Data));
  std::vector<const TTARNEXKeyDescription*> slots;
  for (auto& d : descs) slots.push_back(&d);
  EXPECT_EQ(VerifyIndexFile(*t.Index, &t.Client, slots), "");
  t.Flush();
  EXPECT_NO_THROW(t.Index->CheckHeader());
}

TEST(IndexPages, SharedPrefixesFitMoreKeysAndDamagedCountsAreCaught) {
  IndexTable t(1024, {200});
  // The padding field first: keys share it and differ only at the end.
  TTARNEXIndexDefinition d;
  d.IndexName = "Dup";
  d.KeyUnique = true;
  // The shared pad field makes the leading bytes of consecutive keys equal, and duplicate-byte
  // compression stores only the part that differs.
  d.KeyCompressionType = DUPBYTE_COMPRESS;
  d.KeyFieldCount = 2;
  d.KeyFields[0] = testing::kFirstPadField;
  d.KeyFields[1] = kIntField;
  int slot = t.Index->AddSecondaryIndex(d);
  TTARNEXIndexNavigator nav(t.Index.get(), &t.Client);
  nav.SetIndex(slot);
  InsertValues(t, slot, 1, 12);
  int keySize = nav.GetKeySize();
  TTARNEXPage* root = nav.GetTree().GetRootPage();
  ASSERT_EQ(root->GetPageType(), BOTH_NODE);
  // More keys fit on the root than (1024 - PAGE_HEADER_SIZE) / (keySize + 4) uncompressed entries
  // would allow.
  EXPECT_GT(root->GetNumberOfKeys(), (1024 - PAGE_HEADER_SIZE) / (keySize + 4));
  int32_t page = root->GetNumber();
  nav.GetTree().PutPage(root);
  t.Flush();
  // Dropping the buffers makes the next count read the page from disk.
  t.Index->FreeBuffers();
  EXPECT_EQ(nav.GetRecordCount(), 12);  // read back through the compressed image
  // The second entry's shared-byte count beyond the key size.
  std::vector<uint8_t> bytes = ReadWholeFile(t.Dir.Path("t.idx"));
  // Page p starts at 25088 + (p - 1) * 1024 in the file.
  size_t entry2 = 25088 + size_t(page - 1) * 1024 + PAGE_HEADER_SIZE + size_t(keySize) + 5;
  // A shared count of keySize + 1 claims more bytes than a key holds, and reading the page reports
  // INDEXCORRUPT.
  bytes[entry2] = static_cast<uint8_t>(keySize + 1);
  WriteWholeFile(t.Dir.Path("t.idx"), bytes);
  t.Index->FreeBuffers();
  EXPECT_EQ(ErrorCodeOf([&] { nav.GetRecordCount(); }), TARNEX_INDEXCORRUPT);
}

// The key size limit leaves out the record-ID suffix of a non-unique index:
// such a key at the limit of a 1024-byte page is registered, read back when
// the file is opened and passes the header check.
TEST(IndexFile, NonUniqueKeyLimitLeavesOutTheSuffix) {
  {
    // 342 bytes is one over the limit for a 1024-byte page, and 341 is accepted.
    IndexTable t(1024, testing::PadsForKeySize(342, false));
    EXPECT_EQ(ErrorCodeOf([&] { t.Index->AddSecondaryIndex(t.Definition("Wide", false, NO_COMPRESS)); }),
              TARNEX_INDEXLIMIT);
  }
  IndexTable t(1024, testing::PadsForKeySize(341, false));
  int slot = t.Index->AddSecondaryIndex(t.Definition("Wide", false, BOTH_COMPRESS));
  ASSERT_EQ(t.Index->Definition(slot).KeySize, 341);
  TTARNEXIndexNavigator nav(t.Index.get(), &t.Client);
  nav.SetIndex(slot);
  std::vector<uint8_t> key(nav.GetKeySize());
  for (int32_t r = 1; r <= 40; ++r) {
    // Keys repeat on r % 7, and the record number keeps them apart in the non-unique tree.
    nav.GetKeyValues(t.MakeRecord(r % 7, "k" + std::to_string(r), r, static_cast<uint8_t>(r)), key.data());
    nav.AddIndexKey(key.data(), r);
  }
  t.Flush();
  t.Index->CloseFile();
  t.Index->OpenFile(t.Dir.Path("t.idx"), true, false);
  EXPECT_NO_THROW(t.Index->CheckHeader());
  nav.SetIndex(slot);
  EXPECT_EQ(nav.GetRecordCount(), 40);
}

// The collation stamp: our extension in the header's spare bytes. No stamp
// (another program's file) and another collation's stamp read as such; the
// stamp names the key format too, so the bare version that earlier builds
// wrote over sort keys reads as another collation.
TEST(IndexFile, CollationStampIsRecordedAndRead) {
  constexpr int32_t kGerman = 1031;
  // Locale 1031 needs locale data, so the test is skipped without it.
  if (!IsValidLocale(kGerman)) GTEST_SKIP() << "locale data missing";
  IndexTable t(4096, {}, kGerman);
  EXPECT_EQ(t.Index->GetCollatorVersion(), COLLATION_STAMP_MARK + LocaleCollatorVersion(kGerman));
  EXPECT_EQ(t.Index->GetCollationState(), TTARNEXCollationState::Current);
  t.Flush();
  t.Index->CloseFile();
  const std::vector<uint8_t> original = ReadWholeFile(t.Dir.Path("t.idx"));
  struct Case {
    const char* Name;
    std::string Stamp;
    TTARNEXCollationState State;
  } cases[] = {
      {"none", "", TTARNEXCollationState::Unstamped},
      {"another version", "t0.01", TTARNEXCollationState::Changed},
      {"the bare version of sort keys", LocaleCollatorVersion(kGerman), TTARNEXCollationState::Changed},
      {"the current one", COLLATION_STAMP_MARK + LocaleCollatorVersion(kGerman), TTARNEXCollationState::Current},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<uint8_t> bytes = original;
    // The stamp area is a length byte followed by MAX_COLLATOR_VERSION_SIZE bytes; it is cleared,
    // then written with the case's stamp, so "none" has length 0.
    std::fill(bytes.begin() + index_header::CollatorVersion,
              bytes.begin() + index_header::CollatorVersion + 1 + MAX_COLLATOR_VERSION_SIZE, 0);
    bytes[index_header::CollatorVersion] = static_cast<uint8_t>(c.Stamp.size());
    std::memcpy(bytes.data() + index_header::CollatorVersion + 1, c.Stamp.data(), c.Stamp.size());
    WriteWholeFile(t.Dir.Path("t.idx"), bytes);
    t.Index->OpenFile(t.Dir.Path("t.idx"), true, false);
    EXPECT_EQ(t.Index->GetCollationState(), c.State);
    // StampCollation rewrites the stamp, after which any state reads as Current.
    t.Index->StampCollation();
    EXPECT_EQ(t.Index->GetCollationState(), TTARNEXCollationState::Current);
    t.Index->CloseFile();
  }
  // Locale 0 compares bytes: no stamp, nothing to rebuild.
  IndexTable plain(4096);
  EXPECT_EQ(plain.Index->GetCollatorVersion(), "");
  EXPECT_EQ(plain.Index->GetCollationState(), TTARNEXCollationState::Current);
}

}  // namespace
}  // namespace tarnex
