// The operating-system file layer. Every file operation of the engine goes
// through the current layer, so tests can count calls, fail the Nth call of a
// kind or drop writes that were never flushed.
//
// Results: a non-negative value on success; on failure the negated engine
// code of OSError, which is also left as the thread's pending error number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnex {

enum class TOSFileOp {
  Open,
  Create,
  Close,
  Read,
  Write,
  SetEnd,
  Flush,
  GetSize,
  Rename,
  Delete,
  Exists,
  List,
  Attributes,
  Lock,
  Unlock,
  Identity,
  MakeDirectory,
  Publish,
  Access,
  Count  // number of kinds
};

const char* OSFileOpName(TOSFileOp op);

// Identity of a file independent of how its path is spelled.
struct TOSFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool operator==(const TOSFileIdentity&) const = default;
  bool operator<(const TOSFileIdentity& o) const {
    return Device != o.Device ? Device < o.Device : Inode < o.Inode;
  }
};

class TTARNEXFileLayer {
 public:
  virtual ~TTARNEXFileLayer() = default;

  // Opens an existing file. Shared openings hold a shared whole-file lock and
  // exclusive ones an exclusive lock, both non-blocking, so an exclusive
  // opening elsewhere (or here) makes the other fail with 11013.
  virtual int Open(const std::string& path, bool write, bool exclusive) = 0;
  // Creates or truncates a file for reading and writing and holds it
  // exclusively; with mustNotExist the call fails when the path exists
  // (O_EXCL, no symbolic links followed).
  virtual int Create(const std::string& path, bool mustNotExist, int mode) = 0;
  virtual int Close(int fd) = 0;
  // Positioned transfer; returns the bytes moved (a short count is not an error).
  virtual int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) = 0;
  virtual int64_t WriteAt(int fd, const void* buffer, size_t count, int64_t offset) = 0;
  virtual int SetEndOfFile(int fd, int64_t size) = 0;
  virtual int Flush(int fd) = 0;
  virtual int64_t GetSize(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int Delete(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Names (without directory) of the regular files in dir matching mask
  // ('*' and '?' wildcards, compared without case), sorted.
  virtual int ListDirectory(const std::string& dir, const std::string& mask,
                            std::vector<std::string>& names) = 0;
  // The read-only attribute: no write permission for anyone.
  virtual int GetReadOnly(const std::string& path, bool& readOnly) = 0;
  virtual int SetReadOnly(const std::string& path, bool readOnly) = 0;
  // Permission bits (07777) of a file or folder.
  virtual int GetPermissions(const std::string& path, int& mode) = 0;
  // Adds permission bits to an open file, past the umask that Create obeys.
  virtual int AddPermissions(int fd, int bits) = 0;
  // 0 when this process may open the existing file for reading (and, when
  // asked, writing); -11013 when its permissions refuse it.
  virtual int Access(const std::string& path, bool write) = 0;
  // Non-blocking byte-range lock of the open file description; length must
  // be positive. Exclusive, or shared for a descriptor opened only for
  // reading (which cannot hold an exclusive lock). Fails with -11013 when
  // another holds a conflicting lock.
  virtual int LockRange(int fd, int64_t offset, int64_t length, bool shared) = 0;
  virtual int UnlockRange(int fd, int64_t offset, int64_t length) = 0;
  virtual int GetIdentity(const std::string& path, TOSFileIdentity& identity) = 0;
  virtual int MakeDirectory(const std::string& path, int mode) = 0;
  // Gives a file prepared under a private name its public name in one step
  // and drops the private name; fails with -11013 when the public name
  // exists already (the private file is then left to the caller). No other
  // process ever sees the file half-written.
  virtual int PublishFile(const std::string& privateName, const std::string& publicName) = 0;
};

// The POSIX layer.
class TTARNEXPosixFileLayer : public TTARNEXFileLayer {
 public:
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
};

// The layer in use; the POSIX layer unless a test installed another.
TTARNEXFileLayer& FileLayer();
// Installs a layer (nullptr restores the POSIX layer). The caller keeps
// ownership and must restore before destroying it.
void SetFileLayer(TTARNEXFileLayer* layer);

// Wildcard match of a file name against a mask ('*', '?'), ignoring ASCII case.
bool MatchesFileMask(const std::string& name, const std::string& mask);

// Path helpers.
std::string IncludeTrailingPathDelimiter(const std::string& path);
// Without trailing separators, except that the root folder stays "/".
std::string ExcludeTrailingPathDelimiter(const std::string& path);
std::string ExtractFileName(const std::string& path);
// Directory part with its trailing delimiter, empty when there is none.
std::string ExtractFilePath(const std::string& path);
std::string ChangeFileExt(const std::string& path, const std::string& extension);
// A folder path made absolute and normal ("a//b/./c" -> "/cwd/a/b/c/"), with a
// trailing separator: the form in which two spellings of a folder compare equal.
std::string NormalizeDirectory(const std::string& path);
std::string ExtractFileExt(const std::string& path);

}  // namespace tarnex
