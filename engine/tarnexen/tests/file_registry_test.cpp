/*
 * Tests the engine's file layer: its registry of open files, exclusive and shared openings,
 * byte-range locks, memory files, temporary names, name masks, and error reporting. Opening the
 * same path twice, even under another spelling, must give separate handles over one registered
 * file and one OS descriptor. That descriptor is closed only with the last handle. Cross-process
 * cases fork a child with its own engine manager, so a refusal there can only come from the
 * operating system. The final tests cover the engine's error mapping, thread-local pending error
 * numbers, the version and signature rules, and a read-write lock that any thread may release.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "engine/tarnexen/engine_file.h"
#include "engine/tarnexen/engine_manager.h"
#include "engine/tarnexlb/fault_file_layer.h"
#include "engine/tarnexlb/os_error.h"
#include <thread>
#include "engine/tarnexlb/os_system.h"
#include "test_support.h"

namespace tarnex {
namespace {

using testing::ErrorCodeOf;
using testing::TempDir;

// Runs body in a child process and returns its exit status.
template <typename F>
int InChild(F&& body) {
  // The child reports through its exit code. An exception becomes 99, and _exit skips the atexit
  // handlers and stdio flushing it shares with the parent.
  pid_t pid = fork();
  if (pid == 0) {
    int status = 0;
    try {
      status = body();
    } catch (...) {
      status = 99;
    }
    _exit(status);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally, for example one ended by a signal, yields 98.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 98;
}

class FileRegistryTest : public ::testing::Test {
 protected:
  // The file is created through the engine, filled and closed, so each test starts from a file no
  // handle holds.
  void CreateFile(const std::string& name, const std::string& content = "content") {
    TTARNEXFile* f = nullptr;
    int32_t h = Engine.CreateFile(Dir.Path(name), false, false, false, f);
    ASSERT_GT(h, 0);
    ASSERT_EQ(f->WriteAt(content.data(), static_cast<int64_t>(content.size()), 0), int64_t(content.size()));
    ASSERT_EQ(Engine.CloseFile(f, false, h), 0);
  }
  int32_t Open(const std::string& path, bool exclusive, TTARNEXFile*& f, bool readOnly = false) {
    bool marked = false;
    // Whether the file was marked read-only is thrown away here. The test that needs it uses
    // TTARNEXEngineFile instead.
    return Engine.OpenFile(path, false, false, false, exclusive, readOnly, marked, f);
  }

  TempDir Dir;
  TTARNEXEngineManager Engine;
};

// "./t.dat" resolves to the same entry as "t.dat". The fault layer counts exactly one OS open and
// one OS close across both handles.
TEST_F(FileRegistryTest, TwoOpeningsShareOneDescriptorAlsoUnderAnotherSpelling) {
  CreateFile("t.dat");
  TTARNEXFaultFileLayer layer;
  TTARNEXFile* a = nullptr;
  TTARNEXFile* b = nullptr;
  int32_t ha = Open(Dir.Path("t.dat"), false, a);
  int32_t hb = Open(Dir.Path("./t.dat"), false, b);
  ASSERT_GT(ha, 0);
  ASSERT_GT(hb, 0);
  EXPECT_NE(ha, hb);
  EXPECT_EQ(a, b);
  EXPECT_EQ(layer.Count(TOSFileOp::Open), 1);
  EXPECT_EQ(Engine.GetFileCount(false), 1u);
  EXPECT_EQ(a->GetUseCount(), 2);
  EXPECT_EQ(Engine.CloseFile(a, false, ha), 0);
  EXPECT_EQ(Engine.GetFileCount(false), 1u);
  EXPECT_EQ(Engine.CloseFile(b, false, hb), 0);
  EXPECT_EQ(Engine.GetFileCount(false), 0u);
  EXPECT_EQ(layer.Count(TOSFileOp::Close), 1);
}

// Only shared beside shared succeeds. Any exclusive side makes the second opening return the
// negated TARNEX_OSEACCES in place of a handle.
TEST_F(FileRegistryTest, ExclusiveAndSharedOpeningsExcludeEachOther) {
  CreateFile("t.dat");
  struct Case {
    bool FirstExclusive, SecondExclusive;
    int32_t Second;
  } cases[] = {{false, false, 1}, {false, true, -TARNEX_OSEACCES}, {true, false, -TARNEX_OSEACCES},
               {true, true, -TARNEX_OSEACCES}};
  for (const Case& c : cases) {
    TTARNEXFile* a = nullptr;
    TTARNEXFile* b = nullptr;
    int32_t ha = Open(Dir.Path("t.dat"), c.FirstExclusive, a);
    ASSERT_GT(ha, 0);
    int32_t hb = Open(Dir.Path("t.dat"), c.SecondExclusive, b);
    if (c.Second > 0) {
      EXPECT_GT(hb, 0);
      Engine.CloseFile(b, false, hb);
    } else {
      EXPECT_EQ(hb, c.Second) << c.FirstExclusive << c.SecondExclusive;
    }
    Engine.CloseFile(a, false, ha);
  }
}

// The child's own engine manager cannot see the parent's registry, so the outcome depends on the
// OS-level locks.
TEST_F(FileRegistryTest, ExclusiveOpeningIsRefusedByAnotherProcess) {
  CreateFile("t.dat");
  for (bool parentExclusive : {false, true}) {
    TTARNEXFile* a = nullptr;
    int32_t ha = Open(Dir.Path("t.dat"), parentExclusive, a);
    ASSERT_GT(ha, 0);
    std::string path = Dir.Path("t.dat");
    int child = InChild([&] {
      TTARNEXEngineManager other;
      TTARNEXFile* f = nullptr;
      bool ro = false, marked = false;
      int32_t h = other.OpenFile(path, false, false, false, true, ro, marked, f);
      // Exit code 1 means the exclusive opening was not refused. Exit code 2 means the shared
      // opening did not match what the parent's mode allows.
      if (h != -TARNEX_OSEACCES) return 1;
      h = other.OpenFile(path, false, false, false, false, ro, marked, f);
      // A shared opening works only beside a shared one.
      return (h > 0) == !parentExclusive ? 0 : 2;
    });
    EXPECT_EQ(child, 0) << parentExclusive;
    Engine.CloseFile(a, false, ha);
  }
}

TEST_F(FileRegistryTest, RenameAndDeleteRefusedWhileInUse) {
  CreateFile("t.dat");
  TTARNEXFile* a = nullptr;
  int32_t ha = Open(Dir.Path("t.dat"), false, a);
  // While a handle is open, rename and delete both return -TARNEX_OSEACCES. After the close they
  // succeed, and a second delete reports -TARNEX_OSENOENT.
  EXPECT_EQ(Engine.RenameFile(Dir.Path("t.dat"), false, Dir.Path("u.dat")), -TARNEX_OSEACCES);
  EXPECT_EQ(Engine.DeleteFile(Dir.Path("t.dat"), false), -TARNEX_OSEACCES);
  Engine.CloseFile(a, false, ha);
  EXPECT_EQ(Engine.RenameFile(Dir.Path("t.dat"), false, Dir.Path("u.dat")), 0);
  EXPECT_TRUE(Engine.FileExists(Dir.Path("u.dat"), false, false));
  EXPECT_EQ(Engine.DeleteFile(Dir.Path("u.dat"), false), 0);
  EXPECT_FALSE(Engine.FileExists(Dir.Path("u.dat"), false, false));
  EXPECT_EQ(Engine.DeleteFile(Dir.Path("u.dat"), false), -TARNEX_OSENOENT);
}

TEST_F(FileRegistryTest, MarkedReadOnlyFileOpensReadOnly) {
  CreateFile("t.dat");
  // Clearing the write bits makes the open fall back to read-only and mark the file as such. A
  // later write raises TARNEX_OSEACCES.
  ASSERT_EQ(chmod(Dir.Path("t.dat").c_str(), 0444), 0);
  TTARNEXEngineFile file(&Engine, false);
  file.OpenFile(Dir.Path("t.dat"), false, false);
  EXPECT_TRUE(file.IsReadOnly());
  EXPECT_TRUE(file.IsMarkedReadOnly());
  EXPECT_EQ(ErrorCodeOf([&] { file.WriteAt("x", 1, 0); }), TARNEX_OSEACCES);
  file.CloseFile();
}

TEST_F(FileRegistryTest, EngineFileErrors) {
  TTARNEXEngineFile file(&Engine, false);
  EXPECT_EQ(ErrorCodeOf([&] { file.OpenFile(Dir.Path("missing.dat"), false, false); }), TARNEX_OSENOENT);
  CreateFile("t.dat", "abc");
  file.OpenFile(Dir.Path("t.dat"), false, false);
  char buf[8];
  // A plain Read of 8 bytes from a 3-byte file raises TARNEX_READERR. With the third argument true
  // it returns the 3 bytes it got.
  EXPECT_EQ(ErrorCodeOf([&] { file.Read(buf, 8); }), TARNEX_READERR);
  file.Seek(0);
  EXPECT_EQ(file.Read(buf, 8, true), 3);
  file.Seek(0);
  file.WriteString("hello");
  file.Seek(0);
  EXPECT_EQ(file.ReadString(), "hello");
  file.CloseFile();
}

// 70000 bytes take two 65536-byte chunks, 131072 in all. Truncating to 1000 bytes gives one chunk
// back.
TEST_F(FileRegistryTest, MemoryFilesGrowInChunksAndOutliveTheirLastClose) {
  TTARNEXEngineFile file(&Engine, true);
  file.CreateFile("mem/t.dat");
  auto* mem = static_cast<TTARNEXMemoryFile*>(file.GetBaseFile());
  std::vector<uint8_t> data(70000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31);
  file.Write(data.data(), static_cast<int64_t>(data.size()));
  EXPECT_EQ(file.GetSize(), 70000);
  EXPECT_EQ(mem->GetAllocatedSize(), 131072);
  // Seek origins: from start, from current, backwards from the end.
  EXPECT_EQ(file.Seek(100), 100);
  EXPECT_EQ(file.Seek(10, SEEK_FROM_CURRENT), 110);
  // SEEK_FROM_END counts backwards, so 70000 - 5 = 69995.
  EXPECT_EQ(file.Seek(5, SEEK_FROM_END), 69995);
  uint8_t tail[5];
  file.Read(tail, 5);
  EXPECT_EQ(std::memcmp(tail, data.data() + 69995, 5), 0);
  // A zero-byte write truncates at the position and gives chunks back.
  file.Seek(1000);
  // A zero-length write truncates the file at the current position.
  file.Write(nullptr, 0);
  EXPECT_EQ(file.GetSize(), 1000);
  EXPECT_EQ(mem->GetAllocatedSize(), 65536);
  // Growing again reads zeros where the cut part was.
  file.Seek(2000);
  file.Write("z", 1);
  uint8_t gap[10];
  file.ReadAt(gap, 10, 1500);
  for (uint8_t b : gap) EXPECT_EQ(b, 0);
  file.CloseFile();

  // The memory file outlives its close and reopens with its first bytes intact. The one created
  // with the temporary flag is gone after its close.
  EXPECT_TRUE(Engine.FileExists("mem/t.dat", true, false));
  TTARNEXEngineFile again(&Engine, true);
  again.OpenFile("mem/t.dat", false, false);
  uint8_t head[4];
  again.ReadAt(head, 4, 0);
  EXPECT_EQ(std::memcmp(head, data.data(), 4), 0);
  again.CloseFile();

  TTARNEXEngineFile temp(&Engine, true);
  temp.CreateFile("mem/tmp.dat", false, true);
  temp.CloseFile();
  EXPECT_FALSE(Engine.FileExists("mem/tmp.dat", true, false));
  EXPECT_EQ(ErrorCodeOf([&] { temp.OpenFile("mem/none.dat", false, false); }), TARNEX_OSENOENT);
}

// Each pass runs the same checks on a disk file and then a memory file. A last argument of true
// releases a range. Releasing 200, where nothing is locked, fails, while releasing 100..109 lets
// 105..107 be locked again.
TEST_F(FileRegistryTest, ByteRangeLocksRefuseOverlapsInProcessAndAcrossProcesses) {
  for (bool memory : {false, true}) {
    TTARNEXEngineFile file(&Engine, memory);
    file.CreateFile(memory ? "mem/l.dat" : Dir.Path("l.dat"));
    EXPECT_TRUE(file.LockRegion(100, 10, false));
    EXPECT_FALSE(file.LockRegion(105, 10, false));  // overlaps the range before
    EXPECT_FALSE(file.LockRegion(95, 6, false));    // overlaps the range after
    EXPECT_FALSE(file.LockRegion(100, 1, false));   // same start
    EXPECT_TRUE(file.LockRegion(110, 5, false));
    EXPECT_TRUE(file.LockRegion(int64_t(1) << 62, 1, false));  // far beyond the end
    EXPECT_FALSE(file.LockRegion(200, 1, true));    // nothing locked there
    if (!memory) {
      std::string path = Dir.Path("l.dat");
      // The physical descriptor is fetched only to assert that a real OS file is open before
      // forking.
      int fd = file.GetBaseFile() ? static_cast<TTARNEXPhysicalFile*>(file.GetBaseFile())->GetPhysicalHandle() : -1;
      ASSERT_GE(fd, 0);
      int child = InChild([&] {
        int own = ::open(path.c_str(), O_RDWR);
        // The child opens its own descriptor and locks through the OS layer directly. Byte 105
        // inside the parent's 100..109 range must be blocked, and byte 150 must be free.
        bool blocked = FileLayer().LockRange(own, 105, 1, false) < 0;
        bool free = FileLayer().LockRange(own, 150, 1, false) == 0;
        return blocked && free ? 0 : 1;
      });
      EXPECT_EQ(child, 0);
    }
    EXPECT_TRUE(file.LockRegion(100, 10, true));
    EXPECT_TRUE(file.LockRegion(105, 3, false));
    file.CloseFile();
  }
}

// Fifty names are checked. Each must lie in the given directory, end in ".dat" and differ from all
// the others.
TEST_F(FileRegistryTest, TemporaryNamesAreFreshAndCreatedExclusively) {
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    std::string name = Engine.GetTempFileName(Dir.Path(), ".dat", false, false);
    EXPECT_EQ(name.rfind(Dir.Path(), 0), 0u);
    EXPECT_EQ(ExtractFileExt(name), ".dat");
    EXPECT_TRUE(names.insert(name).second);
  }
  // Someone prepared a file (or a link) under the name: creation must fail.
  std::string name = Engine.GetTempFileName(Dir.Path(), ".dat", false, false);
  // A symbolic link already sits under the name, so creating the temporary file must fail with
  // -TARNEX_OSEACCES and not open the link's target.
  ASSERT_EQ(symlink("/etc/passwd", name.c_str()), 0);
  TTARNEXFile* f = nullptr;
  EXPECT_EQ(Engine.CreateFile(name, false, false, true, f), -TARNEX_OSEACCES);
  // A temporary file disappears with its last close.
  std::string fresh = Engine.GetTempFileName(Dir.Path(), ".dat", false, false);
  int32_t h = Engine.CreateFile(fresh, false, false, true, f);
  ASSERT_GT(h, 0);
  struct stat st;
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  // The temporary file is readable and writable by its owner only, and it is deleted by its last
  // close.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  Engine.CloseFile(f, false, h);
  EXPECT_FALSE(Engine.FileExists(fresh, false, false));
}

// The mask matches without regard to case, so "*.DAT" finds "a.dat" and "b.dat". The third
// argument keeps the extension and the fourth keeps the directory, as the three listings show.
TEST_F(FileRegistryTest, FileNamesByMask) {
  CreateFile("a.dat");
  CreateFile("b.dat");
  CreateFile("b.idx");
  std::vector<std::string> list;
  ASSERT_EQ(Engine.GetFileNames(false, Dir.Path("*.DAT"), list, false, false), 0);
  EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
  ASSERT_EQ(Engine.GetFileNames(false, Dir.Path("b.*"), list, true, true), 0);
  EXPECT_EQ(list, (std::vector<std::string>{Dir.Path("b.dat"), Dir.Path("b.idx")}));
  TTARNEXEngineFile m(&Engine, true);
  m.CreateFile("x.dat");
  m.CloseFile();
  ASSERT_EQ(Engine.GetFileNames(true, "*.dat", list, true, false), 0);
  EXPECT_EQ(list, (std::vector<std::string>{"x.dat"}));
}

// The pending ENOENT (11010) and socket number 7 go into the raised error, and the call resets
// both. The second raise therefore reports 0 for each.
TEST(EngineManager, RaiseErrorFillsContextAndResetsPendingNumbers) {
  TTARNEXEngineManager engine;
  engine.OSError(ENOENT);
  SetSocketErrorNumber(7);
  try {
    engine.RaiseError(TARNEX_OSUNKNOWN, {.TableName = "Tbl"});
    FAIL();
  } catch (const ETARNEXEngineError& e) {
    EXPECT_EQ(e.OSErrorCode, TARNEX_OSENOENT);
    EXPECT_EQ(e.SocketErrorCode, 7);
    EXPECT_STREQ(e.what(), "TARNEX Engine Error # 11047 An unknown operating system error 11010 occurred with "
                           "the table or backup file 'Tbl'");
  }
  EXPECT_EQ(engine.GetErrorContext().LastErrorTableName, "Tbl");
  // Without a fresh OSError the next error reports 0.
  try {
    engine.RaiseError(TARNEX_OSUNKNOWN, {.TableName = "Tbl"});
  } catch (const ETARNEXEngineError& e) {
    EXPECT_EQ(e.OSErrorCode, 0);
    EXPECT_EQ(e.SocketErrorCode, 0);
  }
  // The table name from the last error stays in the context, so the message text still names 'Tbl'
  // with OS error 0.
  EXPECT_EQ(engine.GetErrorString(TARNEX_OSUNKNOWN),
            "An unknown operating system error 0 occurred with the table or backup file 'Tbl'");
}

// Pending numbers are per thread. Another thread sees 0, and ResetPendingErrors clears this
// thread's value so it cannot reach later tests.
TEST(EngineManager, PendingErrorNumbersBelongToTheirThread) {
  OSError(EACCES);
  int32_t seenByOther = -1;
  std::thread other([&] { seenByOther = GetPendingOSError(); });
  other.join();
  EXPECT_EQ(seenByOther, 0);
  EXPECT_EQ(GetPendingOSError(), TARNEX_OSEACCES);
  ResetPendingErrors();
}

// Versions 0 to 6 are valid, and an unknown one converts to an empty string. After SetSignature
// the default digest is still accepted beside the new one.
TEST(EngineManager, VersionsAndSignature) {
  EXPECT_TRUE(TTARNEXEngineManager::ValidVersion(0));
  EXPECT_TRUE(TTARNEXEngineManager::ValidVersion(6));
  EXPECT_FALSE(TTARNEXEngineManager::ValidVersion(7));
  EXPECT_EQ(TTARNEXEngineManager::VersionToStr(0), "1.00");
  EXPECT_EQ(TTARNEXEngineManager::VersionToStr(3), "1.08");
  EXPECT_EQ(TTARNEXEngineManager::VersionToStr(6), "4.00");
  EXPECT_EQ(TTARNEXEngineManager::VersionToStr(9), "");
  TTARNEXEngineManager engine;
  EXPECT_EQ(std::string(DEFAULT_ENGINE_SIGNATURE).size(), 10u);
  TMD5Digest def = engine.GetSignatureDigest();
  engine.SetSignature("Other sign");
  EXPECT_TRUE(engine.IsAcceptedSignature(def));
  EXPECT_TRUE(engine.IsAcceptedSignature(MD5String("Other sign")));
  EXPECT_FALSE(engine.IsAcceptedSignature(MD5String("Third sign")));
}

// Several errno values share 11013.
TEST(EngineManager, OSErrorMapping) {
  struct Case {
    int Err;
    uint16_t Code;
  } cases[] = {{ENOENT, 11010}, {EMFILE, 11012}, {EACCES, 11013}, {EEXIST, 11013}, {EWOULDBLOCK, 11013},
               {EBADF, 11014},  {ENOMEM, 11016}, {ENODEV, 11023}, {EXDEV, 11025},  {EIO, 11047}};
  for (const Case& c : cases) EXPECT_EQ(MapOSError(c.Err), c.Code) << c.Err;
}

// The lock is not tied to a thread, so EndRead and EndWrite may run on another thread. The 20 in
// BeginWrite(20) is a wait bound: with readers still present the call fails once it runs out,
// while 0 fails at once.
TEST(ReadWriteLock, ReleasedByAnotherThreadAndTimesOut) {
  TTARNEXReadWriteLock lock;
  ASSERT_TRUE(lock.BeginRead(0));
  ASSERT_TRUE(lock.BeginRead(0));  // readers share
  EXPECT_FALSE(lock.BeginWrite(20));
  lock.EndRead();
  EXPECT_FALSE(lock.BeginWrite(0));
  std::thread other([&] { lock.EndRead(); });  // the last reader leaves on another thread
  other.join();
  ASSERT_TRUE(lock.BeginWrite(0));
  EXPECT_FALSE(lock.BeginRead(20));
  std::thread releaser([&] { lock.EndWrite(); });
  releaser.join();
  EXPECT_TRUE(lock.BeginRead(0));
  lock.EndRead();
}

}  // namespace
}  // namespace tarnex
