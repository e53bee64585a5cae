/*
 * Implements the file helpers behind the settings stores with POSIX calls: recursive folder
 * creation, whole-file reads that tell a missing file apart from an unreadable one, and
 * replacement of a file by writing a temporary file beside it and renaming it over the target.
 * Every failure is turned into an ESettingsError that carries the path and the system's reason.
 */
#include "platform/qt/settings_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace tarnex {
namespace {

QString Reason(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

[[noreturn]] void Fail(const QString& what, const QString& path, int err) {
  throw ESettingsError(QStringLiteral("%1 '%2': %3").arg(what, path, Reason(err)));
}

}  // namespace

void ForceFolder(const QString& folder, mode_t mode) {
  const QString absolute = QFileInfo(folder).absoluteFilePath();
  struct stat st;
  // An existing path ends the recursion. It must be a folder, and its mode is left as it is.
  if (::stat(QFile::encodeName(absolute).constData(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) Fail(QStringLiteral("Not a folder"), absolute, ENOTDIR);
    return;
  }
  const QString parent = QFileInfo(absolute).path();
  // Parents are made first; the check stops at the filesystem root, whose parent is itself.
  if (parent != absolute) ForceFolder(parent, mode);
  // EEXIST is accepted because another process may create the folder between the stat and the
  // mkdir.
  if (::mkdir(QFile::encodeName(absolute).constData(), mode) == 0) {
    // mkdir honours the umask; the caller's mode is what was asked for.
    ::chmod(QFile::encodeName(absolute).constData(), mode);
  } else if (errno != EEXIST) {
    Fail(QStringLiteral("Cannot create folder"), absolute, errno);
  }
}

std::optional<QByteArray> ReadWholeFile(const QString& path) {
  QFile file(path);
  // A missing file is not an error; the caller decides what an absent file means.
  if (!file.exists()) return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    throw ESettingsError(QStringLiteral("Cannot read '%1': %2").arg(path, file.errorString()));
  QByteArray data = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw ESettingsError(QStringLiteral("Cannot read '%1': %2").arg(path, file.errorString()));
  return data;
}

void WriteFileAtomically(const QString& path, const QByteArray& data,
                         std::optional<mode_t> fileMode, mode_t folderMode) {
  const QFileInfo info(path);
  const QString folder = info.absolutePath();
  ForceFolder(folder, folderMode);
  const QByteArray target = QFile::encodeName(info.absoluteFilePath());

  // The mode is chosen in this order: the explicit fileMode, then the existing file's permission
  // bits, then 0600 for a new file.
  mode_t mode = 0600;
  struct stat st;
  if (fileMode) {
    mode = *fileMode;
  } else if (::stat(target.constData(), &st) == 0) {
    mode = st.st_mode & 07777;
  }

  // A hidden temporary file in the same folder keeps the rename on one filesystem, so it replaces
  // the target in one step; mkostemp fills in the six X's.
  QByteArray temp = QFile::encodeName(folder) + "/." + QFile::encodeName(info.fileName()) + ".XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) Fail(QStringLiteral("Cannot write"), path, errno);
  int err = 0;
  if (::fchmod(fd, mode) != 0) err = errno;
  const char* p = data.constData();
  qsizetype left = data.size();
  // write may store fewer bytes than asked, so the loop advances by what was written and retries
  // after EINTR.
  while (err == 0 && left > 0) {
    ssize_t n = ::write(fd, p, static_cast<size_t>(left));
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    p += n;
    left -= n;
  }
  // Data is flushed before the rename, so a crash cannot leave the target name pointing at
  // incomplete contents.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.constData(), target.constData()) != 0) err = errno;
  // On any failure the temporary file is removed and the old file stays as it was.
  if (err != 0) {
    ::unlink(temp.constData());
    Fail(QStringLiteral("Cannot write"), path, err);
  }
  // The rename itself is durable only once the folder is flushed.
  int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace tarnex
