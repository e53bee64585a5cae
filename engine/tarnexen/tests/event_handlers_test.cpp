// The callbacks of long operations: the progress rule, a session's handlers
// reaching its databases and their cursors, a database's stepped progress
// and log, and the callback objects the managers keep for the hooks.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>

#include "engine/tarnexen/progress.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::Field;
using testing::IndexOn;
using testing::MakeTestTable;
using testing::TableFixture;

// Each case feeds the counts in Done to Update and lists every percentage expected once Finish has
// run. For "3 steps", a 33% step over 10 items reports 40 at 4 done and 80 at 8 done, and Finish
// adds the closing 100.
TEST(ProgressReporter, ReportsByStepAndOnceMoreAtTheEnd) {
  struct Case {
    const char* Name;
    int StepPercent;
    int64_t Total;
    std::vector<int64_t> Done;
    std::vector<int> Reported;  // after Finish
  } cases[] = {
      {"20 steps", 5, 100, {}, {}},
      {"3 steps", 33, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {40, 80, 100}},
      {"0 steps: only the end", 100, 7, {1, 2, 3, 4, 5, 6, 7}, {100}},
      {"nothing done yet", 5, 10, {0}, {100}},
      {"never backwards", 10, 100, {50, 20, 61}, {50, 61, 100}},
      {"largest counts", 5, INT64_MAX, {INT64_MAX / 2, INT64_MAX - 1}, {49, 99, 100}},
  };
  // The first case is filled here: counts 1 to 100 of 100 with a 5% step must report every
  // multiple of 5, twenty calls in all.
  for (int i = 1; i <= 100; ++i) cases[0].Done.push_back(i);
  for (int p = 5; p <= 100; p += 5) cases[0].Reported.push_back(p);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<int> reported;
    TTARNEXProgressReporter reporter(c.StepPercent, [&](int percent) { reported.push_back(percent); });
    for (int64_t d : c.Done) reporter.Update(d, c.Total);
    reporter.Finish();
    // The second Finish must report nothing, so each list ends with exactly one 100.
    reporter.Finish();
    EXPECT_EQ(reported, c.Reported);
  }
  // A null callback is allowed, and Update and Finish must still run without throwing.
  TTARNEXProgressReporter unset(5, nullptr);
  unset.Update(1, 1);  // an unset callback costs nothing and does not fail
  unset.Finish();
}

// These are 1-based field positions and must match the order of the Field list in SetUp.
constexpr int F_NAME = 1, F_CODE = 2;

class DatabaseEventsTest : public TableFixture {
 protected:
  void SetUp() override {
    TableFixture::SetUp();
    // Every test starts from an open People table holding 40 records with codes 1 to 40. The
    // filter and count checks below rest on that number.
    MakeTestTable(*Session, Dir.Path(), "People", {Field("Name", TYPE_ZSTRING, 20), Field("Code", TYPE_INT32)});
    OpenTable("People", true);
    for (int32_t code = 1; code <= 40; ++code) {
      std::string name = "n" + std::to_string(code);
      // The buffer is reset before each record, so no field value carries over from the previous
      // append.
      Cursor->InitRecord(Record.data());
      Cursor->PutField(F_NAME, Record.data(), name.data(), name.size());
      Cursor->PutField(F_CODE, Record.data(), &code, 4);
      Cursor->AppendRecord(Record.data());
    }
  }
};

// The handlers are set once on the session. The checks show them reaching both the cursor opened
// before the call and a second database opened in a subdirectory.
TEST_F(DatabaseEventsTest, SessionHandlersReachEveryDatabaseAndItsCursors) {
  std::filesystem::create_directory(Dir.Path("sub"));
  TTARNEXDatabaseManager* other = Session->OpenDatabase("other", Dir.Path("sub"), true, false);
  std::vector<int> progress;
  std::vector<std::string> log, steps;
  int filterCalls = 0;
  int marker = 0;
  TTARNEXDatabaseEventHandlers handlers;
  handlers.OnProgress = [&](int percent) { progress.push_back(percent); };
  handlers.OnLog = [&](const std::string& message) { log.push_back(message); };
  handlers.OnSteppedProgress = [&](const std::string& step, int percent) {
    steps.push_back(step + " " + std::to_string(percent));
  };
  handlers.OnFilter = [&](void* object, TTARNEXCursor* cursor, int32_t, int32_t, const uint8_t* record) {
    ++filterCalls;
    EXPECT_EQ(object, &marker);
    int32_t code = 0;
    cursor->GetField(F_CODE, record, &code);
    return code % 4 == 0;
  };
  Session->SetDatabaseEventHandlers(handlers);

  // The cursor reports its index build to the session's handler.
  Session->SetProgress(4);
  // With SetProgress(4), building an index over 40 records reports in four 25% steps.
  ASSERT_TRUE(Cursor->AddSecondaryIndex(IndexOn("ByCode", {F_CODE})));
  EXPECT_EQ(progress, (std::vector<int>{25, 50, 75, 100}));
  // A callback filter that names only its object uses the session's function.
  TTARNEXFilterRequest request;
  request.FilterObject = &marker;
  // The request carries only FilterObject and no function of its own. The session's OnFilter is
  // used and receives the marker back as its object argument.
  int32_t filter = Cursor->AddFilter(std::move(request));
  Cursor->ActivateFilter(filter);
  // Codes 1 to 40 with code % 4 == 0 leave 10 records: 4, 8, and so on up to 40.
  EXPECT_EQ(Cursor->GetRecordCount(), 10);
  EXPECT_GT(filterCalls, 0);
  Cursor->DropFilter(filter);

  // Both databases keep the stepped progress and the log for their own work.
  Session->SetProgress(2);
  // With SetProgress(2) and done running from 0 to 4 of 4, only 50 and 100 are reported. The
  // zero-total call on the other database reports 100 directly.
  for (int64_t done = 0; done <= 4; ++done) Db->DoSteppedProgress("Saving People", done, 4);
  other->DoSteppedProgress("Saving Groups", 0, 0);
  other->DoLog("done");
  EXPECT_EQ(steps, (std::vector<std::string>{"Saving People 50", "Saving People 100", "Saving Groups 100"}));
  EXPECT_EQ(log, (std::vector<std::string>{"done"}));
  Session->CloseDatabase(other);
}

TEST_F(DatabaseEventsTest, AnAbortAnswerEndsALongOperation) {
  TTARNEXDatabaseEventHandlers handlers;
  std::vector<int> asked;
  // The handler sets abort to true from 50% on, so the build is stopped at its second step.
  handlers.OnAbortProgress = [&](int percent, bool& abort) {
    asked.push_back(percent);
    abort = percent >= 50;
  };
  Session->SetDatabaseEventHandlers(handlers);
  Session->SetProgress(4);
  // An aborted build returns false and leaves no index behind and no record lost.
  EXPECT_FALSE(Cursor->AddSecondaryIndex(IndexOn("ByCode", {F_CODE})));
  EXPECT_EQ(asked, (std::vector<int>{25, 50})) << "not asked again once it said stop";
  EXPECT_FALSE(Cursor->GetIndexFile()->IndexExists("ByCode")) << "the table is as it was";
  EXPECT_EQ(Cursor->GetRecordCount(), 40);
}

TEST_F(DatabaseEventsTest, ClearedHandlersCostNothing) {
  TTARNEXDatabaseEventHandlers none;
  Session->SetDatabaseEventHandlers(none);
  // With empty handlers the cursor's own OnProgress is left unset. The calls below must then do
  // nothing and not fail.
  EXPECT_FALSE(Cursor->OnProgress);
  Db->DoSteppedProgress("step", 1, 2);
  Db->DoLog("nobody listens");
  TTARNEXFilterRequest request;
  int marker = 0;
  request.FilterObject = &marker;
  // A filter that names only an object needs a session filter function. Without one, AddFilter
  // raises TARNEX_INVALIDFILTER.
  EXPECT_EQ(testing::ErrorCodeOf([&] { Cursor->AddFilter(std::move(request)); }), TARNEX_INVALIDFILTER)
      << "without a filter function there is nothing to filter with";
}

// Counts live objects and records what the session's object saw.
struct CountedObject : TTARNEXCallbackObject {
  // The shared counter goes up on construction and down on destruction, so zero means every object
  // was freed.
  explicit CountedObject(int& live, std::function<void()> onFree = nullptr) : Live(live), OnFree(std::move(onFree)) {
    ++Live;
  }
  ~CountedObject() override {
    --Live;
    // OnFree runs inside the destructor. It therefore sees the session's state at the moment this
    // object dies.
    if (OnFree) OnFree();
  }
  int& Live;
  std::function<void()> OnFree;
};

TEST_F(DatabaseEventsTest, CallbackObjectsLiveUntilResetAndTheSessionsOutlivesItsDatabases) {
  int live = 0;
  Db->SetCallbackDatabaseObject(std::make_unique<CountedObject>(live));
  ASSERT_NE(Db->GetCallbackDatabaseObject(), nullptr);
  // Reset(false) must free the database's callback object and clear the pointer to it.
  Db->Reset(false);
  EXPECT_EQ(live, 0) << "a reset frees the database's callback object";
  EXPECT_EQ(Db->GetCallbackDatabaseObject(), nullptr);

  // The database's object may refer to the session's: it goes first.
  TTARNEXSessionManager* session = Session.get();
  bool sessionObjectAlive = false;
  Session->SetCallbackObject(std::make_unique<CountedObject>(live));
  Db->SetCallbackDatabaseObject(
      std::make_unique<CountedObject>(live, [&] { sessionObjectAlive = session->GetCallbackObject() != nullptr; }));
  EXPECT_EQ(live, 2);
  // Teardown goes cursor, then the database pointer, then the session. Releasing the session is
  // what frees both callback objects.
  Cursor.reset();
  Db = nullptr;
  Session.reset();
  EXPECT_EQ(live, 0);
  // The database object's OnFree saw the session's object still set, so the database's object was
  // destroyed first.
  EXPECT_TRUE(sessionObjectAlive);
}

}  // namespace
}  // namespace tarnex
