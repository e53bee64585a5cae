// A table owner for the command-line tools, which work on a table's files
// directly rather than through sessions and databases.
#pragma once

#include <memory>
#include <string>

#include "engine/tarnexen/buffered_file.h"
#include "engine/tarnexen/cipher.h"
#include "engine/tarnexen/password.h"
#include "engine/tarnexlb/os_file.h"

namespace tarnex::tools {

class TToolTableOwner : public TTARNEXBufferedFileOwner {
 public:
  TToolTableOwner(std::string table, std::string database, bool exclusive)
      : FTable(std::move(table)), FDatabase(std::move(database)), FExclusive(exclusive) {}
  std::string GetTableName() const override { return FTable; }
  std::string GetDatabaseName() const override { return FDatabase; }
  bool IsExclusiveUse() const override { return FExclusive; }
  bool InTransaction() const override { return false; }
  void SetWrittenTo() override { FWrittenTo = true; }
  bool GetWrittenTo() const override { return FWrittenTo; }
  TTARNEXUnitCipher* GetCipher() override { return FCipher.get(); }
  // An encrypted table opens only with the password given here.
  void SetPassword(TTARNEXEngineManager& engine, const std::string& text) {
    FEngine = &engine;
    FPassword = std::make_unique<TTARNEXPassword>();
    FPassword->Initialize(engine, text);
  }
  bool VerifyPassword(const TMD5Digest& checkValue) override {
    if (!FPassword || !VerifyCheckValue(*FEngine, *FPassword, checkValue)) return false;
    FCipher = std::make_unique<TTARNEXTableCipher>(*FEngine, *FPassword);
    return true;
  }

 private:
  std::string FTable;
  std::string FDatabase;
  bool FExclusive;
  bool FWrittenTo = false;
  TTARNEXEngineManager* FEngine = nullptr;
  std::unique_ptr<TTARNEXPassword> FPassword;
  std::unique_ptr<TTARNEXTableCipher> FCipher;
};

// "folder table" or "path/table.dat" to the data file path.
inline std::string DataFilePath(const std::string& first, const std::string& second) {
  if (!second.empty()) return IncludeTrailingPathDelimiter(first) + second + (ExtractFileExt(second).empty() ? ".dat" : "");
  return first;
}

}  // namespace tarnex::tools
