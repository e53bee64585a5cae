/*
 * POSIX implementation of the engine's file layer, plus path helpers that split on '/'. Each
 * opening takes a whole-file flock that stands for its sharing mode, and byte ranges are locked
 * with open-file-description locks; both fail at once on conflict instead of waiting. Every
 * failure goes through Fail, so a negative result is the negated engine code and the same code is
 * the thread's pending operating-system error. Callers reach the layer through FileLayer(), which
 * is this POSIX layer unless SetFileLayer installed another.
 */
#include "engine/tarnexlb/os_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "engine/tarnexlb/os_error.h"

namespace tarnex {

namespace {

// Must run before any call that can change errno, since it maps whatever errno holds at that
// moment.
int Fail() { return -static_cast<int>(OSError(errno)); }

// Used on error paths: closing must not overwrite the errno that Fail is about to report. Always
// returns -1.
int CloseKeepErrno(int fd) {
  int saved = errno;
  ::close(fd);
  errno = saved;
  return -1;
}

// Takes the whole-file lock that stands for the sharing mode of an opening.
bool TakeShareLock(int fd, bool exclusive) {
  // LOCK_NB makes a conflicting opening fail with EWOULDBLOCK, which maps to the access-denied
  // code; only an interrupted call is retried.
  while (::flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

TTARNEXPosixFileLayer gPosixLayer;
// Atomic so that a layer installed by SetFileLayer on one thread is seen whole by FileLayer on
// another.
std::atomic<TTARNEXFileLayer*> gLayer{&gPosixLayer};

// Only ASCII letters fold; bytes of multi-byte UTF-8 characters must match exactly.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// '*' matches any run of bytes, '?' any single byte. After a mismatch the most recent '*' is
// widened by one byte and matching resumes, e.g. "a*c" against "abcc": the first 'c' matches too
// early, leaves "c" over, so the star widens to "bc" and the last 'c' matches.
bool MatchMask(const char* n, const char* m) {
  // Iterative wildcard match with single backtrack point for '*'.
  const char* starM = nullptr;
  const char* starN = nullptr;
  while (*n) {
    if (*m == '*') {
      starM = ++m;
      starN = n;
    } else if (*m == '?' || (*m && LowerAscii(*m) == LowerAscii(*n))) {
      ++m;
      ++n;
    } else if (starM) {
      m = starM;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (*m == '*') ++m;
  return *m == 0;
}

// Returns 0 or a negative code. O_EXCL with O_NOFOLLOW means the copy never writes over an
// existing name or through a link at to.
int CopyFileContents(const std::string& from, const std::string& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail();
  struct stat st;
  if (::fstat(in, &st) != 0) {
    CloseKeepErrno(in);
    return Fail();
  }
  // The source's permission bits are requested; the process umask still applies.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, st.st_mode & 0777);
  if (out < 0) {
    CloseKeepErrno(in);
    return Fail();
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Leaving the loop falls through to the failed label.
    if (n < 0) break;
    if (n == 0) {
      // The copy is synced before MoveAcrossFileSystems removes the original, so a crash leaves at
      // least one full copy.
      if (::fsync(out) != 0) break;
      ::close(in);
      if (::close(out) != 0) {
        int r = Fail();
        ::unlink(to.c_str());
        return r;
      }
      return 0;
    }
    // Writes are repeated until the whole read block is out; a zero-byte write is given EIO so
    // Fail has an errno to map.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        if (w == 0) errno = EIO;
        goto failed;
      }
      done += w;
    }
  }
failed:
  // Fail runs first so the closes and unlink cannot change the errno reported; the partial copy is
  // removed.
  int r = Fail();
  ::close(in);
  ::close(out);
  ::unlink(to.c_str());
  return r;
}

// Across file systems: copy (never over an existing file), sync, then
// remove the original.
int MoveAcrossFileSystems(const std::string& from, const std::string& to) {
  // A failed copy leaves the original untouched; a failed unlink of the original leaves both
  // names.
  int r = CopyFileContents(from, to);
  if (r < 0) return r;
  if (::unlink(from.c_str()) != 0) return Fail();
  return 0;
}

bool IsUnsupported(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

// Indexed by the enumeration's value, so the order of names must follow TOSFileOp; any value
// outside the range gives "?".
const char* OSFileOpName(TOSFileOp op) {
  static const char* names[] = {"Open",   "Create", "Close",  "Read",       "Write", "SetEnd",
                                "Flush",  "GetSize", "Rename", "Delete",     "Exists", "List",
                                "Attributes", "Lock", "Unlock", "Identity", "MakeDirectory", "Publish", "Access"};
  int i = static_cast<int>(op);
  return i >= 0 && i < static_cast<int>(TOSFileOp::Count) ? names[i] : "?";
}

// Returns the descriptor or a negative code. The lock is shared unless exclusive, whatever write
// is.
int TTARNEXPosixFileLayer::Open(const std::string& path, bool write, bool exclusive) {
  int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd < 0) return Fail();
  if (!TakeShareLock(fd, exclusive)) {
    CloseKeepErrno(fd);
    return Fail();
  }
  return fd;
}

// mode applies only when the file is newly made. Without mustNotExist an existing file is opened
// and emptied.
int TTARNEXPosixFileLayer::Create(const std::string& path, bool mustNotExist, int mode) {
  int flags = O_RDWR | O_CREAT | O_CLOEXEC;
  if (mustNotExist) flags |= O_EXCL | O_NOFOLLOW;
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) return Fail();
  // Never truncate a file that another opening still uses.
  if (!TakeShareLock(fd, true) || ::ftruncate(fd, 0) != 0) {
    CloseKeepErrno(fd);
    return Fail();
  }
  return fd;
}

int TTARNEXPosixFileLayer::Close(int fd) { return ::close(fd) == 0 ? 0 : Fail(); }

// Returns the bytes read, fewer than count only when end of file is reached, 0 at or past it.
int64_t TTARNEXPosixFileLayer::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pread(fd, static_cast<char*>(buffer) + done, count - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail();
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

// Returns the bytes written; a pwrite of zero bytes ends the loop with a short count rather than
// an error.
int64_t TTARNEXPosixFileLayer::WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::pwrite(fd, static_cast<const char*>(buffer) + done, count - done, offset + done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail();
    if (n == 0) break;
    done += n;
  }
  return static_cast<int64_t>(done);
}

// ftruncate either cuts the file or extends it, the added bytes reading as zero.
int TTARNEXPosixFileLayer::SetEndOfFile(int fd, int64_t size) {
  return ::ftruncate(fd, size) == 0 ? 0 : Fail();
}

int TTARNEXPosixFileLayer::Flush(int fd) { return ::fsync(fd) == 0 ? 0 : Fail(); }

int64_t TTARNEXPosixFileLayer::GetSize(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail();
  return st.st_size;
}

// Never replaces an existing to. RENAME_NOREPLACE comes first; EINVAL, ENOSYS or unsupported means
// the file system cannot honour the flag.
int TTARNEXPosixFileLayer::Rename(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno == EXDEV) return MoveAcrossFileSystems(from, to);
  if (errno != EINVAL && errno != ENOSYS && !IsUnsupported(errno)) return Fail();
  // The file system cannot refuse a replacement within the rename: a
  // second name (refused when taken), then the first one goes.
  if (::link(from.c_str(), to.c_str()) == 0) {
    // When the old name cannot be removed the new one is undone, so only the original name
    // remains.
    if (::unlink(from.c_str()) == 0) return 0;
    int r = Fail();
    ::unlink(to.c_str());
    return r;
  }
  if (errno == EXDEV) return MoveAcrossFileSystems(from, to);
  // EPERM here is a file system without hard links.
  if (errno != EPERM && !IsUnsupported(errno)) return Fail();
  // Neither (some network shares): only a file made between this check and
  // the rename could still be replaced.
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return Fail();
  }
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  return errno == EXDEV ? MoveAcrossFileSystems(from, to) : Fail();
}

int TTARNEXPosixFileLayer::Delete(const std::string& path) {
  // A file that another process holds open keeps its lock; refuse to delete it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A path that cannot be opened is still unlinked, without the check; the unlink reports its own
  // error. The lock is held across the unlink and released by the close.
  if (fd >= 0) {
    if (!TakeShareLock(fd, true)) {
      CloseKeepErrno(fd);
      return Fail();
    }
  }
  int result = ::unlink(path.c_str()) == 0 ? 0 : Fail();
  if (fd >= 0) ::close(fd);
  return result;
}

// stat follows links, so a link to a regular file counts; directories and other kinds do not.
bool TTARNEXPosixFileLayer::Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// names is cleared first, even on failure. An empty dir means the current directory; entries are
// stat'ed through links and only regular files kept, sorted by byte order.
int TTARNEXPosixFileLayer::ListDirectory(const std::string& dir, const std::string& mask,
                                         std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return Fail();
  std::string base = IncludeTrailingPathDelimiter(dir.empty() ? "." : dir);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !MatchesFileMask(name, mask)) continue;
    struct stat st;
    if (::stat((base + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return 0;
}

int TTARNEXPosixFileLayer::GetReadOnly(const std::string& path, bool& readOnly) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail();
  // Read-only means no write bit for owner, group or others.
  readOnly = (st.st_mode & 0222) == 0;
  return 0;
}

int TTARNEXPosixFileLayer::SetReadOnly(const std::string& path, bool readOnly) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail();
  mode_t mode = st.st_mode & 07777;
  // Making read-only clears every write bit; making writable adds only the owner's.
  mode = readOnly ? (mode & ~0222) : (mode | 0200);
  return ::chmod(path.c_str(), mode) == 0 ? 0 : Fail();
}

int TTARNEXPosixFileLayer::GetPermissions(const std::string& path, int& mode) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail();
  mode = static_cast<int>(st.st_mode & 07777);
  return 0;
}

// Bits are only added, never removed; fchmod is skipped when the mode would not change.
int TTARNEXPosixFileLayer::AddPermissions(int fd, int bits) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail();
  mode_t mode = (st.st_mode & 07777) | (static_cast<mode_t>(bits) & 07777);
  if (mode == (st.st_mode & 07777)) return 0;
  return ::fchmod(fd, mode) == 0 ? 0 : Fail();
}

int TTARNEXPosixFileLayer::Access(const std::string& path, bool write) {
  // AT_EACCESS checks with the effective ids; write requires both read and write access.
  return ::faccessat(AT_FDCWD, path.c_str(), write ? R_OK | W_OK : R_OK, AT_EACCESS) == 0 ? 0 : Fail();
}

// The length must be positive because a zero fcntl length would mean "to end of file".
// Open-file-description locks conflict even between two openings in one process. EAGAIN becomes
// EACCES so a held range reports the access-denied code.
int TTARNEXPosixFileLayer::LockRange(int fd, int64_t offset, int64_t length, bool shared) {
  if (length <= 0 || offset < 0) {
    errno = EINVAL;
    return Fail();
  }
  struct flock fl {};
  fl.l_type = shared ? F_RDLCK : F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) errno = EACCES;
    return Fail();
  }
  return 0;
}

// Same range rules as LockRange; no conversion of EAGAIN is needed here.
int TTARNEXPosixFileLayer::UnlockRange(int fd, int64_t offset, int64_t length) {
  if (length <= 0 || offset < 0) {
    errno = EINVAL;
    return Fail();
  }
  struct flock fl {};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  while (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    return Fail();
  }
  return 0;
}

// Device and inode name the file itself, so two paths to one file compare equal; stat follows
// links.
int TTARNEXPosixFileLayer::GetIdentity(const std::string& path, TOSFileIdentity& identity) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Fail();
  identity.Device = st.st_dev;
  identity.Inode = st.st_ino;
  return 0;
}

// An existing directory counts as success. lstat means a link to a directory, or any
// non-directory, is reported as EEXIST.
int TTARNEXPosixFileLayer::MakeDirectory(const std::string& path, int mode) {
  if (::mkdir(path.c_str(), mode) == 0) return 0;
  if (errno == EEXIST) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    errno = EEXIST;
  }
  return Fail();
}

int TTARNEXPosixFileLayer::PublishFile(const std::string& privateName, const std::string& publicName) {
  // link fails when publicName is taken, so publishing never replaces a file.
  if (::link(privateName.c_str(), publicName.c_str()) != 0) return Fail();
  // Others may already hold the public name open: the private name goes
  // without the exclusive-use check of Delete.
  ::unlink(privateName.c_str());
  return 0;
}

// Acquire pairs with the release in SetFileLayer. The layer object is not owned here.
TTARNEXFileLayer& FileLayer() { return *gLayer.load(std::memory_order_acquire); }

void SetFileLayer(TTARNEXFileLayer* layer) {
  // Null puts the POSIX layer back.
  gLayer.store(layer ? layer : &gPosixLayer, std::memory_order_release);
}

bool MatchesFileMask(const std::string& name, const std::string& mask) {
  // An empty mask matches every name.
  if (mask.empty()) return true;
  return MatchMask(name.c_str(), mask.c_str());
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  // An empty path stays empty.
  if (path.empty() || path.back() == '/') return path;
  return path + '/';
}

// "a//" gives "a", "///" gives "/", "" stays "".
std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? path : "/";
  return path.substr(0, end + 1);
}

std::string ExtractFileName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The trailing '/' is kept: "a/b" gives "a/"; a path without '/' gives "".
std::string ExtractFilePath(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The extension includes the dot and is taken from the file name only: "a.b/c" gives "",
// "x.tar.gz" gives ".gz".
std::string ExtractFileExt(const std::string& path) {
  std::string name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Relative paths are made absolute against the current directory; if that fails the path is
// normalized as given. lexically_normal folds "." and ".." without touching the disk, and the
// result always ends in '/'.
std::string NormalizeDirectory(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path.empty() ? "." : path, ec);
  if (ec) p = path;
  std::string s = p.lexically_normal().string();
  return IncludeTrailingPathDelimiter(s);
}

std::string ChangeFileExt(const std::string& path, const std::string& extension) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  // A dot before the last '/' belongs to a directory: "a.d/b" with ".bak" gives "a.d/b.bak", while
  // "b.txt" gives "b.bak".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path + extension;
  return path.substr(0, dot) + extension;
}

}  // namespace tarnex
