// A file layer for tests: counts calls of every kind, fails the Nth call of a
// kind (or makes a transfer short), and can drop every write that was not
// flushed, as a crash would.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/tarnexlb/os_file.h"

namespace tarnex {

class TTARNEXFaultFileLayer : public TTARNEXFileLayer {
 public:
  // Wraps the given layer (the POSIX layer by default) and installs itself;
  // the destructor restores the previous layer.
  explicit TTARNEXFaultFileLayer(TTARNEXFileLayer* inner = nullptr);
  ~TTARNEXFaultFileLayer() override;

  int Count(TOSFileOp op) const;
  void ResetCounts();
  // The nth call (1-based, counted from now) of op fails with errno err
  // (mapped like a real failure). With persistent, every later call fails too.
  void FailAt(TOSFileOp op, int nth, int err, bool persistent = false);
  // The nth Read or Write call (from now) moves only half of its bytes.
  void ShortAt(TOSFileOp op, int nth);
  void ClearFaults();
  // Undoes every write and size change made since the file's last Flush.
  void DropUnflushedWrites();

  int Open(const std::string& path, bool write, bool exclusive) override;
  int Create(const std::string& path, bool mustNotExist, int mode) override;
  int Close(int fd) override;
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override;
  int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) override;
  int SetEndOfFile(int fd, int64_t size) override;
  int Flush(int fd) override;
  int64_t GetSize(int fd) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Delete(const std::string& path) override;
  bool Exists(const std::string& path) override;
  int ListDirectory(const std::string& dir, const std::string& mask, std::vector<std::string>& names) override;
  int GetReadOnly(const std::string& path, bool& readOnly) override;
  int SetReadOnly(const std::string& path, bool readOnly) override;
  int GetPermissions(const std::string& path, int& mode) override;
  int AddPermissions(int fd, int bits) override;
  int Access(const std::string& path, bool write) override;
  int LockRange(int fd, int64_t offset, int64_t length, bool shared) override;
  int UnlockRange(int fd, int64_t offset, int64_t length) override;
  int GetIdentity(const std::string& path, TOSFileIdentity& identity) override;
  int MakeDirectory(const std::string& path, int mode) override;
  int PublishFile(const std::string& privateName, const std::string& publicName) override;

 private:
  struct Fault {
    int Nth = 0;  // 0 = none
    int Err = 0;
    bool Persistent = false;
    bool Short = false;
  };
  struct UndoEntry {
    int64_t Offset;
    std::vector<uint8_t> Old;  // bytes before the write
    int64_t OldSize;           // file size before the change
  };
  // Counts the call; returns 0 to go on, -code to fail, 1 for a short transfer.
  int Enter(TOSFileOp op);
  void RecordUndo(int fd, int64_t offset, size_t count);

  TTARNEXFileLayer* FInner;
  TTARNEXFileLayer* FPrevious;
  mutable std::mutex FMutex;
  std::array<int, static_cast<size_t>(TOSFileOp::Count)> FCounts{};
  std::array<Fault, static_cast<size_t>(TOSFileOp::Count)> FFaults{};
  std::map<int, std::string> FPaths;                     // open descriptors
  std::map<std::string, std::vector<UndoEntry>> FUndo;  // per path, oldest first
};

}  // namespace tarnex
