/*
 * Tests a cursor's blob fields on a table Docs with a name, a memo and a binary blob compressed at
 * level 6. The fixture's helpers use blobs the way a dataset does. Write opens a blob read-write,
 * truncates it, writes it and frees it before the post. Read opens a blob, reads its full size and
 * frees it. Seek positions through ByName and reads the record a second time for editing. All of
 * them work on the fixture's shared Record buffer unless another record buffer is passed. The
 * tests check block counts, chain reuse, compression, signature refresh, the handle limit,
 * rollback after failed writes, triggers, encryption and emptying the table.
 */
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/index_file.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::MakeTestTable;
using testing::TableFixture;

// Field positions in Docs, in the order MakeDocs creates them.
constexpr int F_NAME = 1, F_MEMO = 2, F_PIC = 3;

// Produces repeatable content that cycles through 23 characters starting at seed, so blobs of
// different sizes or seeds differ and can be compared after reading back; Text(3) is "abc", and
// position 23 wraps back to the seed.
std::string Text(size_t size, char seed = 'a') {
  std::string s(size, ' ');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i % 23);
  return s;
}

// A cursor on a table with a memo and a compressed binary blob.
class CursorBlobTest : public TableFixture {
 protected:
  // The default index is unique on Name, so Seek can find each test row by its name; the table is
  // opened shared.
  void MakeDocs(std::vector<TTARNEXIndexDefinition> indexes = {IndexOn("ByName", {F_NAME}, true)}) {
    TTARNEXFieldDefinition pic = Field("Pic", TYPE_BLOB, 0, SUBTYPE_BINARY);
    pic.Compression = 6;
    MakeTestTable(*Session, Dir.Path(), "Docs",
                  {Field("Name", TYPE_ZSTRING, 20), Field("Memo", TYPE_BLOB, 0, SUBTYPE_MEMO), pic}, indexes);
    Open();
  }
  void Open(bool exclusive = false) { OpenTable("Docs", exclusive); }
  // The cursor is released before its database is closed; the table is then opened shared again,
  // so later reads go through a fresh cursor.
  void Reopen() {
    Cursor.reset();
    Session->CloseDatabase(Db);
    Open();
  }
  // Writes a blob the way a stream does: open, write, close before the post.
  void Write(int field, const std::string& content, uint8_t* record = nullptr) {
    // With no record given, the fixture's Record buffer is used.
    record = record ? record : Record.data();
    Cursor->OpenBlob(field, record, BLOB_OPENREADWRITE);
    // Truncating to zero first lets shorter content replace longer old content instead of
    // overwriting only its start.
    Cursor->TruncateBlob(field, record, 0);
    Cursor->PutBlob(field, record, 0, static_cast<int32_t>(content.size()),
                    reinterpret_cast<const uint8_t*>(content.data()));
    Cursor->FreeBlob(field, record);
  }
  // OpenBlob returns the blob's size, and the whole blob is read in one GetBlob; the check catches
  // a short read, and FreeBlob releases the handle so GetOpenBlobCount can return to zero.
  std::string Read(int field, uint8_t* record = nullptr) {
    record = record ? record : Record.data();
    int32_t size = Cursor->OpenBlob(field, record);
    std::string s(static_cast<size_t>(size), '\0');
    EXPECT_EQ(Cursor->GetBlob(field, record, 0, size, reinterpret_cast<uint8_t*>(s.data())), size);
    Cursor->FreeBlob(field, record);
    return s;
  }
  // Blank memo or pic values are never written, so their slots stay blank; the return value is the
  // record's slot number, read after the append.
  int32_t Insert(const std::string& name, const std::string& memo, const std::string& pic = "") {
    Cursor->InitRecord(Record.data());
    Cursor->PutField(F_NAME, Record.data(), name.data(), name.size());
    if (!memo.empty()) Write(F_MEMO, memo);
    if (!pic.empty()) Write(F_PIC, pic);
    Cursor->AppendRecord(Record.data());
    return GetInt32(Record.data() + RECORD_NEXTFREE_OFFSET);
  }
  // The index is set on every call because other steps may leave the cursor on another order.
  bool Seek(const std::string& name) {
    Cursor->SetIndexName("ByName");
    Cursor->InitRecord(Record.data());
    Cursor->PutField(F_NAME, Record.data(), name.data(), name.size());
    // Positioned and read for editing, as a dataset's edit does.
    return Cursor->Find(nullptr, Record.data(), 0, false, 1) && Cursor->GetCurrentRecord(Record.data()) == 0 &&
           Cursor->GetCurrentRecord(Record.data(), true) == 0;
  }
  // A failing ASSERT inside this helper returns only from the helper, and the test goes on.
  void Update(const std::string& name, const std::string& memo) {
    ASSERT_TRUE(Seek(name));
    Write(F_MEMO, memo);
    Cursor->ModifyRecord(Record.data());
  }
  // Reads a 32-bit value from the blob field's slot at offset at, such as the first block number
  // or the signature; while the blob is open, the block value is the negated handle.
  int32_t SlotOf(const uint8_t* record, int field, int at) {
    return GetInt32(record + Cursor->GetFieldDefinitionByPos(field)->Offset + at);
  }
  TTARNEXBlobFile* BlobFile() { return Cursor->GetTableManager()->GetBlobFile(); }
  // The header is copied out and the buffer is handed back at once, so the returned header does
  // not depend on the block staying cached.
  TTARNEXBlockHeader FirstBlock(const uint8_t* record, int field) {
    TTARNEXBlock* b = BlobFile()->GetBlock(nullptr, SlotOf(record, field, BLOB_SLOT_BLOCK));
    TTARNEXBlockHeader h = b->GetHeader();
    BlobFile()->PutBuffer(b);
    return h;
  }
};

TEST_F(CursorBlobTest, SizesAtBlockBoundariesAndBackAfterReopening) {
  MakeDocs();
  // 512-byte blocks hold 494 data bytes each.
  struct Case {
    size_t Size;
    int32_t Blocks;
  } cases[] = {{0, 0}, {1, 1}, {494, 1}, {495, 2}, {988, 2}, {989, 3}, {20000, 41}};
  int n = 0;
  for (const Case& c : cases) {
    int32_t before = Cursor->GetPhysicalBlocksUsed();
    Insert("r" + std::to_string(n++), Text(c.Size));
    EXPECT_EQ(Cursor->GetPhysicalBlocksUsed() - before, c.Blocks) << c.Size;
    // A zero first byte in the memo slot marks a blank field; only the empty case skips Write.
    bool blank = Record[Cursor->GetFieldDefinitionByPos(F_MEMO)->Offset] == 0;
    EXPECT_EQ(blank, c.Size == 0) << c.Size;
  }
  // The second pass seeks the rows inserted here, so it stops if any insert already failed.
  if (HasFailure()) return;
  Reopen();
  n = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(Seek("r" + std::to_string(n++)));
    EXPECT_EQ(Read(F_MEMO), Text(c.Size)) << c.Size;
    // For 495 bytes, the first block holds 494 data bytes and carries the whole blob's length; the
    // second block holds the last byte and has signature 0.
    if (c.Size == 495) {
      TTARNEXBlockHeader first = FirstBlock(Record.data(), F_MEMO);
      EXPECT_EQ(first.TotalLength, 495);
      EXPECT_EQ(first.Length, 494);
      TTARNEXBlock* second = BlobFile()->GetBlock(nullptr, first.NextNumber);
      EXPECT_EQ(second->GetLength(), 1);
      EXPECT_EQ(second->GetSignature(), 0);
      BlobFile()->PutBuffer(second);
    }
  }
  // Each Read freed its handle, so none stay open.
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
}

TEST_F(CursorBlobTest, ReadAheadFollowsTheCursorSetting) {
  MakeDocs();
  // 41 × 494 bytes fill exactly 41 blocks.
  Insert("big", Text(41 * 494));
  for (int32_t setting : {1, 16}) {
    Reopen();
    Cursor->SetReadAheadBlocks(setting);
    ASSERT_TRUE(Seek("big"));
    int64_t before = BlobFile()->GetReads();
    EXPECT_EQ(Read(F_MEMO), Text(41 * 494));
    // The first block alone, then runs as long as the setting allows.
    EXPECT_EQ(BlobFile()->GetReads() - before, setting == 1 ? 41 : 1 + 3) << setting;
    // Ends the edit that Seek began before the next Reopen.
    Cursor->CancelRecord();
  }
}

TEST_F(CursorBlobTest, ChainsStayWithTheirSlots) {
  MakeDocs();
  int32_t first = Insert("a", Text(3 * 494));
  Insert("b", "small");
  int32_t blocks = Cursor->GetPhysicalBlocksUsed();
  int64_t size = Cursor->GetTableSize();
  // Three blocks for 3 × 494 bytes plus one block for "small".
  EXPECT_EQ(blocks, 4);
  // Shrinking keeps the chain; growing again reuses it.
  Update("a", "x");
  Update("a", Text(3 * 494, 'k'));
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), blocks);
  // A deleted record empties its chain but keeps it for the slot.
  ASSERT_TRUE(Seek("a"));
  // Seek left the record in an edit, which is dropped before the delete.
  Cursor->CancelRecord();
  Cursor->DeleteRecord(Record.data());
  EXPECT_EQ(FirstBlock(Record.data(), F_MEMO).TotalLength, 0);
  // The next record in that slot writes into the old chain.
  EXPECT_EQ(Insert("c", Text(2 * 494, 'q')), first);
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), blocks);
  EXPECT_EQ(Cursor->GetTableSize(), size);
  Reopen();
  ASSERT_TRUE(Seek("c"));
  EXPECT_EQ(Read(F_MEMO), Text(2 * 494, 'q'));
  ASSERT_TRUE(Seek("b"));
  EXPECT_EQ(Read(F_MEMO), "small");
  // A field blanked through the record reads empty and its chain is reused.
  Cursor->PutField(F_MEMO, Record.data(), nullptr, 0);
  Cursor->ModifyRecord(Record.data());
  ASSERT_TRUE(Seek("b"));
  EXPECT_EQ(Read(F_MEMO), "");
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), blocks);
}

TEST_F(CursorBlobTest, CompressedFieldsStoreTheZlibStream) {
  MakeDocs();
  std::string content;
  // The 400 lines repeat a cycle of seven, so zlib shrinks them well below a quarter of their
  // size.
  for (int i = 0; i < 400; ++i) content += "line " + std::to_string(i % 7) + " of a repetitive picture\n";
  Insert("p", "", content);
  ASSERT_TRUE(Seek("p"));
  // The opened size and GetBlobSize report the uncompressed length, not the stored one.
  EXPECT_EQ(Cursor->OpenBlob(F_PIC, Record.data()), static_cast<int32_t>(content.size()));
  EXPECT_EQ(Cursor->GetBlobSize(F_PIC, Record.data()), static_cast<int32_t>(content.size()));
  std::string tail(10, '\0');
  // A read that starts 4 bytes before the end is cut to those 4 bytes, even though 10 were asked
  // for.
  EXPECT_EQ(Cursor->GetBlob(F_PIC, Record.data(), content.size() - 4, 10, reinterpret_cast<uint8_t*>(tail.data())), 4);
  EXPECT_EQ(tail.substr(0, 4), content.substr(content.size() - 4));
  Cursor->FreeBlob(F_PIC, Record.data());
  // What the chain holds is the zlib stream of the content.
  const TTARNEXFieldDefinition& f = *Cursor->GetFieldDefinitionByPos(F_PIC);
  std::vector<uint8_t> stored;
  // ReadStored returns the chain's raw bytes for the first block and signature, without inflating
  // them.
  ASSERT_EQ(BlobFile()->ReadStored(nullptr, SlotOf(Record.data(), F_PIC, BLOB_SLOT_BLOCK),
                                   SlotOf(Record.data(), F_PIC, BLOB_SLOT_SIGNATURE), stored),
            TTARNEXBlobReadResult::Read);
  // The first block's total length counts stored bytes, so for a compressed field it is the
  // compressed size.
  EXPECT_EQ(FirstBlock(Record.data(), F_PIC).TotalLength, static_cast<int32_t>(stored.size()));
  EXPECT_LT(stored.size(), content.size() / 4);
  std::string inflated(content.size(), '\0');
  uLongf length = inflated.size();
  // A plain zlib uncompress of the stored bytes gives back the exact content, so the chain holds a
  // complete zlib stream.
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &length, stored.data(), stored.size()), Z_OK);
  EXPECT_EQ(inflated, content);
  EXPECT_EQ(f.Compression, 6);
}

TEST_F(CursorBlobTest, StaleRecordCopiesAreRefreshedBySignature) {
  MakeDocs();
  Insert("a", "first");
  Insert("b", "doomed");
  // Each copy keeps a record image, with its blob slot, from before the other session's changes.
  std::vector<uint8_t> copyA(Record.size()), copyB(Record.size());
  ASSERT_TRUE(Seek("a"));
  copyA = Record;
  Cursor->CancelRecord();
  ASSERT_TRUE(Seek("b"));
  copyB = Record;
  Cursor->CancelRecord();
  // Another session rewrites one blob and deletes the other record.
  {
    // The second session works in this scope, so it has closed the database before Refresh.
    TTARNEXSessionManager other(&Engine, 2);
    TTARNEXDatabaseManager* db = other.OpenDatabase("test", Dir.Path(), false, false);
    auto cursor = std::make_unique<TTARNEXCursor>(db);
    TTARNEXCursor& c = *cursor;
    c.SetTableName("Docs");
    c.OpenCursor();
    std::vector<uint8_t> r(static_cast<size_t>(c.GetRecordSize()));
    // The first record read here is "a" and the next is "b", so the first is rewritten and the
    // second deleted.
    ASSERT_EQ(c.GetNextRecord(r.data()), 0);
    c.GetCurrentRecord(r.data(), true);
    c.OpenBlob(F_MEMO, r.data(), BLOB_OPENREADWRITE);
    // No truncate is needed here: 7 bytes overwrite the 5-byte "first" from offset 0.
    c.PutBlob(F_MEMO, r.data(), 0, 7, reinterpret_cast<const uint8_t*>("rewrite"));
    c.ModifyRecord(r.data());
    c.FreeBlob(F_MEMO, r.data());
    ASSERT_EQ(c.GetNextRecord(r.data()), 0);
    c.DeleteRecord(r.data());
    cursor.reset();
    other.CloseDatabase(db);
  }
  // Our cache learns of the other session's writes.
  Cursor->Refresh();
  // The signature is read before the copy is used, so the check below can see the read change it.
  int32_t oldSignature = SlotOf(copyA.data(), F_MEMO, BLOB_SLOT_SIGNATURE);
  EXPECT_EQ(Read(F_MEMO, copyA.data()), "rewrite");
  EXPECT_NE(SlotOf(copyA.data(), F_MEMO, BLOB_SLOT_SIGNATURE), oldSignature) << "the copy took the new signature";
  // The deleted record's blob cannot be opened through the stale copy, and the refusal leaves no
  // handle open.
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(F_MEMO, copyB.data()); }), TARNEX_KEYORRECDELETED);
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
}

TEST_F(CursorBlobTest, HandlesAndTheirErrors) {
  MakeDocs();
  Insert("a", "text");
  ASSERT_TRUE(Seek("a"));
  // After the cancel, the buffer holds no open blob, so size queries need an OpenBlob first.
  Cursor->CancelRecord();
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetBlobSize(F_MEMO, Record.data()); }), TARNEX_INVALIDBLOBHANDLE);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(F_NAME, Record.data()); }), TARNEX_NOTABLOB);
  // Opened without a mode, so the blob is read-only and PutBlob is refused.
  Cursor->OpenBlob(F_MEMO, Record.data());
  EXPECT_TRUE(Cursor->ValidBlobHandle(F_MEMO, Record.data()));
  EXPECT_FALSE(Cursor->ValidBlobHandle(F_PIC, Record.data()));
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->PutBlob(F_MEMO, Record.data(), 0, 1, reinterpret_cast<const uint8_t*>("x")); }),
            TARNEX_OSEACCES);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetBlob(F_MEMO, Record.data(), -1, 1, nullptr); }), TARNEX_INVALIDBLOBOFFSET);
  // The handle of another field's slot is refused.
  std::vector<uint8_t> wrong = Record;
  std::memcpy(wrong.data() + Cursor->GetFieldDefinitionByPos(F_PIC)->Offset + BLOB_SLOT_BLOCK,
              Record.data() + Cursor->GetFieldDefinitionByPos(F_MEMO)->Offset + BLOB_SLOT_BLOCK, 4);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->GetBlobSize(F_PIC, wrong.data()); }), TARNEX_INVALIDBLOBHANDLE);
  // Opening twice shares the blob; the slot gets its block back at the last close.
  int32_t handle = -SlotOf(Record.data(), F_MEMO, BLOB_SLOT_BLOCK);
  Cursor->OpenBlob(F_MEMO, Record.data());
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 1);
  // A second open of the same slot shares the buffer: the open count stays 1 and the use count
  // becomes 2.
  EXPECT_EQ(Cursor->GetBlobBuffer(handle)->GetUseCount(), 2);
  Cursor->FreeBlob(F_MEMO, Record.data());
  // The first free only lowers the use count, so the slot still holds the handle; the second free
  // restores the positive block number.
  EXPECT_LT(SlotOf(Record.data(), F_MEMO, BLOB_SLOT_BLOCK), 0);
  Cursor->FreeBlob(F_MEMO, Record.data());
  EXPECT_GT(SlotOf(Record.data(), F_MEMO, BLOB_SLOT_BLOCK), 0);
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
  // A freed handle left in a copy is no open blob.
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->OpenBlob(F_MEMO, wrong.data()); }), TARNEX_INVALIDBLOBOFFSET);
  // 256 open blobs at most.
  std::vector<std::vector<uint8_t>> copies(128, Record);
  for (auto& c : copies) {
    Cursor->OpenBlob(F_MEMO, c.data());
    Cursor->OpenBlob(F_PIC, c.data());
  }
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 256);
  std::vector<uint8_t> one_more = Record;
  try {
    Cursor->OpenBlob(F_MEMO, one_more.data());
    ADD_FAILURE() << "the 257th blob opened";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (256) exceeded");
  }
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 256);
  EXPECT_GT(SlotOf(one_more.data(), F_MEMO, BLOB_SLOT_BLOCK), 0) << "the refused open left the slot alone";
  // Releases both handles of each copy.
  for (auto& c : copies) Cursor->CancelAllBlobs(c.data());
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
}

TEST_F(CursorBlobTest, ChangesLiveUntilPostOrCancel) {
  MakeDocs();
  Insert("a", "original");
  // A blob written through a stream that is closed before the post is
  // stored by the post.
  Update("a", "changed");
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
  ASSERT_TRUE(Seek("a"));
  EXPECT_EQ(Read(F_MEMO), "changed");
  // A cancelled edit drops the change and gives the slot back.
  std::vector<uint8_t> before = Record;
  Write(F_MEMO, "abandoned");
  // Write freed its handle, yet the changed blob still counts as open, since the change is held
  // until a post or cancel.
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 1);
  Cursor->CancelRecord();
  // The cancel alone leaves the blob counted; CancelAllBlobs releases it and restores the record
  // buffer byte for byte.
  Cursor->CancelAllBlobs(Record.data());
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
  EXPECT_EQ(Record, before);
  ASSERT_TRUE(Seek("a"));
  EXPECT_EQ(Read(F_MEMO), "changed");
  // A blob the application keeps open across the post stays usable, and
  // closing it afterwards leaves the stored slot in the buffer.
  Cursor->OpenBlob(F_MEMO, Record.data(), BLOB_OPENREADWRITE);
  // "changed" is 7 bytes, so writing at offset 7 appends; the size becomes 12.
  Cursor->PutBlob(F_MEMO, Record.data(), 7, 5, reinterpret_cast<const uint8_t*>(" more"));
  Cursor->ModifyRecord(Record.data());
  EXPECT_LT(SlotOf(Record.data(), F_MEMO, BLOB_SLOT_BLOCK), 0);
  EXPECT_EQ(Cursor->GetBlobSize(F_MEMO, Record.data()), 12);
  Cursor->FreeBlob(F_MEMO, Record.data());
  std::vector<uint8_t> stored(Record.size());
  // After the free, the buffer matches the stored record, so the slot holds the stored block
  // number again.
  Cursor->GetCurrentRecord(stored.data());
  EXPECT_EQ(std::memcmp(Record.data(), stored.data(), stored.size()), 0);
  EXPECT_EQ(Read(F_MEMO), "changed more");
  // A clone carries copies of the blobs into a new record.
  ASSERT_TRUE(Seek("a"));
  Cursor->CancelRecord();
  ASSERT_EQ(Cursor->CloneCurrentRecord(Record.data()), 0);
  Cursor->PutField(F_NAME, Record.data(), "clone", 5);
  int32_t blocks = Cursor->GetPhysicalBlocksUsed();
  Cursor->AppendRecord(Record.data());
  // "changed more" fits in a single block, so the clone adds exactly one.
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), blocks + 1) << "a chain of its own";
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
  // Changing the original afterwards proves that the clone's chain is separate.
  Update("a", "only a");
  ASSERT_TRUE(Seek("clone"));
  EXPECT_EQ(Read(F_MEMO), "changed more");
}

TEST_F(CursorBlobTest, FailedPostsLeaveChainsAndBlobsAsTheyWere) {
  MakeDocs();
  // 700 bytes take 2 blocks each, since 494 < 700 ≤ 988.
  for (int i = 0; i < 20; ++i) Insert("r" + std::to_string(i), Text(700, static_cast<char>('a' + i)));
  int32_t blocks = Cursor->GetPhysicalBlocksUsed();
  int32_t signature = Cursor->GetDataFile()->GetLastBlobSignature();
  // Each pass fails a different one of the first four writes of the append's flush.
  for (int nth : {1, 2, 3, 4}) {
    SCOPED_TRACE(nth);
    Cursor->InitRecord(Record.data());
    Cursor->PutField(F_NAME, Record.data(), "new", 3);
    // 1500 bytes need 4 blocks, because 3 × 494 = 1482 is too few.
    Write(F_MEMO, Text(1500, 'z'));
    {
      // The fault is active only inside this scope, so the checks after it run with normal writes.
      TTARNEXFaultFileLayer layer;
      layer.FailAt(TOSFileOp::Write, nth, EIO);
      EXPECT_EQ(ErrorCodeOf([&] { Cursor->AppendRecord(Record.data()); }), TARNEX_OSUNKNOWN);
    }
    EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), blocks);
    // The failed append gives back its blob signature as well as its blocks.
    EXPECT_EQ(Cursor->GetDataFile()->GetLastBlobSignature(), signature);
    EXPECT_EQ(Cursor->GetTotalRecordCount(), 20);
    // The change is still there for another try.
    EXPECT_EQ(Cursor->GetOpenBlobCount(), 1);
    // Released so that each pass starts with no open blob.
    Cursor->CancelAllBlobs(Record.data());
  }
  // What reached the disk of the failed inserts was put back at once.
  Reopen();
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), blocks);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 20);
  // An update whose flush fails keeps the old content on disk and the new
  // one in the buffer; the retry stores it.
  ASSERT_TRUE(Seek("r3"));
  // 2000 bytes need 5 blocks where r3 had 2, so the update must add three more.
  Write(F_MEMO, Text(2000, 'y'));
  {
    TTARNEXFaultFileLayer layer;
    layer.FailAt(TOSFileOp::Write, 2, EIO);
    EXPECT_NE(ErrorCodeOf([&] { Cursor->ModifyRecord(Record.data()); }), 0);
  }
  // The block count is unchanged after the failure, so the three new blocks were given back.
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), blocks);
  // The record is still in its edit with the new blob, so a second post stores it.
  Cursor->ModifyRecord(Record.data());
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
  Reopen();
  ASSERT_TRUE(Seek("r3"));
  EXPECT_EQ(Read(F_MEMO), Text(2000, 'y'));
  ASSERT_TRUE(Seek("r4"));
  // r4 was written with seed 'a' + 4, and its memo is untouched.
  EXPECT_EQ(Read(F_MEMO), Text(700, 'e'));
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 20);
}

TEST_F(CursorBlobTest, TriggersReadTheOldContents) {
  MakeDocs();
  Insert("a", "before");
  std::vector<std::string> seen;
  Engine.FEvents.OnTrigger = [&](TTARNEXTriggerType type, TTARNEXSessionManager*, uint8_t* oldRecord, uint8_t*,
                                 int32_t, TTARNEXCursor* cursor, TTARNEXDatabaseManager*) {
    // Only after-update and after-delete events are handled, where oldRecord holds the image
    // before the change.
    if (type != ttAfterUpdate && type != ttAfterDelete) return;
    // The blob is opened through the old image, so the trigger sees the content before the change.
    int32_t size = cursor->OpenBlob(F_MEMO, oldRecord);
    std::string s(static_cast<size_t>(size), '\0');
    cursor->GetBlob(F_MEMO, oldRecord, 0, size, reinterpret_cast<uint8_t*>(s.data()));
    cursor->FreeBlob(F_MEMO, oldRecord);
    seen.push_back(s);
  };
  Update("a", "after");
  ASSERT_TRUE(Seek("a"));
  Cursor->CancelRecord();
  Cursor->DeleteRecord(Record.data());
  Engine.FEvents.OnTrigger = nullptr;
  // The update's old image holds "before", and the delete's old image holds "after".
  EXPECT_EQ(seen, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(Cursor->GetOpenBlobCount(), 0);
}

TEST_F(CursorBlobTest, TextIndexedTablesRefuseChangesForNow) {
  MakeTestTable(*Session, Dir.Path(), "Docs", {Field("Name", TYPE_ZSTRING, 20), Field("Memo", TYPE_BLOB, 0, SUBTYPE_MEMO)});
  {
    // Only creation validates slot 31; name the memo there directly.
    Open(true);
    // Makes the text index key on the memo field only.
    TTARNEXIndexDefinition d = Cursor->GetIndexFile()->GetIndexDefinition(TEXT_INDEX_POS);
    d.KeyFieldCount = 1;
    d.KeyFields[0] = F_MEMO;
    Cursor->GetIndexFile()->SetIndexDefinition(TEXT_INDEX_POS, d);
  }
  Cursor->InitRecord(Record.data());
  Write(F_MEMO, "words to index");
  // The append is refused, and nothing of it is stored: no record and no blob block.
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->AppendRecord(Record.data()); }), TARNEX_SEARCHCOLREQD);
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 0);
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), 0);
}

TEST_F(CursorBlobTest, EncryptedBlobsAreUnreadableWithoutThePassword) {
  TTARNEXCreateTableRequest r;
  r.Fields = {Field("Name", TYPE_ZSTRING, 20), Field("Memo", TYPE_BLOB, 0, SUBTYPE_MEMO)};
  r.IndexCount = 1;
  // The create request holds one index, placed in slot 1.
  r.Indexes[1] = IndexOn("ByName", {F_NAME}, true);
  r.Encrypted = true;
  r.Password = "blob secret";
  Db = Session->OpenDatabase("test", Dir.Path(), false, false);
  {
    // The creating cursor is scoped so that it is gone before the database closes.
    TTARNEXCursor creator(Db);
    creator.SetTableName("Docs");
    creator.SetExclusive(true);
    creator.CreateTable(r);
  }
  Session->CloseDatabase(Db);
  Open();
  Insert("a", "confidential memo text");
  Reopen();
  ASSERT_TRUE(Seek("a"));
  EXPECT_EQ(Read(F_MEMO), "confidential memo text");
  Cursor.reset();
  Session->CloseDatabase(Db);
  Db = nullptr;
  // The raw blob file is searched for the plaintext; being longer than 512 bytes shows the memo's
  // data did reach the file.
  std::ifstream in(Dir.Path("Docs.blb"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find("confidential"), std::string::npos);
  EXPECT_GT(bytes.size(), 512u);
}

TEST_F(CursorBlobTest, EmptyTableStartsAgainFromNothing) {
  MakeDocs();
  Cursor.reset();
  Session->CloseDatabase(Db);
  // Emptying needs the table alone and writable.
  Open();
  // A shared open is refused with NEEDEXCLACCESS.
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->EmptyTable(); }), TARNEX_NEEDEXCLACCESS);
  Cursor.reset();
  Session->CloseDatabase(Db);
  Open(true);
  // Each record has a 3000-byte memo seeded by the name's first letter and a 700-byte pic.
  for (const char* name : {"alpha", "beta", "gamma"}) Insert(name, Text(3000, name[0]), Text(700, 'p'));
  auto size = [&](const char* ext) { return std::filesystem::file_size(Dir.Path(std::string("Docs") + ext)); };
  uintmax_t blobHeader = BLOB_HEADER_SIZE;
  // Flushed so that the file sizes on disk include the inserts.
  Cursor->FlushBuffers(true);
  ASSERT_GT(size(".blb"), blobHeader);

  Cursor->EmptyTable();
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 0);
  EXPECT_EQ(Cursor->GetNextRecord(Record.data()), TARNEX_EOF);
  // The blob file shrinks back to its header alone, and the index file to the start of its pages.
  EXPECT_EQ(size(".blb"), blobHeader) << "the space is given back";
  EXPECT_EQ(size(".idx"), static_cast<uintmax_t>(INDEX_PAGES_OFFSET));
  EXPECT_FALSE(Seek("beta"));

  // Numbering starts again, the indexes and blobs work as in a new table.
  EXPECT_EQ(Insert("delta", "memo"), 1);
  EXPECT_EQ(GetInt32(Record.data() + RECORD_ID_OFFSET), 1);
  Cursor.reset();
  Session->CloseDatabase(Db);
  Open();
  ASSERT_TRUE(Seek("delta"));
  EXPECT_EQ(Read(F_MEMO), "memo");
  EXPECT_EQ(Cursor->GetTotalRecordCount(), 1);
  EXPECT_EQ(Cursor->GetIndexName(), "ByName") << "index definitions stay";
}

}  // namespace
}  // namespace tarnex
