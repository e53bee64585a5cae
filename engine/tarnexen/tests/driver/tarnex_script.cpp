// Runs a script of engine operations against one folder, so that several
// processes can work on the same tables at once in the locking and
// transaction tests.
//
//   tarnex_script <folder> <script file>
//
// One command a line, words separated by blanks, '#' starts a comment.
// Every table has the same layout: Code int32 (unique index ByCode), Name
// string (index ByName), Value int32, Owner int32 and a memo Notes. Records
// are found by their code. The cursor named last by open or use is current.
//
//   set strict|protocol|retries|wait|forceflush|readtimeout|writetimeout|transtimeout N
//   create T              open T [exclusive]      use T        close T
//   insert CODE NAME VALUE       update CODE NAME VALUE        delete CODE
//   incr CODE             add one to Value, starting again while another
//                         session holds or changed the record
//   lock CODE   unlock CODE   locktable   unlocktable   semaphore N   unsemaphore N
//   readlock   readunlock   writelock   writeunlock   refresh   first
//   start [T ...]         commit [noflush] [keep]      rollback
//   sleep MS   signal FILE   waitfor FILE   ids   print WORDS
//   readonly              prints "readonly 1" when the database is read-only, else "readonly 0"
//   check count N | value CODE N | absent CODE
//   expect CODE COMMAND...    the command must fail with that engine code (0: succeed)
//   timed COMMAND...          prints "elapsed MS code CODE" and goes on
//   try COMMAND...            an engine error of the command is no failure; at
//                         the end "tried ok N CODE N ..." counts the outcomes
//   dump FILE             writes the rows this process's acknowledged changes
//                         left, one "TABLE CODE NAME VALUE" a line ("uncertain"
//                         first when a commit or rollback reached the disk in
//                         part); refused inside a transaction. A rollback
//                         takes back every change since the start, so a
//                         script keeps a restricted transaction's changes to
//                         its tables
//
// Output: the lines the commands print, then "done". A failure prints
// "error LINE CODE MESSAGE" and exits with 2.
//
// Environment: TARNEX_SCRIPT_USER=UID runs the script as that user (the
// driver must start as root); TARNEX_SCRIPT_NOLINK=1 runs it on a file
// system that cannot make hard links.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/tarnexcn/byte_order.h"
#include "engine/tarnexen/cursor.h"
#include "engine/tarnexen/database_manager.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexen/session_manager.h"
#include "engine/tarnexen/table_manager.h"
#include "engine/tarnexen/tests/standard_table.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "engine/tarnexlb/os_system.h"

using namespace tarnex;

namespace {

using testing::SF_CODE;
using testing::SF_VALUE;

// A failed check of the script itself (not an engine error).
struct ScriptError {
  std::string Message;
};

class Runner {
 public:
  explicit Runner(const std::string& folder) {
    FEngine.Initialize();
    FSession = std::make_unique<TTARNEXSessionManager>(&FEngine, 1);
    FDb = FSession->OpenDatabase("db", folder, false, false);
  }
  ~Runner() {
    FCursors.clear();
    FSession->CloseDatabase(FDb);
  }

  void Run(std::vector<std::string> w) {
    if (w.empty()) return;
    const std::string& c = w[0];
    if (c == "expect") {
      Need(w, 3);
      int want = std::stoi(w[1]);
      int got = Code([&] { Run(Tail(w, 2)); });
      if (got != want) throw ScriptError{"expected code " + w[1] + ", got " + std::to_string(got)};
    } else if (c == "try") {
      Need(w, 2);
      int code = Code([&] { Run(Tail(w, 1)); });
      ++FTried[code == 0 ? "ok" : std::to_string(code)];
    } else if (c == "timed") {
      int64_t t = GetTickCountMS();
      int got = Code([&] { Run(Tail(w, 1)); });
      std::printf("elapsed %lld code %d\n", static_cast<long long>(GetTickCountMS() - t), got);
    } else if (c == "set") {
      Need(w, 3);
      int v = std::stoi(w[2]);
      if (w[1] == "strict") FSession->SetStrictChangeDetection(v != 0);
      else if (w[1] == "protocol") FSession->SetLockProtocol(static_cast<uint8_t>(v));
      else if (w[1] == "retries") FSession->SetLockRetries(static_cast<uint8_t>(v));
      else if (w[1] == "wait") FSession->SetLockWait(static_cast<uint16_t>(v));
      else if (w[1] == "forceflush") FSession->SetForceBufferFlush(v != 0);
      else if (w[1] == "readtimeout") FEngine.FReadLockTimeout = static_cast<int16_t>(v);
      else if (w[1] == "writetimeout") FEngine.FWriteLockTimeout = static_cast<int16_t>(v);
      else if (w[1] == "transtimeout") FEngine.FTransLockTimeout = static_cast<int16_t>(v);
      else throw ScriptError{"unknown setting " + w[1]};
    } else if (c == "create") {
      Need(w, 2);
      Create(w[1]);
    } else if (c == "open") {
      Need(w, 2);
      auto cursor = std::make_unique<TTARNEXCursor>(FDb);
      cursor->SetTableName(w[1]);
      cursor->SetExclusive(w.size() > 2 && w[2] == "exclusive");
      cursor->OpenCursor();
      cursor->SetIndexName("ByCode");
      FCursors[w[1]] = std::move(cursor);
      FCurrent = w[1];
    } else if (c == "use") {
      Need(w, 2);
      if (!FCursors.count(w[1])) throw ScriptError{"not open: " + w[1]};
      FCurrent = w[1];
    } else if (c == "close") {
      Need(w, 2);
      FCursors.erase(w[1]);
    } else if (c == "insert") {
      Need(w, 4);
      TTARNEXCursor& k = Cur();
      std::vector<uint8_t> rec(static_cast<size_t>(k.GetRecordSize()));
      k.InitRecord(rec.data());
      Put(k, rec, std::stoi(w[1]), w[2], std::stoi(w[3]));
      k.AppendRecord(rec.data());
      FModel[FCurrent][std::stoi(w[1])] = {w[2], std::stoi(w[3])};
    } else if (c == "update") {
      Need(w, 4);
      TTARNEXCursor& k = Cur();
      std::vector<uint8_t> rec = Seek(k, std::stoi(w[1]));
      k.GetCurrentRecord(rec.data(), true);
      Put(k, rec, std::stoi(w[1]), w[2], std::stoi(w[3]));
      try {
        k.ModifyRecord(rec.data());
      } catch (...) {
        k.CancelRecord();
        throw;
      }
      FModel[FCurrent][std::stoi(w[1])] = {w[2], std::stoi(w[3])};
    } else if (c == "delete") {
      Need(w, 2);
      TTARNEXCursor& k = Cur();
      std::vector<uint8_t> rec = Seek(k, std::stoi(w[1]));
      k.DeleteRecord(rec.data());
      FModel[FCurrent].erase(std::stoi(w[1]));
    } else if (c == "incr") {
      Need(w, 2);
      Increment(std::stoi(w[1]));
    } else if (c == "lock") {
      Need(w, 2);
      Seek(Cur(), std::stoi(w[1]));
      Cur().LockRecord(0);
    } else if (c == "unlock") {
      Need(w, 2);
      Seek(Cur(), std::stoi(w[1]));
      Cur().UnlockRecord(0);
    } else if (c == "locktable") {
      Cur().LockTable();
    } else if (c == "unlocktable") {
      Cur().UnlockTable();
    } else if (c == "semaphore") {
      Need(w, 2);
      if (!Cur().LockSemaphore(std::stoi(w[1]))) throw ScriptError{"semaphore refused"};
    } else if (c == "unsemaphore") {
      Need(w, 2);
      if (!Cur().UnlockSemaphore(std::stoi(w[1]))) throw ScriptError{"semaphore unlock refused"};
    } else if (c == "readlock") {
      Cur().ReadLockTable();
    } else if (c == "readunlock") {
      Cur().ReadUnlockTable();
    } else if (c == "writelock") {
      Cur().WriteLockTable();
    } else if (c == "writeunlock") {
      Cur().WriteUnlockTable();
    } else if (c == "refresh") {
      Cur().Refresh();
    } else if (c == "first") {
      std::vector<uint8_t> rec(static_cast<size_t>(Cur().GetRecordSize()));
      Cur().SetToBegin();
      Cur().GetNextRecord(rec.data());
    } else if (c == "start") {
      bool was = FDb->GetInTransaction();
      FDb->StartTransaction(Tail(w, 1));
      if (!was && FDb->GetInTransaction()) FSnapshot = FModel;
    } else if (c == "commit") {
      bool flush = true, release = true;
      for (size_t i = 1; i < w.size(); ++i) {
        if (w[i] == "noflush") flush = false;
        else if (w[i] == "keep") release = false;
      }
      // What was changed stays in the model: a commit that fails keeps the
      // transaction open, and only its rollback takes the changes back.
      NotePartial([&] { FDb->CommitTransaction(flush, release); });
      FSnapshot = FModel;  // a kept transaction goes on from what is written now
    } else if (c == "rollback") {
      bool was = FDb->GetInTransaction();
      try {
        NotePartial([&] { FDb->RollbackTransaction(); });
      } catch (...) {
        if (was && !FDb->GetInTransaction()) FModel = FSnapshot;
        throw;
      }
      if (was) FModel = FSnapshot;
    } else if (c == "dump") {
      Need(w, 2);
      Dump(w[1]);
    } else if (c == "sleep") {
      Need(w, 2);
      SleepMS(std::stoll(w[1]));
    } else if (c == "signal") {
      Need(w, 2);
      int fd = ::open(w[1].c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) throw ScriptError{"cannot create " + w[1]};
      ::close(fd);
    } else if (c == "waitfor") {
      Need(w, 2);
      int64_t until = GetTickCountMS() + 60000;
      while (::access(w[1].c_str(), F_OK) != 0) {
        if (GetTickCountMS() > until) throw ScriptError{"timed out waiting for " + w[1]};
        SleepMS(1);
      }
    } else if (c == "ids") {
      for (auto& [name, cursor] : FCursors)
        std::printf("id %s %d\n", name.c_str(), cursor->GetTableManager()->GetTableID());
    } else if (c == "readonly") {
      std::printf("readonly %d\n", FDb->GetReadOnly() ? 1 : 0);
    } else if (c == "print") {
      std::string text;
      for (size_t i = 1; i < w.size(); ++i) text += (i > 1 ? " " : "") + w[i];
      std::printf("%s\n", text.c_str());
    } else if (c == "check") {
      Need(w, 3);
      Check(w);
    } else {
      throw ScriptError{"unknown command " + c};
    }
  }

  // What the tried commands came to: "tried ok N CODE N ...".
  void PrintTried() const {
    if (FTried.empty()) return;
    std::string line = "tried";
    for (auto& [what, count] : FTried) line += " " + what + " " + std::to_string(count);
    std::printf("%s\n", line.c_str());
  }

 private:
  static void Need(const std::vector<std::string>& w, size_t n) {
    if (w.size() < n) throw ScriptError{"too few words for " + w[0]};
  }
  static std::vector<std::string> Tail(const std::vector<std::string>& w, size_t from) {
    return std::vector<std::string>(w.begin() + static_cast<std::ptrdiff_t>(from), w.end());
  }
  template <typename F>
  static int Code(F&& body) {
    try {
      body();
    } catch (const ETARNEXEngineError& e) {
      return e.ErrorCode;
    }
    return 0;
  }

  TTARNEXCursor& Cur() {
    auto it = FCursors.find(FCurrent);
    if (it == FCursors.end()) throw ScriptError{"no table open"};
    return *it->second;
  }

  static void Put(TTARNEXCursor& k, std::vector<uint8_t>& rec, int32_t code, const std::string& name, int32_t value) {
    testing::PutStandard(k, rec, code, name, value, static_cast<int32_t>(::getpid()));
  }

  // Positions on the record with this code; 8710 when there is none.
  static std::vector<uint8_t> Seek(TTARNEXCursor& k, int32_t code) {
    std::vector<uint8_t> rec;
    if (!testing::SeekCode(k, code, rec)) k.RaiseError(TARNEX_RECNOTFOUND);
    return rec;
  }

  void Increment(int32_t code) {
    TTARNEXCursor& k = Cur();
    for (int attempt = 0;; ++attempt) {
      try {
        std::vector<uint8_t> rec = Seek(k, code);
        k.GetCurrentRecord(rec.data(), true);
        int32_t value = 0;
        k.GetField(SF_VALUE, rec.data(), &value);
        ++value;
        k.PutField(SF_VALUE, rec.data(), &value, 4);
        try {
          k.ModifyRecord(rec.data());
        } catch (...) {
          k.CancelRecord();
          throw;
        }
        return;
      } catch (const ETARNEXEngineError& e) {
        // Held by another session (pessimistic) or changed since read (optimistic): again.
        bool again = e.ErrorCode == TARNEX_RECLOCKFAILED || e.ErrorCode == TARNEX_KEYORRECDELETED;
        if (!again || attempt >= 10000) throw;
      }
    }
  }

  void Check(const std::vector<std::string>& w) {
    TTARNEXCursor& k = Cur();
    if (w[1] == "count") {
      int64_t n = k.GetRecordCount();
      if (n != std::stoll(w[2])) throw ScriptError{"count is " + std::to_string(n)};
    } else if (w[1] == "value") {
      Need(w, 4);
      std::vector<uint8_t> rec = Seek(k, std::stoi(w[2]));
      int32_t value = 0;
      k.GetField(SF_VALUE, rec.data(), &value);
      if (value != std::stoi(w[3])) throw ScriptError{"value is " + std::to_string(value)};
    } else if (w[1] == "absent") {
      std::vector<uint8_t> rec(static_cast<size_t>(k.GetRecordSize()));
      int32_t code = std::stoi(w[2]);
      k.PutField(SF_CODE, rec.data(), &code, 4);
      if (k.Find(nullptr, rec.data(), 0, false, 1)) throw ScriptError{"present: " + w[2]};
    } else {
      throw ScriptError{"unknown check " + w[1]};
    }
  }

  void Create(const std::string& name) { testing::CreateStandardTable(FDb, name); }

  // A commit or rollback that reached the disk in part leaves the model
  // unsure of what is stored.
  template <typename F>
  void NotePartial(F&& body) {
    try {
      body();
    } catch (const ETARNEXEngineError& e) {
      if (e.ErrorCode == TARNEX_TRANSPARTIAL) FUncertain = true;
      throw;
    }
  }

  void Dump(const std::string& path) {
    if (FDb->GetInTransaction()) throw ScriptError{"dump inside a transaction"};
    std::ofstream out(path + ".tmp");
    if (FUncertain) out << "uncertain\n";
    for (auto& [table, rows] : FModel)
      for (auto& [code, row] : rows) out << table << ' ' << code << ' ' << row.Name << ' ' << row.Value << '\n';
    out.close();
    // Whoever waits for the file sees it whole.
    if (!out || std::rename((path + ".tmp").c_str(), path.c_str()) != 0) throw ScriptError{"cannot write " + path};
  }

  struct Row {
    std::string Name;
    int32_t Value;
  };

  TTARNEXEngineManager FEngine;
  std::unique_ptr<TTARNEXSessionManager> FSession;
  TTARNEXDatabaseManager* FDb = nullptr;
  std::map<std::string, std::unique_ptr<TTARNEXCursor>> FCursors;
  std::string FCurrent;
  // Rows by table and code as this process's acknowledged changes left
  // them; the state at the start of the running transaction.
  std::map<std::string, std::map<int32_t, Row>> FModel, FSnapshot;
  bool FUncertain = false;
  std::map<std::string, int> FTried;  // outcomes of try: "ok" or the error code
};

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line.substr(0, line.find('#')));
  std::vector<std::string> w;
  for (std::string s; in >> s;) w.push_back(s);
  return w;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <folder> <script file>\n", argv[0]);
    return 1;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::ifstream script(argv[2]);
  if (!script) {
    std::fprintf(stderr, "cannot read %s\n", argv[2]);
    return 1;
  }
  if (const char* user = std::getenv("TARNEX_SCRIPT_USER")) {
    uid_t uid = static_cast<uid_t>(std::atoi(user));
    const passwd* pw = ::getpwuid(uid);
    gid_t gid = pw ? pw->pw_gid : static_cast<gid_t>(uid);
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      std::fprintf(stderr, "cannot become user %s\n", user);
      return 1;
    }
  }
  std::unique_ptr<TTARNEXFaultFileLayer> noLinks;
  if (std::getenv("TARNEX_SCRIPT_NOLINK")) {
    noLinks = std::make_unique<TTARNEXFaultFileLayer>();
    noLinks->FailAt(TOSFileOp::Publish, 1, EPERM, true);
  }
  int lineNumber = 0;
  try {
    Runner runner(argv[1]);
    for (std::string line; std::getline(script, line);) {
      ++lineNumber;
      runner.Run(Words(line));
    }
    runner.PrintTried();
  } catch (const ETARNEXEngineError& e) {
    std::printf("error %d %d %s\n", lineNumber, e.ErrorCode, e.what());
    return 2;
  } catch (const ScriptError& e) {
    std::printf("error %d 0 %s\n", lineNumber, e.Message.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::printf("error %d 0 %s\n", lineNumber, e.what());
    return 2;
  }
  std::printf("done\n");
  return 0;
}
