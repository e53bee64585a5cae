/*
 * Builds and drops indexes on a six-record People table through the fixture's cursor, then checks
 * each result against the records that are still live. SetUp creates the table with a name, a code
 * and a memo blob plus the ByName index, and appends six records whose codes repeat. Names() and
 * ExpectConsistent() walk the table in physical order, so they see every record whatever indexes
 * exist, and both return the cursor to index 0 afterwards. The tests cover unique builds under
 * each duplicate policy, blob release for removed records, swapping the primary index, dropping
 * slots, the order of definition checks, progress reports, failed writes and leftover backup
 * files.
 */
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/blob_file.h"
#include "engine/tarnexen/btree.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::Field;
using testing::IndexOn;
using testing::MakeTestTable;
using testing::TableFixture;

// Field positions follow the order of the fields given to MakeTestTable, starting at 1 for Name.
constexpr int F_NAME = 1, F_CODE = 2, F_MEMO = 3;

// Six records whose codes repeat: 1 2 1 3 2 1 in physical order.
class IndexBuildTest : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    MakeTestTable(*Session, Dir.Path(), "People",
                  {Field("Name", TYPE_ZSTRING, 20), Field("Code", TYPE_INT32), Field("Memo", TYPE_BLOB, 0, SUBTYPE_MEMO)},
                  {IndexOn("ByName", {F_NAME})});
    OpenTable("People", true);
    int n = 0;
    // Names n1..n6 follow physical order, so a unique index on Code keeps n1 (code 1), n2 (code 2)
    // and n4 (code 3) and treats n3, n5 and n6 as duplicates.
    for (int32_t code : {1, 2, 1, 3, 2, 1}) {
      std::string name = "n" + std::to_string(++n);
      Cursor->InitRecord(Record.data());
      Cursor->PutField(F_NAME, Record.data(), name.data(), name.size());
      Cursor->PutField(F_CODE, Record.data(), &code, 4);
      std::string memo = "memo of " + name;
      // Every record gets its own memo blob, opened for writing and freed before the append;
      // RemovedDuplicatesTakeTheirBlobsAlong depends on these chains.
      Cursor->OpenBlob(F_MEMO, Record.data(), BLOB_OPENREADWRITE);
      Cursor->PutBlob(F_MEMO, Record.data(), 0, static_cast<int32_t>(memo.size()),
                      reinterpret_cast<const uint8_t*>(memo.data()));
      Cursor->FreeBlob(F_MEMO, Record.data());
      Cursor->AppendRecord(Record.data());
    }
  }

  // Names of the live records, sorted.
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    Cursor->SetIndexPos(PHYSICAL_INDEX_POS);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) {
      // The zeroed 32-byte buffer holds the 20-byte Name field with room to spare, so each name
      // ends in a terminator.
      char buf[32] = {};
      Cursor->GetField(F_NAME, Record.data(), buf);
      names.push_back(buf);
    }
    Cursor->SetIndexPos(0);
    // Sorting lets the cases compare names without depending on record order.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every index holds exactly the live records, every page is in a tree or
  // on the free chain, and the record count agrees.
  void ExpectConsistent() {
    std::set<int32_t> live;
    Cursor->SetIndexPos(PHYSICAL_INDEX_POS);
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) live.insert(Cursor->GetCurRecordNumber());
    EXPECT_EQ(static_cast<int32_t>(live.size()), Cursor->GetTotalRecordCount());
    TTARNEXIndexFile* index = Cursor->GetIndexFile();
    std::vector<TTARNEXKeyDescription> descs;
    // Slot 0 is the primary index and slots 1..GetIndexCount() are secondaries, so this builds
    // count + 1 descriptions.
    for (int slot = 0; slot <= index->GetIndexCount(); ++slot)
      descs.push_back(BuildKeyDescription(index->Definition(slot), *Cursor->GetDataFile()));
    std::vector<const TTARNEXKeyDescription*> slots;
    for (auto& d : descs) slots.push_back(&d);
    // An empty string means VerifyIndexFile found nothing wrong; any other text is its report, and
    // EXPECT_EQ prints it.
    EXPECT_EQ(VerifyIndexFile(*index, Cursor.get(), slots), "");
    for (int slot = 0; slot <= index->GetIndexCount(); ++slot) {
      Cursor->SetIndexPos(slot);
      Cursor->SetToBegin();
      std::set<int32_t> seen;
      while (Cursor->GetNextRecord(Record.data()) == 0) seen.insert(Cursor->GetCurRecordNumber());
      EXPECT_EQ(seen, live) << "slot " << slot;
    }
    Cursor->SetIndexPos(0);
  }
};

TEST_F(IndexBuildTest, UniqueIndexOverDuplicatesUnderEachPolicy) {
  struct Answer {
    bool StopAsking;
    bool Continue;
  };
  const std::vector<std::string> all = {"n1", "n2", "n3", "n4", "n5", "n6"};
  const std::vector<std::string> firsts = {"n1", "n2", "n4"};
  struct Case {
    const char* Name;
    bool Suppress;
    bool WithEvent;
    // Question k uses Answers[min(k, size-1)], so a single answer serves every question.
    std::vector<Answer> Answers;  // per question; the last repeats
    uint16_t Error;
    bool Added;
    std::vector<std::string> Left;
    int Questions;
  } cases[] = {
      {"no policy", false, false, {}, TARNEX_KEYVIOL, false, all, 0},
      {"suppressed", true, true, {{false, false}}, 0, true, firsts, 0},
      {"event continues", false, true, {{false, true}}, 0, true, firsts, 3},
      {"event stops asking", false, true, {{true, true}}, 0, true, firsts, 1},
      {"event cancels at the second", false, true, {{false, true}, {false, false}}, 0, false, all, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    int questions = 0;
    std::vector<int> causes;
    // The handler counts questions and records their causes, then replies with the case's answer;
    // in the no-event case it is cleared before the build, so an empty Answers list is never
    // indexed.
    Cursor->OnDataLost = [&](int cause, const std::string& context, bool& stopAsking, bool& goOn) {
      const Answer& a = c.Answers[std::min<size_t>(questions, c.Answers.size() - 1)];
      ++questions;
      causes.push_back(cause);
      // Every question's context must contain this marker text.
      EXPECT_NE(context.find("# 9729"), std::string::npos) << context;
      stopAsking = a.StopAsking;
      goOn = a.Continue;
    };
    if (!c.WithEvent) Cursor->OnDataLost = nullptr;
    bool added = false;
    // Success is error 0. Suppress drops duplicates without asking. With only the event, there is
    // one question per duplicate (3), or just 1 once stopAsking is set. Refusing at the second
    // question leaves all six records and no index, so the first removal does not stick.
    uint16_t error = ErrorCodeOf([&] { added = Cursor->AddSecondaryIndex(IndexOn("ByCode", {F_CODE}, true), c.Suppress); });
    EXPECT_EQ(error, c.Error);
    EXPECT_EQ(added, c.Added);
    EXPECT_EQ(questions, c.Questions);
    // Every question that was asked was about a key violation.
    EXPECT_TRUE(std::all_of(causes.begin(), causes.end(), [](int k) { return k == DATALOSS_KEYVIOLATION; }));
    EXPECT_EQ(Cursor->GetIndexFile()->IndexExists("ByCode"), c.Added);
    EXPECT_EQ(Names(), c.Left);
    ExpectConsistent();
    // The removed records' chains were emptied with them.
    if (c.Added) {
      ASSERT_TRUE(Cursor->GetIndexFile()->IndexExists("ByName"));
      Cursor->DeleteIndex("ByCode");
      // Put the duplicates back for the next case.
      int n = 0;
      for (int32_t code : {1, 2, 1, 3, 2, 1}) {
        std::string name = "n" + std::to_string(++n);
        if (std::find(c.Left.begin(), c.Left.end(), name) != c.Left.end()) continue;
        Cursor->InitRecord(Record.data());
        Cursor->PutField(F_NAME, Record.data(), name.data(), name.size());
        Cursor->PutField(F_CODE, Record.data(), &code, 4);
        Cursor->AppendRecord(Record.data());
      }
    }
    // An ASSERT failure above stops the loop, so later cases don't run on a table in an unknown
    // state.
    if (HasFatalFailure()) return;
  }
  // A non-unique index takes every record.
  EXPECT_TRUE(Cursor->AddSecondaryIndex(IndexOn("AnyCode", {F_CODE})));
  EXPECT_EQ(Names().size(), 6u);
  ExpectConsistent();
}

TEST_F(IndexBuildTest, RemovedDuplicatesTakeTheirBlobsAlong) {
  // This block count is taken before the build; removing three records must not change it, because
  // their emptied chains stay allocated.
  int32_t blocks = Cursor->GetPhysicalBlocksUsed();
  ASSERT_TRUE(Cursor->AddSecondaryIndex(IndexOn("ByCode", {F_CODE}, true), true));
  EXPECT_EQ(Names(), (std::vector<std::string>{"n1", "n2", "n4"}));
  // Records 3, 5 and 6 went; their slots keep emptied chains for the next
  // records there.
  TTARNEXRecord* r = Cursor->GetDataFile()->GetRecord(nullptr, 3);
  // The first block of the memo chain is read from the record's blob slot, at BLOB_SLOT_BLOCK
  // inside the Memo field.
  int32_t block = GetInt32(r->GetData() + Cursor->GetFieldDefinitionByPos(F_MEMO)->Offset + BLOB_SLOT_BLOCK);
  Cursor->GetDataFile()->PutBuffer(r);
  TTARNEXBlobFile* blob = Cursor->GetTableManager()->GetBlobFile();
  TTARNEXBlock* first = blob->GetBlock(nullptr, block);
  // A total length of zero shows the chain was emptied rather than freed.
  EXPECT_EQ(first->GetTotalLength(), 0);
  blob->PutBuffer(first);
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), blocks);
}

TEST_F(IndexBuildTest, PrimaryIndexReplacesTheAutomaticOne) {
  // Any question is answered with continue; code plus name is unique here anyway, since all names
  // differ.
  Cursor->OnDataLost = [](int, const std::string&, bool&, bool& goOn) { goOn = true; };
  int32_t pages = Cursor->GetPhysicalPagesUsed();
  // The empty name marks the primary index.
  EXPECT_TRUE(Cursor->AddPrimaryIndex(IndexOn("", {F_CODE, F_NAME})));
  EXPECT_FALSE(Cursor->GetIndexFile()->GetAutoPrimaryIndex());
  ExpectConsistent();
  // Primary order is by code, then name.
  Cursor->SetIndexPos(0);
  Cursor->SetToBegin();
  std::vector<int32_t> codes;
  while (Cursor->GetNextRecord(Record.data()) == 0) {
    int32_t v = 0;
    Cursor->GetField(F_CODE, Record.data(), &v);
    codes.push_back(v);
  }
  // The codes 1 2 1 3 2 1 come out sorted, with ties in name order.
  EXPECT_EQ(codes, (std::vector<int32_t>{1, 1, 1, 2, 2, 3}));
  // Once a user primary index exists, another one is refused.
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->AddPrimaryIndex(IndexOn("", {F_NAME})); }), TARNEX_PRIMARYKEYREDEFINE);
  ExpectConsistent();
  // Dropping it brings the automatic index back; no page is lost on the way.
  Cursor->DeleteIndex("");
  EXPECT_TRUE(Cursor->GetIndexFile()->GetAutoPrimaryIndex());
  EXPECT_EQ(Cursor->GetRecordCount(), 6);
  ExpectConsistent();
  EXPECT_EQ(Cursor->GetPhysicalPagesUsed(), pages) << "each index took over the pages the other released";
}

TEST_F(IndexBuildTest, DroppingIndexes) {
  ASSERT_TRUE(Cursor->AddSecondaryIndex(IndexOn("ByCode", {F_CODE})));
  ASSERT_TRUE(Cursor->AddSecondaryIndex(IndexOn("ByCodeName", {F_CODE, F_NAME}, true)));
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->DeleteIndex("Nothing"); }), TARNEX_INVALIDINDEXNAME);
  int32_t pages = Cursor->GetPhysicalPagesUsed();
  // Later slots move down; the released pages are reused by the next build.
  Cursor->DeleteIndex(" bycode ");
  EXPECT_EQ(Cursor->GetIndexFile()->GetIndexCount(), 2);
  EXPECT_EQ(Cursor->GetIndexFile()->FindIndex("ByCodeName"), 2);
  ExpectConsistent();
  ASSERT_TRUE(Cursor->AddSecondaryIndex(IndexOn("ByCodeAgain", {F_CODE})));
  // The new build reuses the pages that the dropped index released, so the page count is
  // unchanged.
  EXPECT_EQ(Cursor->GetPhysicalPagesUsed(), pages);
  // DeleteAllIndexes leaves no secondaries and restores the automatic primary index; the six
  // records remain.
  Cursor->DeleteAllIndexes();
  EXPECT_EQ(Cursor->GetIndexFile()->GetIndexCount(), 0);
  EXPECT_TRUE(Cursor->GetIndexFile()->GetAutoPrimaryIndex());
  EXPECT_EQ(Cursor->GetRecordCount(), 6);
  ExpectConsistent();
  // Both need the table to themselves.
  Cursor->CloseCursor();
  // The cursor is reopened without exclusive access, so both the add and the delete fail.
  Cursor->SetExclusive(false);
  Cursor->OpenCursor();
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->AddSecondaryIndex(IndexOn("X", {F_CODE})); }), TARNEX_NEEDEXCLACCESS);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->DeleteIndex("ByName"); }), TARNEX_NEEDEXCLACCESS);
}

TEST_F(IndexBuildTest, KeySizeIsCheckedFirst) {
  Cursor->CloseCursor();
  MakeTestTable(*Session, Dir.Path(), "Wide",
                {Field("A", TYPE_ZSTRING, 500), Field("B", TYPE_ZSTRING, 500), Field("C", TYPE_ZSTRING, 396)}, {},
                4096);
  Cursor->SetTableName("Wide");
  Cursor->OpenCursor();
  // 1400 bytes exceed a third of a 4096-byte page; 10026 comes before any
  // check of the name.
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->AddSecondaryIndex(IndexOn("9bad", {1, 2, 3}, true)); }), TARNEX_INVALIDKEY);
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->AddSecondaryIndex(IndexOn("9bad", {1, 2}, true)); }), TARNEX_INVALIDINDEXNAME);
  // Field 9 does not exist in this three-field table.
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->AddSecondaryIndex(IndexOn("Blob", {1, 9})); }), TARNEX_INVALIDIDXDESC);
  // None of the three refused calls left an index behind.
  EXPECT_EQ(Cursor->GetIndexFile()->GetIndexCount(), 0);
}

TEST_F(IndexBuildTest, ProgressFollowsTheSessionSteps) {
  // 20 allocated records (the first six plus fourteen more).
  for (int i = 0; i < 14; ++i) {
    Cursor->InitRecord(Record.data());
    int32_t code = 100 + i;
    Cursor->PutField(F_CODE, Record.data(), &code, 4);
    Cursor->AppendRecord(Record.data());
  }
  struct Case {
    uint16_t Steps;
    std::vector<int> Reports;
  } cases[] = {
      {0, {100}},
      {3, {35, 70, 100}},
      {20, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70, 75, 80, 85, 90, 95, 100}},
  };
  int n = 0;
  for (const Case& c : cases) {
    Session->SetProgress(c.Steps);
    std::vector<int> reports;
    Cursor->OnProgress = [&](int percent) { reports.push_back(percent); };
    // P uses n and then increments it, and Q uses the new n, so the names never repeat: P0, Q1,
    // P1, Q2, P2, Q3.
    ASSERT_TRUE(Cursor->AddSecondaryIndex(IndexOn("P" + std::to_string(n++), {F_CODE})));
    EXPECT_EQ(reports, c.Reports) << c.Steps;
    // With these arguments the build sends no reports, so the vector still holds exactly the P
    // build's reports.
    ASSERT_TRUE(Cursor->AddSecondaryIndex(IndexOn("Q" + std::to_string(n), {F_CODE}), false, true, false));
    EXPECT_EQ(reports, c.Reports) << "no reports when not asked for";
  }
  // A cancelled build still ends at 100.
  Session->SetProgress(4);
  std::vector<int> reports;
  Cursor->OnProgress = [&](int percent) { reports.push_back(percent); };
  Cursor->OnDataLost = [](int, const std::string&, bool&, bool& goOn) { goOn = false; };
  // The duplicate codes raise a question, the answer is to cancel, and the only report is the
  // final 100.
  EXPECT_FALSE(Cursor->AddSecondaryIndex(IndexOn("Unique", {F_CODE}, true)));
  EXPECT_EQ(reports, (std::vector<int>{100}));
}

TEST_F(IndexBuildTest, FailedBuildsLeaveTheTableAsItWas) {
  int failures = 0;
  // Write number nth fails with EIO, for nth from 1 upward; the loop stops at the first build that
  // succeeds.
  for (int nth = 1; nth <= 8; ++nth) {
    SCOPED_TRACE(nth);
    uint16_t error;
    {
      // The fault layer lives only inside this block, so the checks below run with normal writes.
      TTARNEXFaultFileLayer layer;
      layer.FailAt(TOSFileOp::Write, nth, EIO);
      error = ErrorCodeOf([&] { Cursor->AddSecondaryIndex(IndexOn("ByCode", {F_CODE}, true), true); });
    }
    failures += error != 0;
    bool added = Cursor->GetIndexFile()->IndexExists("ByCode");
    EXPECT_EQ(added, error == 0);
    // A successful build suppresses three duplicates, leaving three names; a failed one must leave
    // all six.
    EXPECT_EQ(Names().size(), added ? 3u : 6u);
    ExpectConsistent();
    if (added) break;
  }
  // At least one of the injected write faults has to make a build fail, or the loop tested
  // nothing.
  EXPECT_GT(failures, 0);
  // What is on disk agrees too.
  Cursor->CloseCursor();
  Cursor->OpenCursor();
  ExpectConsistent();
}

TEST_F(IndexBuildTest, BackupsNeverTouchAnotherOperationsFile) {
  std::string kept = Dir.Path("People.ibk");
  { std::ofstream(kept) << "kept by a repair"; }
  Cursor->OnDataLost = [](int, const std::string&, bool&, bool& goOn) { goOn = false; };
  // Three outcomes follow: a cancelled unique build, a successful non-unique build and a
  // key-violation error. The pre-existing .ibk file must survive all three.
  EXPECT_FALSE(Cursor->AddSecondaryIndex(IndexOn("ByCode", {F_CODE}, true)));
  EXPECT_TRUE(Cursor->AddSecondaryIndex(IndexOn("AnyCode", {F_CODE})));
  Cursor->OnDataLost = nullptr;
  EXPECT_EQ(ErrorCodeOf([&] { Cursor->AddSecondaryIndex(IndexOn("ByCode", {F_CODE}, true)); }), TARNEX_KEYVIOL);
  ExpectConsistent();
  std::ifstream in(kept);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "kept by a repair");
  int backups = 0;
  for (auto& entry : std::filesystem::directory_iterator(Dir.Path()))
    backups += entry.path().extension() == ".ibk";
  // The only .ibk file left is the one written before the builds.
  EXPECT_EQ(backups, 1) << "no backup of ours is left behind";
}

}  // namespace
}  // namespace tarnex
