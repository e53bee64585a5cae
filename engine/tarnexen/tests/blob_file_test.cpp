/*
 * Exercises the blob file end to end: its on-disk header and block layout, chains of fixed-size
 * blocks that each hold one blob, zlib compression, reads at offsets, read-ahead, stale-copy
 * detection by signature, the free-block chain, encryption and the refusal of damaged files. A
 * fixture builds files in a temporary directory through Make, Create and Open. Flush writes the
 * buffers and then the header, so the bytes on disk can be inspected. With the default 512-byte
 * block, each block carries an 18-byte header (previous and next block number, Length, Signature,
 * TotalLength) and 494 data bytes, and the tests patch those offsets directly to fake damage.
 */
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/cipher.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/password.h"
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

// Deterministic test bytes: byte i is seed + 7i + i/251, truncated to 8 bits, so neighbouring
// blocks differ and two seeds give different blobs; for seed 1, bytes 0, 1 and 2 are 1, 8 and 15.
std::vector<uint8_t> Content(size_t size, uint8_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / 251);
  return bytes;
}

// Offset of block n's header in the file (block size 512).
size_t BlockAt(int n) { return 512 + size_t(n - 1) * 512; }

// Each test gets a fresh temporary directory, engine manager, owner and client; Memo is a blob
// field without a compression level, used wherever a field definition is needed.
class BlobFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TTARNEXBlobFile> Make(TestOwner& owner, int32_t blockSize = 512) {
    return std::make_unique<TTARNEXBlobFile>(&owner, &Engine, false, blockSize);
  }

  // Creates the file and flushes at once, so the header is already on disk before any blob is
  // written; the returned file stays open.
  std::unique_ptr<TTARNEXBlobFile> Create(int32_t blockSize = 512, const std::string& name = "t.blb") {
    auto file = Make(Owner, blockSize);
    file->CreateFile(Dir.Path(name));
    Flush(*file);
    return file;
  }

  // Reopens with the owner's Exclusive flag, which StaleRecordCopiesAreDetectedBySignature clears
  // so that a second writer can share the file.
  std::unique_ptr<TTARNEXBlobFile> Open(const std::string& name = "t.blb") {
    auto file = Make(Owner);
    file->OpenFile(Dir.Path(name), Owner.Exclusive, false);
    return file;
  }

  // FlushBuffers reports whether it wrote anything, and that result is handed to WriteHeader;
  // tests call this before inspecting file bytes or sizes.
  static void Flush(TTARNEXBlobFile& file) {
    bool wrote = file.FlushBuffers();
    file.WriteHeader(wrote);
  }

  // With a field the blob goes through ReadBlob, which undoes the field's compression; without
  // one, ReadStored returns the stored bytes as they are. Any result other than Read fails the
  // test, but the content is still returned.
  std::vector<uint8_t> Read(TTARNEXBlobFile& file, int32_t block, int32_t signature,
                            const TTARNEXFieldDefinition* field = nullptr) {
    std::vector<uint8_t> content;
    TTARNEXBlobReadResult r = field ? file.ReadBlob(&Client, *field, block, signature, content)
                                    : file.ReadStored(&Client, block, signature, content);
    EXPECT_EQ(r, TTARNEXBlobReadResult::Read);
    return content;
  }

  TempDir Dir;
  TTARNEXEngineManager Engine;
  TestOwner Owner;
  TestClient Client;
  TTARNEXFieldDefinition Memo = Field("Notes", TYPE_BLOB, 0, SUBTYPE_MEMO);
};

// One header write makes the first int32 1; byte 8 is the version, bytes 9..24 the MD5 of the
// engine signature, then NextFreeBlock and NextEndingBlock. A 600-byte blob splits as 494 + 106
// over blocks 1 and 2, and NextEndingBlock moves from 1 to 3.
TEST_F(BlobFileTest, FileAndBlockLayoutByteForByte) {
  auto file = Create();
  std::vector<uint8_t> bytes = ReadWholeFile(Dir.Path("t.blb"));
  ASSERT_EQ(bytes.size(), 512u);
  EXPECT_EQ(GetInt32(bytes.data() + 0), 1);  // one header write
  EXPECT_EQ(bytes[8], 6);
  TMD5Digest signature = MD5String(DEFAULT_ENGINE_SIGNATURE);
  EXPECT_EQ(std::memcmp(bytes.data() + 9, signature.v.data(), 16), 0);
  EXPECT_EQ(GetInt32(bytes.data() + 25), 0);  // NextFreeBlock
  EXPECT_EQ(GetInt32(bytes.data() + 29), 1);  // NextEndingBlock

  std::vector<uint8_t> content = Content(600);
  // Chain 0 means the record has no blob yet, so a new chain is allocated and its first block
  // number, 1, is returned.
  EXPECT_EQ(file->WriteStored(&Client, 0, 77, content), 1);
  Flush(*file);
  file->CloseFile();
  bytes = ReadWholeFile(Dir.Path("t.blb"));
  ASSERT_EQ(bytes.size(), 512u + 2 * 512);
  EXPECT_EQ(GetInt32(bytes.data() + 29), 3);
  const uint8_t* b1 = bytes.data() + BlockAt(1);
  EXPECT_EQ(GetInt32(b1 + 0), 0);       // PrevNumber
  EXPECT_EQ(GetInt32(b1 + 4), 2);       // NextNumber
  EXPECT_EQ(GetUInt16(b1 + 8), 494);    // Length
  EXPECT_EQ(GetInt32(b1 + 10), 77);     // Signature
  EXPECT_EQ(GetInt32(b1 + 14), 600);    // TotalLength
  EXPECT_EQ(std::memcmp(b1 + 18, content.data(), 494), 0);
  const uint8_t* b2 = bytes.data() + BlockAt(2);
  EXPECT_EQ(GetInt32(b2 + 0), 1);
  EXPECT_EQ(GetInt32(b2 + 4), 0);
  EXPECT_EQ(GetUInt16(b2 + 8), 106);
  // Only the first block carries Signature and TotalLength; later blocks leave both 0.
  EXPECT_EQ(GetInt32(b2 + 10), 0);
  EXPECT_EQ(GetInt32(b2 + 14), 0);
  EXPECT_EQ(std::memcmp(b2 + 18, content.data() + 494, 106), 0);
  // The unused tail of the last block is zero-filled on disk.
  for (size_t i = 18 + 106; i < 512; ++i) EXPECT_EQ(b2[i], 0) << i;
}

// Data per block is the block size less the 18-byte header: 494 for 512, 46 for 64, 65518 for
// 65536. One byte past a multiple starts a new block holding 1 byte, e.g. 989 = 2 * 494 + 1 takes
// 3 blocks.
TEST_F(BlobFileTest, BlobSizesAtBlockBoundaries) {
  struct Case {
    int32_t BlockSize;
    size_t Size;
    int32_t Blocks;      // blocks the chain takes
    int32_t LastLength;  // Length of its last block
  } cases[] = {
      {512, 1, 1, 1},      {512, 494, 1, 494},  {512, 495, 2, 1},   {512, 988, 2, 494},
      {512, 989, 3, 1},    {64, 46, 1, 46},     {64, 47, 2, 1},     {65536, 65518, 1, 65518},
      {65536, 65519, 2, 1},
  };
  for (const Case& c : cases) {
    std::string name = "b" + std::to_string(c.BlockSize) + "_" + std::to_string(c.Size) + ".blb";
    auto file = Create(c.BlockSize, name);
    std::vector<uint8_t> content = Content(c.Size);
    int32_t first = file->WriteStored(&Client, 0, 5, content);
    Flush(*file);
    EXPECT_EQ(file->GetIOBlocksUsed(), c.Blocks) << name;
    // On a fresh file the chain occupies blocks 1..Blocks in order, so block number Blocks is the
    // last one.
    TTARNEXBlock* last = file->GetBlock(&Client, c.Blocks);
    EXPECT_EQ(last->GetLength(), c.LastLength) << name;
    EXPECT_EQ(last->GetNextNumber(), 0) << name;
    file->PutBuffer(last);
    // Drops the cache so that the read below comes from the file, not from buffers written moments
    // ago.
    file->FreeBuffers();
    EXPECT_EQ(Read(*file, first, 5), content) << name;
    file->CloseFile();
  }
}

TEST_F(BlobFileTest, ChainsAreRewrittenInPlaceAndKeptWhenEmptied) {
  auto file = Create();
  // 3 * 494 bytes fill blocks 1..3 exactly; grown is the file size with those three blocks.
  const int32_t first = file->WriteStored(&Client, 0, 1, Content(3 * 494));
  Flush(*file);
  const int64_t grown = file->GetSize();

  // Shrinking to one block keeps blocks 2 and 3 linked but unread.
  EXPECT_EQ(file->WriteStored(&Client, first, 2, Content(10, 9)), first);
  EXPECT_EQ(Read(*file, first, 2), Content(10, 9));
  // The read above returned only 10 bytes although block 1 still points at block 2.
  TTARNEXBlock* b = file->GetBlock(&Client, first);
  EXPECT_EQ(b->GetNextNumber(), 2);
  file->PutBuffer(b);
  // Growing again reuses them before taking new blocks.
  file->WriteStored(&Client, first, 3, Content(3 * 494, 4));
  // No block was appended: the three linked blocks sufficed.
  EXPECT_EQ(file->GetIOBlocksUsed(), 3);

  // A deleted record's blob is emptied: signature and length 0 on the first
  // block, the chain stays with the slot.
  EXPECT_EQ(file->WriteStored(&Client, first, 4, {}), first);
  EXPECT_TRUE(Read(*file, first, 4).empty());
  int32_t length = -1;
  // GetStoredLength checks the signature as a read does and reports the stored byte count, 0 here.
  EXPECT_EQ(file->GetStoredLength(&Client, first, 4, length), TTARNEXBlobReadResult::Read);
  EXPECT_EQ(length, 0);
  // The next record in that slot inherits the chain: the file does not grow.
  std::vector<uint8_t> next = Content(2 * 494 + 100, 8);
  // 2 * 494 + 100 bytes need three blocks, exactly the inherited chain, so size and block count
  // match the state after the first write.
  EXPECT_EQ(file->WriteStored(&Client, first, 5, next), first);
  Flush(*file);
  EXPECT_EQ(file->GetSize(), grown);
  EXPECT_EQ(file->GetIOBlocksUsed(), 3);
  file->FreeBuffers();
  EXPECT_EQ(Read(*file, first, 5), next);

  // Without a chain an empty blob takes no block at all.
  EXPECT_EQ(file->WriteStored(&Client, 0, 6, {}), 0);
  EXPECT_TRUE(Read(*file, 0, 6).empty());
  file->CloseFile();
}

TEST_F(BlobFileTest, CompressedFieldsStoreTheZlibStream) {
  auto file = Create();
  TTARNEXFieldDefinition packed = Memo;
  packed.Compression = 6;
  std::string text;
  for (int i = 0; i < 400; ++i) text += "Line " + std::to_string(i % 17) + " of a long memo\n";
  std::vector<uint8_t> content(text.begin(), text.end());
  // WriteBlob compresses with the field's level before storing; level 6 matches the compress2 call
  // below, so the stored bytes must equal zlib's own output.
  int32_t first = file->WriteBlob(&Client, packed, 0, 11, content);

  std::vector<uint8_t> expected(compressBound(content.size()));
  uLongf size = expected.size();
  ASSERT_EQ(compress2(expected.data(), &size, content.data(), content.size(), 6), Z_OK);
  expected.resize(size);
  int32_t stored = 0;
  file->GetStoredLength(&Client, first, 11, stored);
  EXPECT_EQ(stored, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(Read(*file, first, 11), expected);  // the stored bytes are the stream
  EXPECT_EQ(Read(*file, first, 11, &packed), content);
  // The stored (compressed) length decides the block count, ceil(stored / 494): 700 stored bytes
  // would take (700 + 493) / 494 = 2 blocks.
  EXPECT_EQ(file->GetIOBlocksUsed(), (stored + 493) / 494);

  // An empty content is never compressed; a field without a level never.
  EXPECT_EQ(file->WriteBlob(&Client, packed, first, 12, {}), first);
  EXPECT_TRUE(Read(*file, first, 12, &packed).empty());
  // Memo has no level, so the content is stored raw and ReadStored returns it unchanged.
  file->WriteBlob(&Client, Memo, first, 13, content);
  EXPECT_EQ(Read(*file, first, 13), content);

  // An inflated size is held to the limit it is read under.
  file->WriteBlob(&Client, packed, first, 14, content);
  std::vector<uint8_t> out;
  // The last argument caps the inflated size one byte below the real length, so the read must fail
  // with TARNEX_UNCOMPRESS.
  EXPECT_EQ(ErrorCodeOf([&] { file->ReadBlob(&Client, packed, first, 14, out, content.size() - 1); }),
            TARNEX_UNCOMPRESS);
  file->CloseFile();
}

// 1500 bytes span blocks 1..4 (494 + 494 + 494 + 18). Copied is the count clipped to what remains
// after the offset: offset 1000 with count 1000 copies 500, and offsets at or past 1500 copy 0.
TEST_F(BlobFileTest, ReadsAtOffsets) {
  auto file = Create();
  std::vector<uint8_t> content = Content(1500);
  int32_t first = file->WriteStored(&Client, 0, 3, content);
  Flush(*file);
  file->FreeBuffers();
  struct Case {
    int64_t Offset;
    int32_t Count;
    int32_t Copied;
  } cases[] = {{0, 10, 10},     {490, 10, 10},  {494, 494, 494}, {1000, 1000, 500},
               {1499, 5, 1},    {1500, 5, 0},   {4000, 5, 0},    {0, 0, 0}};
  for (const Case& c : cases) {
    // One spare byte preset to 0xEE reveals any write beyond the copied count.
    std::vector<uint8_t> out(static_cast<size_t>(c.Count) + 1, 0xEE);
    int32_t copied = -1;
    EXPECT_EQ(file->ReadStoredAt(&Client, first, 3, c.Offset, c.Count, out.data(), copied),
              TTARNEXBlobReadResult::Read);
    ASSERT_EQ(copied, c.Copied) << c.Offset;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + copied, content.begin() + c.Offset)) << c.Offset;
    EXPECT_EQ(out[static_cast<size_t>(copied)], 0xEE) << c.Offset;  // nothing written past the count
  }
  int32_t copied = 0;
  // A negative offset is an error, not an empty read, even with a null buffer.
  EXPECT_EQ(ErrorCodeOf([&] { file->ReadStoredAt(&Client, first, 3, -1, 5, nullptr, copied); }),
            TARNEX_INVALIDBLOBOFFSET);
  file->CloseFile();
}

// Blob 1 takes blocks 1..20 and blob 2 blocks 21..30, so a read-ahead that ignored the blob's end
// would pull in blob 2's blocks.
TEST_F(BlobFileTest, ReadAheadFollowsTheRemainingBytesAndTheSetting) {
  {
    auto file = Create();
    file->WriteStored(&Client, 0, 1, Content(20 * 494));
    file->WriteStored(&Client, 0, 2, Content(10 * 494));  // blocks 21..30 follow
    Flush(*file);
    file->CloseFile();
  }
  struct Case {
    int32_t Setting;
    int64_t Reads;  // the first block alone, then the rest in pieces of the setting
  } cases[] = {{1, 20}, {8, 4}, {19, 2}, {100, 2}};
  // The first block is read alone, then the 19 remaining blocks in pieces of at most the setting:
  // 1 gives 1 + 19 = 20 reads, 8 gives 1 + 3 (8, 8, 3) = 4, 19 or 100 give 1 + 1 = 2.
  for (const Case& c : cases) {
    // A new file object each time, with an empty cache and its own counters.
    auto file = Open();
    Client.ReadAhead = c.Setting;
    Read(*file, 1, 1);
    EXPECT_EQ(file->GetReads(), c.Reads) << c.Setting;
    EXPECT_EQ(file->GetTotalReads(), 20 * 512) << c.Setting;  // never beyond the blob's own blocks
    file->CloseFile();
  }
}

TEST_F(BlobFileTest, StaleRecordCopiesAreDetectedBySignature) {
  {
    auto file = Create();
    file->WriteStored(&Client, 0, 100, Content(700));
    Flush(*file);
    file->CloseFile();
  }
  // Shared opening, so that the second engine below can open the same file for writing.
  Owner.Exclusive = false;
  auto reader = Open();
  // The reader's cache holds the first block with signature 100.
  EXPECT_EQ(Read(*reader, 1, 100), Content(700));
  std::vector<uint8_t> out;
  // Signature 99 does not match block 1's 100: the result is Stale and nothing is copied.
  EXPECT_EQ(reader->ReadStored(&Client, 1, 99, out), TTARNEXBlobReadResult::Stale);
  EXPECT_TRUE(out.empty());

  // Another process rewrites the blob with a new signature.
  TTARNEXEngineManager otherEngine;
  TestOwner otherOwner;
  otherOwner.Exclusive = false;
  // A separate engine manager and owner act as the other process; its writes do not pass through
  // the reader's cache.
  TTARNEXBlobFile writer(&otherOwner, &otherEngine, false, 512);
  writer.OpenFile(Dir.Path("t.blb"), false, false);
  writer.WriteStored(&Client, 1, 101, Content(900, 3));
  Flush(writer);

  // With the fresh record's signature the cached first block looks stale
  // until the read lock's change check drops the cache; then the blob reads.
  struct LockingClient : TestClient {
    bool TakeCacheReadLock(TTARNEXBufferedFile* file) override {
      ++LockCalls;
      if (!file->CheckForChanges()) return true;
      file->FreeBuffers();
      return false;
    }
  } locking;
  // Signature 101 first meets the cached block with 100; the read must still succeed, and the test
  // expects at least one TakeCacheReadLock call on the way.
  EXPECT_EQ(reader->ReadStored(&locking, 1, 101, out), TTARNEXBlobReadResult::Read);
  EXPECT_EQ(out, Content(900, 3));
  EXPECT_GE(locking.LockCalls, 1);
  // A record copy from before the rewrite is stale.
  EXPECT_EQ(reader->ReadStored(&locking, 1, 100, out), TTARNEXBlobReadResult::Stale);
  writer.CloseFile();
  reader->CloseFile();
}

// Each case patches a copy of a known-good file and expects the read to end with the given engine
// code; code 0 means the intact file reads without error.
TEST_F(BlobFileTest, DamagedChainsGiveErrorsNotOverflows) {
  TTARNEXFieldDefinition packed = Memo;
  packed.Compression = 9;
  {
    auto file = Create();
    file->WriteStored(&Client, 0, 1, Content(3 * 494));     // blocks 1..3
    // Written after blob 1 on a fresh file, so this chain starts at block 4, the block the
    // compressed cases read.
    file->WriteBlob(&Client, packed, 0, 2, Content(5000));  // a compressed blob after them
    Flush(*file);
    file->CloseFile();
  }
  const std::vector<uint8_t> good = ReadWholeFile(Dir.Path("t.blb"));
  // set32 and set16 return closures that patch a value at a file offset, so each case's damage is
  // stated as data.
  auto set32 = [](size_t off, int32_t v) { return [=](std::vector<uint8_t>& b) { PutInt32(b.data() + off, v); }; };
  auto set16 = [](size_t off, uint16_t v) { return [=](std::vector<uint8_t>& b) { PutUInt16(b.data() + off, v); }; };
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    int32_t Block;
    bool Compressed;
    uint16_t Code;
  } cases[] = {
      {"intact", [](std::vector<uint8_t>&) {}, 1, false, 0},
      {"total length huge", set32(BlockAt(1) + 14, 2000000000), 1, false, TARNEX_MEMOCORRUPT},
      {"total length negative", set32(BlockAt(1) + 14, -5), 1, false, TARNEX_MEMOCORRUPT},
      {"next beyond the file", set32(BlockAt(1) + 4, 4000), 1, false, TARNEX_MEMOCORRUPT},
      {"next negative", set32(BlockAt(1) + 4, -2), 1, false, TARNEX_MEMOCORRUPT},
      {"next to itself", set32(BlockAt(2) + 4, 2), 1, false, TARNEX_MEMOCORRUPT},
      {"cycle back to the start", set32(BlockAt(2) + 4, 1), 1, false, TARNEX_MEMOCORRUPT},
      {"chain ends early", set32(BlockAt(2) + 4, 0), 1, false, TARNEX_ENDOFBLOB},
      {"length beyond the block", set16(BlockAt(2) + 8, 495), 1, false, TARNEX_MEMOCORRUPT},
      {"zero-length blocks in a cycle",
       [=](std::vector<uint8_t>& b) {
         // Blocks 2 and 3 lose their data and 3 points back to 2: a chain that yields no bytes
         // however often it is followed, yet the read must still end with TARNEX_MEMOCORRUPT.
         set16(BlockAt(2) + 8, 0)(b);
         set16(BlockAt(3) + 8, 0)(b);
         set32(BlockAt(3) + 4, 2)(b);
       },
       1, false, TARNEX_MEMOCORRUPT},
      {"first block beyond the file", [](std::vector<uint8_t>&) {}, 99, false, TARNEX_MEMOCORRUPT},
      {"compressed stream damaged", [](std::vector<uint8_t>& b) { b[BlockAt(4) + 18 + 20] ^= 0x55; }, 4, true,
       TARNEX_UNCOMPRESS},
      {"compressed length cut", set32(BlockAt(4) + 14, 30), 4, true, TARNEX_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.Damage(bytes);
    WriteWholeFile(Dir.Path("d.blb"), bytes);
    auto file = Open("d.blb");
    std::vector<uint8_t> out;
    // The signature comes from the case's own bytes, so the signature check passes and the damage
    // decides the result; block 99 lies past the byte vector, so block 1's signature is used for
    // that case.
    int32_t signature = GetInt32(bytes.data() + BlockAt(c.Block == 99 ? 1 : c.Block) + 10);
    EXPECT_EQ(ErrorCodeOf([&] { file->ReadBlob(&Client, c.Compressed ? packed : Memo, c.Block, signature, out); }),
              c.Code)
        << c.Name;
    file->CloseFile();
  }
}

TEST_F(BlobFileTest, DamagedHeadersAreRefusedOnOpen) {
  {
    auto file = Create();
    // 494 + 494 + 12 bytes take 3 blocks, so NextEndingBlock is 4 and the file is 4 * 512 bytes;
    // the case that sets it to 5 claims a block the file lacks.
    file->WriteStored(&Client, 0, 1, Content(1000));  // 3 blocks
    Flush(*file);
    file->CloseFile();
  }
  const std::vector<uint8_t> good = ReadWholeFile(Dir.Path("t.blb"));
  auto set32 = [](size_t off, int32_t v) { return [=](std::vector<uint8_t>& b) { PutInt32(b.data() + off, v); }; };
  auto set8 = [](size_t off, uint8_t v) { return [=](std::vector<uint8_t>& b) { b[off] = v; }; };
  struct Case {
    const char* Name;
    std::function<void(std::vector<uint8_t>&)> Damage;
    uint16_t Code;
  } cases[] = {
      {"intact", [](std::vector<uint8_t>&) {}, 0},
      {"stored dirty byte", set8(33, 1), 0},
      {"version 5", set8(8, 5), TARNEX_OLDVERSION},
      {"version 9", set8(8, 9), TARNEX_BADSIGNATURE},
      {"foreign signature", set8(9, 0x42), TARNEX_BADSIGNATURE},
      {"short header", [](std::vector<uint8_t>& b) { b.resize(100); }, TARNEX_HEADERCORRUPT},
      {"next ending 0", set32(29, 0), TARNEX_HEADERCORRUPT},
      {"blocks beyond the file", set32(29, 5), TARNEX_HEADERCORRUPT},
      {"blocks beyond any file", set32(29, 2147483647), TARNEX_HEADERCORRUPT},
      {"free head beyond the blocks", set32(25, 4), TARNEX_HEADERCORRUPT},
      {"free head negative", set32(25, -1), TARNEX_HEADERCORRUPT},
  };
  // A nonzero dirty byte at offset 33 still opens; version 5 is refused as old and version 9 as
  // foreign; a free head of 4 equals NextEndingBlock, one past the last block.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.Damage(bytes);
    WriteWholeFile(Dir.Path("d.blb"), bytes);
    auto file = Make(Owner);
    EXPECT_EQ(ErrorCodeOf([&] { file->OpenFile(Dir.Path("d.blb"), true, false); }), c.Code) << c.Name;
    // A refused open must leave the file closed; CloseFile is still called in every case.
    EXPECT_EQ(file->IsOpen(), c.Code == 0) << c.Name;
    file->CloseFile();
  }
  // A block size the data header cannot have had.
  auto odd = Make(Owner, 40);
  EXPECT_EQ(ErrorCodeOf([&] { odd->OpenFile(Dir.Path("t.blb"), true, false); }), TARNEX_HEADERCORRUPT);
  EXPECT_EQ(ErrorCodeOf([&] { odd->CreateFile(Dir.Path("n.blb")); }), TARNEX_BLOBLIMIT);
}

TEST_F(BlobFileTest, FreeChainIsLastInFirstOut) {
  auto file = Create();
  int32_t a = file->WriteStored(&Client, 0, 1, Content(4 * 494));  // blocks 1..4
  int32_t b = file->WriteStored(&Client, 0, 2, Content(2 * 494));  // blocks 5..6
  // Nothing is free yet, so the next block is the one past the end, 7.
  EXPECT_EQ(file->GetNextFreeBlockNumber(), 7);
  file->WriteStored(&Client, a, 3, Content(494 + 1));
  // The 495-byte rewrite uses blocks 1 and 2; FreeBlocksBeyond frees 3 and then 4, and the last
  // block freed becomes the head, 4.
  file->FreeBlocksBeyond(&Client, a, 494 + 1);  // blocks 3 and 4 go, in chain order
  EXPECT_EQ(file->Header().NextFreeBlock, 4);
  // Freeing 5 and then 6 puts 6 at the head, and GetNextFreeBlockNumber now names it instead of 7.
  file->FreeChain(&Client, b);
  EXPECT_EQ(file->Header().NextFreeBlock, 6);
  EXPECT_EQ(file->GetNextFreeBlockNumber(), 6);
  EXPECT_EQ(Read(*file, a, 3), Content(494 + 1));
  // Block 2 now ends blob a's chain.
  TTARNEXBlock* last = file->GetBlock(&Client, 2);
  EXPECT_EQ(last->GetNextNumber(), 0);
  file->PutBuffer(last);
  EXPECT_EQ(ErrorCodeOf([&] { file->CheckHeader(); }), 0);

  // A new chain takes 6, 5, 4, 3 before it grows the file.
  file->WriteStored(&Client, 0, 4, Content(5 * 494));
  std::vector<int32_t> order;
  for (int32_t n = 6; n != 0;) {
    TTARNEXBlock* blk = file->GetBlock(&Client, n);
    order.push_back(n);
    n = blk->GetNextNumber();
    file->PutBuffer(blk);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{6, 5, 4, 3, 7}));
  EXPECT_EQ(file->Header().NextFreeBlock, 0);
  EXPECT_EQ(file->GetIOBlocksUsed(), 7);
  Flush(*file);
  file->CloseFile();

  // A free chain that points outside the file stops the allocation.
  file = Open();
  // Freeing the chain 6, 5, 4, 3, 7 leaves 7, the last freed, at the head; pointing its next at
  // 90, beyond the 7 blocks, must stop the next allocation with TARNEX_MEMOCORRUPT.
  file->FreeChain(&Client, 6);
  EXPECT_EQ(file->Header().NextFreeBlock, 7);
  TTARNEXBlock* head = file->GetBlock(&Client, 7);
  head->SetNextNumber(90);
  file->PutBuffer(head);
  EXPECT_EQ(ErrorCodeOf([&] { file->WriteStored(&Client, 0, 5, Content(10)); }), TARNEX_MEMOCORRUPT);
  file->CloseFile();
}

TEST_F(BlobFileTest, BlockDataLimits) {
  auto file = Create(64);  // 46 data bytes
  TTARNEXBlock* b = file->AllocateBlock(&Client);
  uint8_t data[64] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  b->PutBlockData(0, 10, data);
  EXPECT_EQ(b->GetLength(), 10);
  b->PutBlockData(4, 2, data);  // the length follows the last write
  EXPECT_EQ(b->GetLength(), 6);
  uint8_t out[64] = {};
  EXPECT_EQ(b->GetBlockData(2, 40, out), 4);  // never past the length
  // out[0] is block byte 2, which holds 3 from the first write; out[2] is block byte 4, which the
  // second write set to 1.
  EXPECT_EQ(out[2], 1);
  // 40 + 7 = 47 exceeds the 46 data bytes.
  EXPECT_EQ(ErrorCodeOf([&] { b->PutBlockData(40, 7, data); }), TARNEX_INVALIDBLOBLEN);
  EXPECT_EQ(ErrorCodeOf([&] { b->SetLength(47); }), TARNEX_INVALIDBLOBLEN);
  // Truncating to 46 while the length is 6 is refused.
  EXPECT_EQ(ErrorCodeOf([&] { b->TruncateBlockData(46); }), TARNEX_INVALIDBLOBLEN);
  b->PutBlockData(0, 46, data);
  b->TruncateBlockData(3);
  EXPECT_EQ(b->GetLength(), 3);
  EXPECT_EQ(b->GetData()[3], 0);
  file->PutBuffer(b);
  file->CloseFile();
}

TEST_F(BlobFileTest, EncryptedBlobFileHasNoPlainBytes) {
  TTARNEXPassword password;
  password.Initialize(Engine, "blob secret");
  TTARNEXTableCipher cipher(Engine, password);
  Owner.Cipher = &cipher;
  std::string text(2000, ' ');
  // A 16-byte marker every 20 bytes, so any block stored unencrypted would contain it.
  for (size_t i = 0; i < text.size(); i += 20) text.replace(i, 16, "PLAINTEXTMARKER!");
  std::vector<uint8_t> content(text.begin(), text.end());
  {
    auto file = Create();
    file->WriteStored(&Client, 0, 7, content);
    Flush(*file);
    EXPECT_EQ(file->Header().VersionNum, 6);  // the header in memory stays plain
    file->CloseFile();
  }
  std::vector<uint8_t> bytes = ReadWholeFile(Dir.Path("t.blb"));
  const std::string marker = "PLAINTEXTMARKER!";
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), marker.begin(), marker.end()), bytes.end());
  EXPECT_NE(bytes[8], 6);  // the header too
  auto file = Open();
  EXPECT_EQ(Read(*file, 1, 7), content);
  file->CloseFile();
  // Without the cipher the header is not even recognised.
  Owner.Cipher = nullptr;
  auto plain = Make(Owner);
  EXPECT_NE(ErrorCodeOf([&] { plain->OpenFile(Dir.Path("t.blb"), true, false); }), 0);
}

TEST_F(BlobFileTest, ClearHeaderEmptiesTheFile) {
  auto file = Create();
  file->WriteStored(&Client, 0, 1, Content(2000));
  // Frees blocks 2..5 of the 5-block chain, so the file has a nonempty free chain before the
  // clear.
  file->FreeBlocksBeyond(&Client, 1, 10);
  Flush(*file);
  // The file returns to its just-created state: only the 512-byte header, no blocks and no free
  // chain, and the next blob starts at block 1 again.
  file->ClearHeader();
  Flush(*file);
  EXPECT_EQ(file->GetSize(), 512);
  EXPECT_EQ(file->GetIOBlocksUsed(), 0);
  EXPECT_EQ(file->Header().NextFreeBlock, 0);
  EXPECT_EQ(file->Header().UpdateStamp, 1);
  EXPECT_EQ(file->WriteStored(&Client, 0, 2, Content(10)), 1);
  file->CloseFile();
}

}  // namespace
}  // namespace tarnex
