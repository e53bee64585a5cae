// Several processes change two tables at once with a random mix of
// inserts, updates and deletes, table locks, record locks, whole-database
// and restricted transactions that commit or roll back; many of these fail
// against each other, as they may. After every round all processes stop,
// and both tables must hold exactly the rows that the processes'
// acknowledged changes left, in the data and in every index.
//
// A short run is part of every test pass. TARNEX_RANDOM_SEED and
// TARNEX_RANDOM_ROUNDS choose another seed or a longer run.
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "script_process.h"
#include "standard_table.h"
#include "table_checks.h"
#include "table_fixture.h"

namespace tarnex {
namespace {

using testing::ScriptProcess;
using testing::Session;
using testing::StandardRows;

unsigned EnvNumber(const char* name, unsigned fallback) {
  const char* text = std::getenv(name);
  return text && *text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : fallback;
}

// The script of one process: a header, then per round a random series of
// operations that may fail, an end that leaves no transaction or lock
// behind, the dump of its acknowledged rows and a wait for the next round.
class ScriptWriter {
 public:
  ScriptWriter(unsigned seed, int process, const std::string& folder) : FRng(seed), FProcess(process), FFolder(folder) {}

  std::string Header() {
    std::ostringstream s;
    s << "set protocol " << FRng() % 2 << "\nset strict " << FRng() % 2
      << "\nset retries 3\nset wait 5\nset readtimeout 10\nset writetimeout 10\nset transtimeout 10\n"
      << "open T1\nopen T2\n";
    return s.str();
  }

  std::string Round(int round, int ops) {
    std::ostringstream s;
    for (int i = 0; i < ops; ++i) Operation(s);
    for (const std::string& t : {std::string("T1"), std::string("T2")}) {
      if (FTableLocked.count(t)) s << "use " << t << "\ntry unlocktable\n";
    }
    FTableLocked.clear();
    for (auto& [t, code] : FRecordLocks) s << "use " << t << "\ntry unlock " << code << "\n";
    FRecordLocks.clear();
    if (!FTransaction.empty()) s << "try commit\ntry rollback\n";
    FTransaction.clear();
    s << "dump " << Path("rows", round) << "\nsignal " << Path("done", round) << "\nwaitfor "
      << FFolder << "/go" << round + 1 << "\n";
    return s.str();
  }

  std::string Path(const char* what, int round) const {
    return FFolder + "/" + what + std::to_string(FProcess) + "_" + std::to_string(round);
  }

 private:
  int Pick(int n) { return static_cast<int>(FRng() % static_cast<unsigned>(n)); }

  // A table the next operation may change: a restricted transaction stays
  // within its tables, so that two of them never wait for each other.
  std::string Table() {
    if (FTransaction.size() == 1 && FTransaction[0] != "*") return FTransaction[0];
    return Pick(2) ? "T1" : "T2";
  }

  void Operation(std::ostringstream& s) {
    static const char* names[] = {"apple", "Apple", "pear", "PLUM", "fig", "Kiwi", "lime", "Lemon"};
    std::string table = Table();
    std::vector<int32_t>& codes = FCodes[table];
    int r = Pick(100);
    s << "use " << table << "\n";
    if (r < 38 || codes.empty()) {
      int32_t code = (FProcess + 1) * 1000000 + FNext++;
      codes.push_back(code);
      s << "try insert " << code << ' ' << names[Pick(8)] << ' ' << Pick(100000) << "\n";
    } else if (r < 58) {
      s << "try update " << codes[static_cast<size_t>(Pick(static_cast<int>(codes.size())))] << ' ' << names[Pick(8)]
        << ' ' << Pick(100000) << "\n";
    } else if (r < 70) {
      // A record this process holds locked stays: its lock would outlive it.
      int32_t code = codes[static_cast<size_t>(Pick(static_cast<int>(codes.size())))];
      if (!FRecordLocks.count({table, code})) s << "try delete " << code << "\n";
    } else if (r < 78) {
      int32_t code = codes[static_cast<size_t>(Pick(static_cast<int>(codes.size())))];
      if (FRecordLocks.insert({table, code}).second) s << "try lock " << code << "\n";
    } else if (r < 84) {
      if (!FRecordLocks.empty()) {
        auto it = FRecordLocks.begin();
        std::advance(it, Pick(static_cast<int>(FRecordLocks.size())));
        s << "use " << it->first << "\ntry unlock " << it->second << "\n";
        FRecordLocks.erase(it);
      }
    } else if (r < 90) {
      if (FTableLocked.insert(table).second) {
        s << "try locktable\n";
      } else {
        s << "try unlocktable\n";
        FTableLocked.erase(table);
      }
    } else if (FTransaction.empty()) {
      int kind = Pick(4);
      FTransaction = kind == 0 ? std::vector<std::string>{"*"}
                     : kind == 1 ? std::vector<std::string>{"T1"}
                     : kind == 2 ? std::vector<std::string>{"T2"}
                                 : std::vector<std::string>{"T1", "T2"};
      s << "try start";
      if (kind != 0)
        for (const std::string& t : FTransaction) s << ' ' << t;
      s << "\n";
    } else {
      s << (Pick(3) ? "try commit\n" : "try rollback\n");
      if (Pick(3)) s << "try rollback\n";  // after a failed commit
      FTransaction.clear();
    }
  }

  std::mt19937 FRng;
  int FProcess;
  std::string FFolder;
  int32_t FNext = 0;
  std::map<std::string, std::vector<int32_t>> FCodes;  // ever inserted, by table
  std::set<std::pair<std::string, int32_t>> FRecordLocks;
  std::set<std::string> FTableLocked;
  std::vector<std::string> FTransaction;  // "*": the whole database
};

TEST(RandomProcessesTest, MixedChangesLocksAndTransactionsKeepEveryIndexWhole) {
  const unsigned seed = EnvNumber("TARNEX_RANDOM_SEED", 1);
  const int rounds = static_cast<int>(EnvNumber("TARNEX_RANDOM_ROUNDS", 3));
  constexpr int kProcesses = 3, kOps = 40;
  SCOPED_TRACE("TARNEX_RANDOM_SEED=" + std::to_string(seed) + " TARNEX_RANDOM_ROUNDS=" + std::to_string(rounds));
  testing::TempDir dir;
  TTARNEXEngineManager engine;
  engine.Initialize();
  {
    Session s(engine, dir.Path(), 99);
    testing::CreateStandardTable(s.Db, "T1");
    testing::CreateStandardTable(s.Db, "T2");
  }
  std::vector<ScriptWriter> writers;
  std::vector<std::unique_ptr<ScriptProcess>> procs;
  for (int p = 0; p < kProcesses; ++p) {
    writers.emplace_back(seed * 31u + static_cast<unsigned>(p), p, dir.Path());
    std::string script = writers.back().Header();
    for (int r = 0; r < rounds; ++r) script += writers.back().Round(r, kOps);
    procs.push_back(std::make_unique<ScriptProcess>(dir.Path(), "p" + std::to_string(p), script));
  }
  for (int r = 0; r < rounds; ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    std::map<std::string, StandardRows> expected;
    for (int p = 0; p < kProcesses; ++p) {
      ASSERT_TRUE(testing::WaitForFile(writers[static_cast<size_t>(p)].Path("done", r), 120000))
          << procs[static_cast<size_t>(p)]->Output();
      std::ifstream in(writers[static_cast<size_t>(p)].Path("rows", r));
      for (std::string line; std::getline(in, line);) {
        ASSERT_NE(line, "uncertain") << "a commit of process " << p << " reached the disk only in part";
        std::istringstream s(line);
        std::string table, name;
        int32_t code = 0, value = 0;
        s >> table >> code >> name >> value;
        expected[table][code] = {name, value};
      }
    }
    {
      Session check(engine, dir.Path(), 1);
      for (const char* table : {"T1", "T2"}) {
        SCOPED_TRACE(table);
        testing::ExpectTableHolds(check.Open(table), expected[table]);
      }
    }
    if (HasFailure()) return;
    testing::Touch(dir.Path("go" + std::to_string(r + 1)));
  }
  for (auto& p : procs) {
    EXPECT_EQ(p->Wait(), 0) << p->Output();
    // Contention makes many operations fail, but not nearly all: else the
    // run proved nothing.
    std::vector<std::string> tried = p->Lines("tried ");
    ASSERT_EQ(tried.size(), 1u) << p->Output();
    std::istringstream in(tried[0].substr(6));
    int ok = 0, failed = 0;
    for (std::string what; in >> what;) {
      int count = 0;
      in >> count;
      (what == "ok" ? ok : failed) += count;
    }
    EXPECT_GT(ok, failed) << tried[0];
  }
}

}  // namespace
}  // namespace tarnex
