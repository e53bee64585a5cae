/*
 * Implements TPasswordStore over engine components: one local session, one database on the data
 * folder, and table components for Groups and Passwords. Passwords is linked to Groups through a
 * data source so that it holds only the current group's rows. The constructor only names and links
 * the components. Connect opens the database and registers the table password; OpenTables,
 * preceded by CreateTables on an empty folder, opens the tables. Group operations move Groups'
 * current record, which in turn changes what Passwords holds. The destructor tears down in reverse
 * order and wipes the stored table password.
 */
#include "keywarden/store/component_store.h"

#include <QFile>

#include "engine/tarnexcr/secure_wipe.h"

namespace keywarden {
namespace {

using namespace tarnex;

// The components find one another through these shared names, so all of them must use the same
// two.
constexpr char kSessionName[] = "pwSession";
constexpr char kDatabaseName[] = "dbPassword";

// encodeName converts the folder into the local file system's 8-bit encoding for the engine.
std::string Path(const QString& folder) { return QFile::encodeName(folder).toStdString(); }

}  // namespace

TComponentStore::TComponentStore()
    : FSession(std::make_unique<TTARNEXSession>()), FDatabase(std::make_unique<TTARNEXDatabase>()) {
  FSession->SetName(kSessionName);
  FSession->SetSessionName(kSessionName);
  FSession->SetSessionType(stLocal);
  FDatabase->SetName(kDatabaseName);
  FDatabase->SetDatabaseName(kDatabaseName);
  FDatabase->SetSessionName(kSessionName);

  // The iName index is case-insensitive on GroupName, so groups are read in name order whatever
  // their case.
  FGroups = NewTable("Groups");
  FGroups->SetIndexName("iName");
  FGroupSource.SetDataSet(FGroups.get());
  FPasswords = NewTable("Passwords");
  // Passwords is ordered by GroupNo and limited to the GroupNo of FGroupSource's current record.
  FPasswords->SetIndexFieldNames("GroupNo");
  FPasswords->SetMasterSource(&FGroupSource);
  FPasswords->SetMasterFields("GroupNo");
}

TComponentStore::~TComponentStore() {
  // Tables first, then the connection, then the session.
  FPasswords.reset();
  // The source is detached before Groups is destroyed, so it never refers to a freed table.
  FGroupSource.SetDataSet(nullptr);
  FGroups.reset();
  FDatabase.reset();
  FSession.reset();
  // The bytes of the table password copy are overwritten in place.
  SecureWipe(FTablePassword.data(), FTablePassword.size());
}

std::unique_ptr<TTARNEXTable> TComponentStore::NewTable(const char* tableName) const {
  auto table = std::make_unique<TTARNEXTable>();
  table->SetSessionName(kSessionName);
  table->SetDatabaseName(kDatabaseName);
  table->SetTableName(tableName);
  return table;
}

void TComponentStore::Connect(const TStoreLocation& location) {
  // A second Connect does nothing, even with another location.
  if (IsConnected()) return;
  FSession->SetPrivateDir(Path(location.PrivateDir));
  FDatabase->SetDirectory(Path(location.DataFolder));
  FDatabase->Open();
  FTablePassword = location.TablePassword;
  // The password is added to the session, so that encrypted tables open under it.
  FSession->AddPassword(FTablePassword);
  // The group list stays empty until the unlock.
  FGroups->Close();
}

// The store counts as connected exactly when the database holds an engine handle.
bool TComponentStore::IsConnected() const { return FDatabase->GetHandle() != nullptr; }

// The folder counts as empty only when neither table exists. One table on its own is not empty,
// and OpenTables then fails.
bool TComponentStore::IsEmptyFolder() { return !FGroups->GetExists() && !FPasswords->GetExists(); }

void TComponentStore::CreateTables() {
  TTARNEXCreateTableOptions options;
  options.Encrypted = true;
  options.Password = FTablePassword;

  // Separate components are used for creating the tables, which leaves FGroups and FPasswords
  // untouched. They are destroyed when this method returns.
  std::unique_ptr<TTARNEXTable> groups = NewTable("Groups");
  groups->AddFieldDef("GroupNo", ftAutoInc);
  groups->AddFieldDef("GroupName", ftString, kGroupNameSize);
  groups->AddIndexDef("", "GroupNo", ixPrimary);
  groups->AddIndexDef("iName", "GroupName", ixCaseInsensitive);
  groups->CreateTable(options);

  std::unique_ptr<TTARNEXTable> passwords = NewTable("Passwords");
  passwords->AddFieldDef("PasswordNo", ftAutoInc);
  passwords->AddFieldDef("GroupNo", ftInteger);
  passwords->AddFieldDef("Description", ftString, 128);
  passwords->AddFieldDef("UserName", ftString, 128);
  // Fixed characters: a password's trailing blanks belong to it, where
  // ordinary strings lose them when stored.
  passwords->AddFieldDef("Password", ftFixedChar, 128);
  passwords->AddFieldDef("KeyWords", ftString, 256);
  passwords->AddFieldDef("URL", ftString, 256);
  passwords->AddFieldDef("Notes", ftMemo);
  passwords->AddIndexDef("", "PasswordNo", ixPrimary);
  // iGroup starts with GroupNo, which is the field the master link indexes on.
  passwords->AddIndexDef("iGroup", "GroupNo;Description", 0);
  passwords->CreateTable(options);
}

void TComponentStore::OpenTables() {
  FGroups->Open();
  FPasswords->Open();
}

bool TComponentStore::IsOpen() const { return FGroups->GetActive() && FPasswords->GetActive(); }

std::vector<TGroupRow> TComponentStore::ReadGroups() {
  std::vector<TGroupRow> rows;
  if (!FGroups->GetActive()) return rows;
  FGroups->Refresh();
  // The passwords follow the group list once, after the walk.
  FGroups->DisableControls();
  // If reading a row throws, controls are enabled again before rethrowing, so Passwords is not
  // left following a frozen group list.
  try {
    for (FGroups->First(); !FGroups->GetEof(); FGroups->Next())
      rows.push_back({FGroups->FieldByName("GroupNo")->GetAsInteger(),
                      QString::fromStdString(FGroups->FieldByName("GroupName")->GetAsString())});
  } catch (...) {
    FGroups->EnableControls();
    throw;
  }
  FGroups->EnableControls();
  return rows;
}

bool TComponentStore::LocateGroup(int32_t groupNo) {
  return FGroups->GetActive() && FGroups->Locate("GroupNo", TVariant(groupNo), 0);
}

int TComponentStore::CountPasswords(int32_t groupNo) {
  // Locating the group makes it current, and Passwords then holds only its rows. An unknown or
  // closed group counts 0.
  if (!LocateGroup(groupNo)) return 0;
  return FPasswords->GetRecordCount();
}

int32_t TComponentStore::AddGroup(const QString& name) {
  FGroups->Append();
  try {
    FGroups->FieldByName("GroupName")->SetAsString(name.toStdString());
    FGroups->Post();
  } catch (...) {
    // Cancel discards the half-made appended record before the error propagates.
    FGroups->Cancel();
    throw;
  }
  // GroupNo is read after Post, so the caller gets the number the table assigned.
  return FGroups->FieldByName("GroupNo")->GetAsInteger();
}

void TComponentStore::DeleteGroup(int32_t groupNo) {
  // An unknown group number is ignored.
  if (LocateGroup(groupNo)) FGroups->Delete();
}

}  // namespace keywarden
