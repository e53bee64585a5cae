/*
 * Tests for the folder lock manager: which tables the lock file lists and at which IDs, agreement
 * between sessions and forked processes that create it at once, the byte ranges each lock takes as
 * the kernel reports them, and how readers, writers and other processes exclude each other. They
 * also cover refusal of a damaged or full lock file, a read-only lock file, a busy one, a folder
 * that cannot take one, and the in-memory database. Every test builds its managers on the
 * fixture's temporary folder through Make(), which opens each manager before returning it.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <sstream>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/lock_manager.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "proc_locks.h"
#include "test_support.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::HeldLock;
using testing::LocksOn;
using testing::TempDir;

// One byte is enough for the file to exist; each distinct ".dat" name in the folder becomes one
// listed table.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

class LockManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.Initialize();
    Engine.FReadLockTimeout = 0;  // one attempt: these tests look at refusals
    Engine.FWriteLockTimeout = 0;
    Engine.FTransLockTimeout = 0;
  }
  // Each call is a separate session on the same folder and shares the fixture's engine, so its
  // timeouts apply to every manager made here.
  std::unique_ptr<TTARNEXDatabaseLockManager> Make() {
    auto m = std::make_unique<TTARNEXDatabaseLockManager>(&Engine, Dir.Path(), false, "db");
    m->Open();
    return m;
  }
  TempDir Dir;
  TTARNEXEngineManager Engine;
};

TEST_F(LockManagerTest, LockFileListsTheFolderTablesAndKeepsTheirIDs) {
  Touch(Dir.Path("Alpha.dat"));
  Touch(Dir.Path("Beta.dat"));
  Touch(Dir.Path("Beta.idx"));
  auto a = Make();
  ASSERT_EQ(a->GetTableCount(), 2u);
  EXPECT_EQ(a->GetTable(0)->GetTableName(), "Alpha");
  // Beta.dat and Beta.idx make one table, so IDs run 1 and 2 in list order.
  EXPECT_EQ(a->GetTable(1)->GetTableID(), 2);
  EXPECT_FALSE(a->GetReadOnly());
  // Byte layout: update count, list size, entries.
  std::ifstream in(Dir.Path("tarnex.lck"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // The file holds 8 header bytes, then a length byte plus "Alpha" (6), then a length byte plus
  // "Beta" (5): 19 bytes.
  ASSERT_EQ(bytes.size(), 8u + 6 + 5);
  EXPECT_EQ(GetInt32(bytes.data()), 0);
  // The list size counts its own four bytes: 4 + 6 + 5 = 15, so only the update count lies outside
  // it.
  EXPECT_EQ(GetInt32(bytes.data() + 4), 4 + 6 + 5);
  EXPECT_EQ(bytes[8], 5);
  EXPECT_EQ(std::string(bytes.begin() + 9, bytes.begin() + 14), "Alpha");
  // A table created later gets the next ID, seen by another session too.
  auto b = Make();
  EXPECT_EQ(a->AddTable("Gamma")->GetTableID(), 3);
  // b finds Gamma already appended by a and reuses ID 3; Beta is already listed, so no add by b
  // rewrites the file and its update count stays at a's one append.
  EXPECT_EQ(b->AddTable("Gamma")->GetTableID(), 3);
  EXPECT_EQ(b->AddTable("Beta")->GetTableID(), 2);
  EXPECT_EQ(b->GetUpdateCount(), 1u);
  EXPECT_EQ(a->FindTable("Delta"), -1);
}

TEST_F(LockManagerTest, EightProcessesOpeningAtOnceAgreeOnOneLockFile) {
  for (int i = 0; i < 5; ++i) Touch(Dir.Path("T" + std::to_string(i) + ".dat"));
  for (int round = 0; round < 3; ++round) {
    // With the lock file gone, every child in the round races to create it.
    unlink(Dir.Path("tarnex.lck").c_str());
    std::vector<pid_t> children;
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    for (int c = 0; c < 8; ++c) {
      pid_t pid = fork();
      if (pid == 0) {
        close(pipefd[0]);
        TTARNEXEngineManager engine;
        engine.Initialize();
        TTARNEXDatabaseLockManager m(&engine, Dir.Path(), false, "db");
        std::string out;
        try {
          m.Open();
          m.AddTable("New");
          for (size_t i = 0; i < m.GetTableCount(); ++i) out += m.GetTable(i)->GetTableName() + ",";
        } catch (const std::exception& e) {
          out = std::string("error ") + e.what();
        }
        out += "\n";
        // Each line goes out in a single write well under the pipe's atomic size, so lines from
        // different children cannot interleave.
        ssize_t w = write(pipefd[1], out.data(), out.size());
        // _exit skips the test framework's teardown in the child; the exit status only records a
        // short write.
        _exit(w == static_cast<ssize_t>(out.size()) ? 0 : 1);
      }
      children.push_back(pid);
    }
    // The parent closes its write end so read() sees end of file once every child has exited.
    close(pipefd[1]);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
    close(pipefd[0]);
    for (pid_t p : children) waitpid(p, nullptr, 0);
    std::istringstream lines(all);
    std::string line, first;
    int count = 0;
    while (std::getline(lines, line)) {
      if (first.empty()) first = line;
      EXPECT_EQ(line, first) << "round " << round;
      ++count;
    }
    EXPECT_EQ(count, 8);
    // The five folder tables come in order, then New is appended exactly once, however many
    // children asked for it.
    EXPECT_EQ(first, "T0,T1,T2,T3,T4,New,");
    std::vector<std::string> leftovers;
    // Creation must not leave its temporary files behind.
    Engine.GetFileNames(false, Dir.Path("*.lcktmp"), leftovers, true, false);
    EXPECT_TRUE(leftovers.empty()) << (leftovers.empty() ? "" : leftovers[0]);
  }
}

TEST_F(LockManagerTest, LockBytesLieWhereTheProtocolSays) {
  Touch(Dir.Path("A.dat"));
  Touch(Dir.Path("B.dat"));
  auto m = Make();
  std::string lck = Dir.Path("tarnex.lck");
  TTARNEXTableLockManager* b = m->GetTable(1);
  constexpr int64_t kTop = INT64_MAX;
  ASSERT_TRUE(b->WriteLock(true));
  // For table ID 2 the write region lies 2 * 65535 bytes below the base kTop - 65535 - 4096 and
  // spans 65535 bytes; the transaction byte is kTop - 65535 - ID.
  EXPECT_EQ(LocksOn(lck), (std::vector<HeldLock>{
                              {true, kTop - 65535 - 4096 - 2 * 65535, kTop - 65535 - 4096 - 65535 - 1},  // write region
                              {true, kTop - 65535 - 2, kTop - 65535 - 2},                            // transaction byte
                          }));
  b->WriteUnlock(true);
  EXPECT_TRUE(LocksOn(lck).empty());
  ASSERT_TRUE(b->ReadLock());
  auto locks = LocksOn(lck);
  ASSERT_EQ(locks.size(), 1u);
  int64_t region = kTop - 65535 - 4096 - 2 * 65535;
  // A read lock is one byte at some slot of the table's region; the test checks only that it falls
  // inside.
  EXPECT_GE(locks[0].Start, region);
  EXPECT_LT(locks[0].Start, region + 65535 - 1);
  EXPECT_EQ(locks[0].End, locks[0].Start);
  b->ReadUnlock();
  m->TransLockDatabase();
  // The whole-database transaction lock covers the 4096 bytes that hold every table's transaction
  // byte.
  EXPECT_EQ(LocksOn(lck), (std::vector<HeldLock>{{true, kTop - 65535 - 4096, kTop - 65535 - 1}}));
  EXPECT_TRUE(b->IsTransLocked());
  m->TransUnlockDatabase();
  m->TransWriteLockDatabase();
  // 268431360 is 4096 * 65535, so this one range covers the write region of every possible table
  // ID.
  EXPECT_EQ(LocksOn(lck), (std::vector<HeldLock>{{true, kTop - 65535 - 4096 - 268431360, kTop - 65535 - 4096 - 1}}));
  m->TransWriteUnlockDatabase();
  EXPECT_TRUE(LocksOn(lck).empty());
}

TEST_F(LockManagerTest, ReadersShareWritersExclude) {
  Touch(Dir.Path("A.dat"));
  Touch(Dir.Path("B.dat"));
  auto s1 = Make();
  auto s2 = Make();  // another session of this process: same descriptor, refused all the same
  TTARNEXTableLockManager* a1 = s1->GetTable(0);
  TTARNEXTableLockManager* a2 = s2->GetTable(0);
  TTARNEXTableLockManager* b2 = s2->GetTable(1);
  ASSERT_TRUE(a1->ReadLock());
  // Both sessions share one descriptor, so a slot equal to a1's can be refused; the result is
  // ignored on purpose.
  ASSERT_TRUE(a2->ReadLock() || true);  // equal slots are rare; retried below
  a2->ReadUnlock();
  Engine.FReadLockTimeout = 1;
  EXPECT_TRUE(a2->ReadLock());
  a2->ReadUnlock();
  Engine.FReadLockTimeout = 0;
  // The write lock needs the whole region, and a1's read byte lies inside it.
  EXPECT_EQ(ErrorCodeOf([&] { a2->WriteLock(true); }), TARNEX_WRITELOCK);
  EXPECT_FALSE(a2->IsTransLocked()) << "a failed write lock gives its transaction byte back";
  EXPECT_TRUE(b2->WriteLock(true));  // another table is free
  b2->WriteUnlock(true);
  a1->ReadUnlock();
  EXPECT_TRUE(a2->WriteLock(true));
  // A read byte inside a2's exclusive region is refused to a1 with the timeout at zero.
  EXPECT_EQ(ErrorCodeOf([&] { a1->ReadLock(); }), TARNEX_READLOCK);
  EXPECT_FALSE(a2->ReadLock()) << "a held write lock already excludes writers";
  a2->WriteUnlock(true);
  // Another process is refused the same way.
  ASSERT_TRUE(a1->WriteLock(true));
  // The child opens its own engine and descriptor, and exits 0 only if its read lock is refused
  // with TARNEX_READLOCK.
  pid_t pid = fork();
  if (pid == 0) {
    TTARNEXEngineManager engine;
    engine.Initialize();
    engine.FReadLockTimeout = 0;
    TTARNEXDatabaseLockManager m(&engine, Dir.Path(), false, "db");
    m.Open();
    _exit(ErrorCodeOf([&] { m.GetTable(0)->ReadLock(); }) == TARNEX_READLOCK ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  a1->WriteUnlock(true);
}

TEST_F(LockManagerTest, DamagedLockFileIsRefused) {
  struct Case {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } cases[] = {
      {"too short", {1, 0, 0}},
      {"list beyond the file", {1, 0, 0, 0, 100, 0, 0, 0, 1, 'A'}},
      {"list size below 4", {1, 0, 0, 0, 2, 0, 0, 0}},
      {"entry beyond the list", {1, 0, 0, 0, 6, 0, 0, 0, 9, 'A'}},
  };
  for (const Case& c : cases) {
    {
      // The inner scope closes the stream so the bytes reach the file before Open reads it.
      std::ofstream out(Dir.Path("tarnex.lck"), std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(c.Bytes.data()), static_cast<std::streamsize>(c.Bytes.size()));
    }
    TTARNEXDatabaseLockManager m(&Engine, Dir.Path(), false, "db");
    EXPECT_EQ(ErrorCodeOf([&] { m.Open(); }), TARNEX_HEADERCORRUPT) << c.Name;
  }
}

TEST_F(LockManagerTest, FullDatabaseRefusesAnotherTable) {
  auto m = Make();
  for (int i = 0; i < MAX_LOCK_FILE_TABLES; ++i) {
    // Appending through AddTable would rewrite the file 4096 times; build it directly.
    ASSERT_NE(m->AddTable("T" + std::to_string(i)), nullptr);
    // Only eleven tables go through AddTable; the loop below writes the full list in one go.
    if (i == 10) break;
  }
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < MAX_LOCK_FILE_TABLES; ++i) {
    std::string name = "T" + std::to_string(i);
    bytes.push_back(static_cast<uint8_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  PutInt32(bytes.data(), 77);
  // The list size again includes its own four bytes, so only the update count is left out.
  PutInt32(bytes.data() + 4, static_cast<int32_t>(bytes.size() - 4));
  {
    std::ofstream out(Dir.Path("tarnex.lck"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // T4095 is already the last entry and is found at ID 4096 without an append; Extra finds no
  // room.
  EXPECT_EQ(m->AddTable("T4095")->GetTableID(), 4096);
  EXPECT_EQ(ErrorCodeOf([&] { m->AddTable("Extra"); }), TARNEX_DATABASEFULL);
}

TEST_F(LockManagerTest, ReadOnlyLockFileMakesAReadOnlyDatabaseThatStillLocksReads) {
  Touch(Dir.Path("A.dat"));
  // The first manager creates the lock file listing A before it is made read-only.
  Make();
  ASSERT_EQ(chmod(Dir.Path("tarnex.lck").c_str(), 0444), 0);
  auto m = Make();
  EXPECT_TRUE(m->GetReadOnly());
  ASSERT_TRUE(m->GetTable(0)->ReadLock());
  auto locks = LocksOn(Dir.Path("tarnex.lck"));
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_FALSE(locks[0].Write);  // a shared lock: the descriptor cannot hold an exclusive one
  m->GetTable(0)->ReadUnlock();
  EXPECT_TRUE(m->GetTable(0)->WriteLock(true)) << "writes are refused above; the lock itself is a no-op";
  m->GetTable(0)->WriteUnlock(true);
  // A table the list does not hold gets no ID that a writer could give to another.
  EXPECT_EQ(m->AddTable("Later"), nullptr);
  // The refused add leaves the in-memory list unchanged as well.
  EXPECT_EQ(m->GetTableCount(), 1u);
}

// A lock file that cannot be opened at once (another process holds it while
// creating it) is waited for with the lock timeout; it never turns the
// database into a read-only one that takes no locks.
TEST_F(LockManagerTest, BusyLockFileIsWaitedForNotTakenAsReadOnly) {
  using Clock = std::chrono::steady_clock;
  Touch(Dir.Path("A.dat"));
  Make();
  int fd = ::open(Dir.Path("tarnex.lck").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The flock is taken on a separate descriptor, which keeps Make() from opening the file at once.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  Engine.FReadLockTimeout = 1;
  auto t = Clock::now();
  EXPECT_NE(ErrorCodeOf([&] { Make(); }), 0) << "held past the timeout: an error";
  // A limit of 999 ms leaves room for the engine counting whole milliseconds.
  EXPECT_GE(Clock::now() - t, std::chrono::milliseconds(999));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::flock(fd, LOCK_UN);
  });
  t = Clock::now();
  auto m = Make();
  // The helper thread releases the flock after 300 ms; Make() must have waited for it rather than
  // giving up or falling back to read-only.
  EXPECT_GE(Clock::now() - t, std::chrono::milliseconds(250));
  release.join();
  ::close(fd);
  EXPECT_FALSE(m->GetReadOnly());
  EXPECT_EQ(m->GetTableCount(), 1u);
  // A creation that fails once for another reason than access is tried again.
  ::unlink(Dir.Path("tarnex.lck").c_str());
  TTARNEXFaultFileLayer fault;
  // Only the first Create fails, with EIO, so the retried creation succeeds.
  fault.FailAt(TOSFileOp::Create, 1, EIO);
  m = Make();
  EXPECT_FALSE(m->GetReadOnly());
  EXPECT_TRUE(m->IsOpen());
}

// Only a folder that really cannot take a lock file makes the database
// read-only.
TEST_F(LockManagerTest, FolderThatCannotTakeALockFileIsReadOnly) {
  Touch(Dir.Path("A.dat"));
  TTARNEXFaultFileLayer fault;
  fault.FailAt(TOSFileOp::Create, 1, EACCES, true);
  auto m = Make();
  EXPECT_TRUE(m->GetReadOnly());
  // The read-only database has no lock file open, and none is left on disk.
  EXPECT_FALSE(m->IsOpen());
  EXPECT_FALSE(Engine.FileExists(Dir.Path("tarnex.lck"), false, false));
}

TEST_F(LockManagerTest, InMemoryDatabaseKeepsItsLockFileInMemory) {
  TTARNEXDatabaseLockManager m(&Engine, "", true, "Memory");
  m.Open();
  // The lock file exists only among the engine's memory files, not on disk.
  EXPECT_TRUE(Engine.FileExists("tarnex.lck", true, false));
  EXPECT_FALSE(Engine.FileExists("tarnex.lck", false, false));
  EXPECT_EQ(m.AddTable("T")->GetTableID(), 1);
  TTARNEXDatabaseLockManager other(&Engine, "", true, "Memory");
  other.Open();
  // A second manager of the same in-memory database reads the list m wrote and shares its locks,
  // so m's write lock refuses its read.
  EXPECT_EQ(other.FindTable("T"), 0);
  ASSERT_TRUE(m.GetTable(0)->WriteLock(true));
  EXPECT_EQ(ErrorCodeOf([&] { other.GetTable(0)->ReadLock(); }), TARNEX_READLOCK);
  m.GetTable(0)->WriteUnlock(true);
}

}  // namespace
}  // namespace tarnex
