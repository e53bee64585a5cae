// The session's private directory receives temporary result tables that hold
// decrypted rows, so it is a folder only the user can enter, apart from the
// data folder: $XDG_RUNTIME_DIR/keywarden, or "Temp" in the settings folder
// when there is no runtime folder (or it cannot be made private).
#pragma once

#include <QString>

namespace keywarden {

// Creates the folder when missing and checks that it is private (a real
// folder of the user's, mode 0700); returns it with a trailing separator.
// Throws std::runtime_error when neither place can be made private.
QString PreparePrivateDirectory(const QString& iniPath);

// Removes the temporary tables' files (.dat, .idx, .blb) in dir that no
// process holds open: the engine keeps a lock on every open table file, so a
// file whose exclusive lock can be taken belongs to a program that ended.
// Returns the number of files removed.
int RemoveStaleTables(const QString& dir);

}  // namespace keywarden
