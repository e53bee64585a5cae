// Another program on the same folder: a child process with an engine of its
// own changes and locks records while the components of this process watch.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "components/tarnextb/tests/fixture.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/session_manager.h"

namespace tarnex {
namespace {

using testing::EngineErrorOf;
using testing::PasswordStoreTest;

// A pipe pair for the two processes to wait on each other.
class Signal {
 public:
  Signal() {
    if (pipe(FFds) != 0) throw std::runtime_error("pipe failed");
  }
  ~Signal() {
    close(FFds[0]);
    close(FFds[1]);
  }
  void Send() { EXPECT_EQ(write(FFds[1], "x", 1), 1); }
  bool Wait() {
    char c;
    return read(FFds[0], &c, 1) == 1;
  }

 private:
  int FFds[2];
};

// The other program: its own engine, session and cursor on Groups,
// positioned on the group of that name.
struct TOtherProgram {
  TTARNEXEngineManager Engine;
  std::unique_ptr<TTARNEXSessionManager> Session;
  TTARNEXDatabaseManager* Database = nullptr;
  std::unique_ptr<TTARNEXCursor> Cursor;
  std::vector<uint8_t> Record;

  TOtherProgram(const std::string& folder, const std::string& group) {
    Engine.Initialize();
    Session = std::make_unique<TTARNEXSessionManager>(&Engine, 99);
    Database = Session->OpenDatabase("other", folder, false, false);
    Cursor = std::make_unique<TTARNEXCursor>(Database);
    Cursor->SetTableName("Groups");
    Cursor->OpenCursor();
    Record.assign(static_cast<size_t>(Cursor->GetRecordSize()), 0);
    char name[130];
    while (Cursor->GetNextRecord(Record.data()) == 0) {
      std::memset(name, 0, sizeof name);
      Cursor->GetField(2, Record.data(), name);
      if (group == name) return;
    }
    throw std::runtime_error("group not found");
  }
};

// Runs body in a child process and returns its exit status (0: success).
template <class F>
pid_t Spawn(F body) {
  pid_t pid = fork();
  if (pid == 0) {
    int status = 1;
    try {
      status = body() ? 0 : 2;
    } catch (...) {
      status = 3;
    }
    _exit(status);
  }
  return pid;
}

int Join(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using MultiProcessTest = PasswordStoreTest;

TEST_F(MultiProcessTest, AChangeByAnotherProgramIsSeenAfterRefresh) {
  TTARNEXTable& groups = NewTable("Groups");
  groups.Open();
  AddGroup(groups, "Bank");
  AddGroup(groups, "Home");
  groups.First();
  std::string folder = Folder.Path();
  pid_t child = Spawn([&] {
    TOtherProgram other(folder, "Bank");
    other.Cursor->PutField(2, other.Record.data(), "Bonds", 5);
    other.Cursor->ModifyRecord(other.Record.data());
    return true;
  });
  ASSERT_EQ(Join(child), 0);
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "Bank") << "the buffers are not read again by themselves";
  groups.Refresh();
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "Bonds");
  EXPECT_EQ(groups.GetRecordCount(), 2);
}

TEST_F(MultiProcessTest, EditingARecordLockedByAnotherProgramFailsWithTheLockError) {
  Session->SetLockRetryCount(1);
  Session->SetLockWaitTime(10);
  TTARNEXTable& groups = NewTable("Groups");
  groups.Open();
  AddGroup(groups, "Bank");
  AddGroup(groups, "Home");
  groups.First();
  std::string folder = Folder.Path();
  Signal locked, release;
  pid_t child = Spawn([&] {
    TOtherProgram other(folder, "Bank");
    other.Cursor->GetCurrentRecord(other.Record.data(), true);
    locked.Send();
    return release.Wait();
  });
  ASSERT_TRUE(locked.Wait());
  EXPECT_EQ(EngineErrorOf([&] { groups.Edit(); }), TARNEX_RECLOCKFAILED);
  EXPECT_EQ(groups.GetState(), dsBrowse);
  groups.Next();
  groups.Edit();  // another record is free
  groups.Cancel();
  release.Send();
  ASSERT_EQ(Join(child), 0);
  groups.First();
  groups.Edit();
  groups.FieldByName("GroupName")->SetAsString("Bank 2");
  groups.Post();
  EXPECT_EQ(groups.FieldByName("GroupName")->GetAsString(), "Bank 2");
}

}  // namespace
}  // namespace tarnex
