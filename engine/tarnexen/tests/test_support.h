// Fixtures shared by the engine tests: a temporary folder, a table owner
// without managers and a cache client with a fixed read-ahead.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/tarnexcn/errors.h"
#include "engine/tarnexen/buffered_file.h"
#include "engine/tarnexen/data_file.h"

namespace tarnex::testing {

// Makes a unique folder under the system temporary path: mkdtemp replaces the XXXXXX suffix in
// place inside pattern's buffer, and a failure throws runtime_error instead of leaving FPath
// empty. The destructor removes the whole tree and passes an error_code, so a failed removal is
// ignored rather than thrown from a destructor.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnex-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    FPath = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  // Joins with a slash, so Path("T1.dat") gives FPath + "/T1.dat" and the default empty name gives
  // the folder itself with a trailing slash.
  std::string Path(const std::string& name = "") const { return FPath + "/" + name; }

 private:
  std::string FPath;
};

// Tests set these public fields directly to choose each answer the owner gives the buffered file.
class TestOwner : public TTARNEXBufferedFileOwner {
 public:
  std::string Table = "T";
  bool Exclusive = true;
  bool Transaction = false;
  bool WrittenTo = false;
  TTARNEXUnitCipher* Cipher = nullptr;
  int PasswordChecks = 0;

  std::string GetTableName() const override { return Table; }
  std::string GetDatabaseName() const override { return "DB"; }
  bool IsExclusiveUse() const override { return Exclusive; }
  bool InTransaction() const override { return Transaction; }
  void SetWrittenTo() override { WrittenTo = true; }
  bool GetWrittenTo() const override { return WrittenTo; }
  TTARNEXUnitCipher* GetCipher() override { return Cipher; }
  // Counts every call; the check passes only when a Cipher has been set, whatever digest is given.
  bool VerifyPassword(const TMD5Digest&) override {
    ++PasswordChecks;
    return Cipher != nullptr;
  }
};

// Grants every cache read lock and counts the requests; the read-ahead is ReadAhead for any file
// and argument.
class TestClient : public TTARNEXCacheClient {
 public:
  int32_t ReadAhead = 1;
  int LockCalls = 0;
  bool TakeCacheReadLock(TTARNEXBufferedFile*) override {
    ++LockCalls;
    return true;
  }
  int32_t GetReadAheadCount(TTARNEXBufferedFile*, int) override { return ReadAhead; }
};

inline TTARNEXFieldDefinition Field(const std::string& name, uint8_t type, uint16_t length = 0,
                                    uint8_t subType = SUBTYPE_UNKNOWN) {
  TTARNEXFieldDefinition f;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = subType;
  f.Length = length;
  return f;
}

// A missing or unreadable file yields an empty vector, because the failed stream ends the
// iteration at once.
inline std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Runs body and returns the engine error code it raised, 0 when none.
template <typename F>
uint16_t ErrorCodeOf(F&& body) {
  // Only ETARNEXEngineError is caught; any other exception thrown by body reaches the caller.
  try {
    body();
  } catch (const ETARNEXEngineError& e) {
    return e.ErrorCode;
  }
  return 0;
}

}  // namespace tarnex::testing
