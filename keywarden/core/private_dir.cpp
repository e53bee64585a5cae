/*
 * Chooses and prepares the private folder that receives temporary tables, and clears leftover
 * table files from it. PreparePrivateDirectory tries the runtime folder first and then "Temp" in
 * the settings folder, and hands each to tarnex::EnsurePrivateDirectory. It returns the first one
 * accepted, with a trailing slash. RemoveStaleTables deletes the table files in such a folder
 * whose exclusive lock can be taken.
 */
#include "keywarden/core/private_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <stdexcept>

#include "engine/tarnexlb/os_system.h"

namespace keywarden {

QString PreparePrivateDirectory(const QString& iniPath) {
  QStringList candidates;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // Only an absolute runtime path counts; an empty or relative value is skipped, which leaves the
  // settings folder's Temp as the only candidate.
  if (runtime.startsWith(u'/')) candidates << QDir(runtime).filePath(QStringLiteral("keywarden"));
  candidates << QDir(iniPath).filePath(QStringLiteral("Temp"));
  for (const QString& dir : candidates)
    if (tarnex::EnsurePrivateDirectory(QFile::encodeName(dir).toStdString())) return dir + u'/';
  // The message names the last candidate, which is the Temp folder in every case.
  throw std::runtime_error(
      QStringLiteral("The folder \"%1\" for temporary tables cannot be made private.").arg(candidates.last()).toStdString());
}

int RemoveStaleTables(const QString& dir) {
  int removed = 0;
  const QStringList files =
      QDir(dir).entryList({QStringLiteral("*.dat"), QStringLiteral("*.idx"), QStringLiteral("*.blb")},
                          QDir::Files | QDir::Hidden | QDir::NoSymLinks);
  for (const QString& name : files) {
    const QByteArray path = QFile::encodeName(QDir(dir).filePath(name));
    // O_NOFOLLOW refuses a link put in place after the listing, and O_NONBLOCK keeps a FIFO from
    // blocking the open; S_ISREG below then rejects it.
    const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    // A file that cannot be opened is left in place and not counted.
    if (fd < 0) continue;
    struct stat st;
    // The lock is held until the file is gone, so no engine opens it meanwhile.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::unlink(path.constData()) == 0)
      ++removed;
    ::close(fd);
  }
  return removed;
}

}  // namespace keywarden
