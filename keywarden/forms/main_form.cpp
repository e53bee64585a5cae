/*
 * Builds the main window and binds it to a TMainPresenter that holds the window's rules. User
 * actions go from the controls to presenter calls. The presenter's OnChanged comes back through
 * Render, which copies the presenter's state into the controls. The window registers itself as the
 * shared main form and withdraws only if it is still the one registered. The database connection
 * is asked for during construction and again after each show the program makes. Window placement
 * is read from the afMain section on show and saved there on close.
 */
#include "keywarden/forms/main_form.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "common/xprocs/error_guard.h"
#include "common/xprocs/form_procs.h"
#include "common/xprocs/message_service.h"
#include "keywarden/core/keywarden_settings.h"
#include "keywarden/forms/form_parts.h"
#include "keywarden/forms/new_group_form.h"
#include "keywarden/forms/set_skin_form.h"
#include "platform/qt/window_placement.h"

namespace keywarden {
namespace {

// The ini section that holds this window's placement.
const QString kSection = QStringLiteral("afMain");
// The colours of the design, shown while no skin gives others.
const QColor kPanelColour(243, 243, 243);
const QColor kStatusPaneColour(185, 209, 233);

}  // namespace

TafMain::TafMain(TKeywardenSettings& settings, TPasswordStore& store, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      FSettings(settings),
      FStore(store),
      FPresenter(std::make_unique<TMainPresenter>(settings, store, tarnex::CurrentMessageService())) {
  setObjectName(QStringLiteral("afMain"));
  setWindowTitle(QStringLiteral("Keywarden"));
  // The controls must exist before the connects below take their pointers.
  BuildControls();
  tarnex::SetMainForm(this);

  TMainPresenter& p = *FPresenter;
  p.OnChanged = [this] { Render(); };
  p.OnOpenSettings = [this] { OpenSettings(); };
  p.OnOpenNewGroup = [this] { OpenNewGroup(); };
  // Search, View Passwords and Delete Group (with passwords) stay unset until
  // their screens exist; the presenter then keeps their commands disabled.

  connect(ePassword, &QLineEdit::textEdited, this, tarnex::Guarded([this](const QString& text) {
            FPresenter->SetPasswordText(text);
          }));
  connect(ePassword, &QLineEdit::returnPressed, this,
          tarnex::Guarded([this] { FPresenter->EntryKeyPressed(VK_RETURN); }));
  connect(bNewGroup, &QPushButton::clicked, this, tarnex::Guarded([this] { FPresenter->NewGroupClicked(); }));
  connect(bDeleteGroup, &QPushButton::clicked, this, tarnex::Guarded([this] { FPresenter->DeleteGroupClicked(); }));
  connect(bSearch, &QPushButton::clicked, this, tarnex::Guarded([this] { FPresenter->SearchClicked(); }));
  connect(bSettings, &QPushButton::clicked, this, tarnex::Guarded([this] { FPresenter->SettingsClicked(); }));
  connect(gGroups, &QTableView::doubleClicked, this, tarnex::Guarded([this] { FPresenter->GridDoubleClicked(); }));
  connect(gGroups->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          tarnex::Guarded([this](const QModelIndex& current, const QModelIndex&) {
            // Render's setCurrentIndex also emits currentRowChanged; FRendering stops that echo
            // from reaching SetCurrentRow.
            if (!FRendering) FPresenter->SetCurrentRow(current.row());
          }));
  // The window previews keys: F2 reaches it whichever control has the focus.
  auto* f2 = new QShortcut(QKeySequence(Qt::Key_F2), this);
  f2->setContext(Qt::WindowShortcut);
  connect(f2, &QShortcut::activated, this, tarnex::Guarded([this] { FPresenter->KeyPreview(VK_F2); }));

  // The database connects as soon as the window's parts exist.
  tarnex::GuardSlot([this] { FPresenter->Connect(); });
  Render();
}

TafMain::~TafMain() {
  // Clears the registration only if no other window has taken it since.
  if (tarnex::MainForm() == this) tarnex::SetMainForm(nullptr);
}

void TafMain::BuildControls() {
  // The width is fixed at the design width; only the height may grow beyond its minimum.
  setMinimumSize(DesignWidth, DesignMinHeight);
  setMaximumWidth(DesignWidth);
  resize(DesignWidth, DesignMinHeight);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  pTop = new tarnex::TPanel(this);
  pTop->setObjectName(QStringLiteral("pTop"));
  pTop->SetColor(kPanelColour);
  auto* top = new QVBoxLayout(pTop);
  top->setContentsMargins(8, 8, 8, 8);
  auto* entryRow = new QHBoxLayout;
  ePassword = new QLineEdit(pTop);
  ePassword->setObjectName(QStringLiteral("ePassword"));
  ePassword->setEchoMode(QLineEdit::Password);
  ePassword->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // "*"
  ePassword->setToolTip(HintText(TMainHints::ePassword));
  Label2 = PlainLabel(QStringLiteral("Password"), "Label2", ePassword, pTop);
  entryRow->addWidget(Label2);
  entryRow->addWidget(ePassword, 1);
  top->addLayout(entryRow);

  auto* buttons = new QHBoxLayout;
  auto makeButton = [&](const char* name, const QString& caption, const char* hint) {
    QPushButton* b = DialogButton(caption, name, hint, pTop);
    // Auto-default is turned off so none of these buttons becomes a default one that Return could
    // press.
    b->setAutoDefault(false);
    return b;
  };
  bNewGroup = makeButton("bNewGroup", QStringLiteral("New Group"), TMainHints::bNewGroup);
  bDeleteGroup = makeButton("bDeleteGroup", QStringLiteral("Delete Group"), TMainHints::bDeleteGroup);
  bSearch = makeButton("bSearch", QStringLiteral("Search"), TMainHints::bSearch);
  bSettings = makeButton("bSettings", QStringLiteral("Settings"), TMainHints::bSettings);
  buttons->addWidget(bNewGroup);
  buttons->addWidget(bDeleteGroup);
  buttons->addWidget(bSearch);
  buttons->addStretch(1);
  buttons->addWidget(bSettings);
  top->addLayout(buttons);
  layout->addWidget(pTop);

  // Column 0 shows the group name; column 1 keeps the group number in the model but is hidden.
  FGroupModel.setColumnCount(2);
  FGroupModel.setHorizontalHeaderLabels({QStringLiteral("Groups"), QStringLiteral("GroupNo")});
  FGroupModel.setHeaderData(0, Qt::Horizontal, int(Qt::AlignCenter), Qt::TextAlignmentRole);
  gGroups = new QTableView(this);
  gGroups->setObjectName(QStringLiteral("gGroups"));
  gGroups->setModel(&FGroupModel);
  gGroups->setColumnHidden(1, true);
  gGroups->setSelectionBehavior(QAbstractItemView::SelectRows);
  gGroups->setSelectionMode(QAbstractItemView::SingleSelection);
  gGroups->setEditTriggers(QAbstractItemView::NoEditTriggers);
  gGroups->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  gGroups->horizontalHeader()->setSectionsMovable(false);
  gGroups->verticalHeader()->setVisible(false);
  gGroups->setTabKeyNavigation(false);
  layout->addWidget(gGroups, 1);

  pStatus = new tarnex::TPanel(this);
  pStatus->setObjectName(QStringLiteral("pStatus"));
  pStatus->SetColor(kPanelColour);
  auto* status = new QHBoxLayout(pStatus);
  status->setContentsMargins(2, 2, 2, 2);
  status->setSpacing(2);
  spVersion = new tarnex::TVersionStatusPane(pStatus);
  spVersion->setObjectName(QStringLiteral("spVersion"));
  spVersion->SetFieldLabel(QStringLiteral("Version"));
  spVersion->SetCaption(QCoreApplication::applicationVersion());
  spNumLock = new tarnex::TKeyStatusPane(Qt::Key_NumLock, pStatus);
  spNumLock->setObjectName(QStringLiteral("spNumLock"));
  spCapsLock = new tarnex::TKeyStatusPane(Qt::Key_CapsLock, pStatus);
  spCapsLock->setObjectName(QStringLiteral("spCapsLock"));
  spClock = new tarnex::TClockStatusPane([](const QDateTime& t) { return ClockText(t); }, pStatus);
  spClock->setObjectName(QStringLiteral("spClock"));
  // The casts give the initializer list one element type, so one loop can colour the four
  // different pane types.
  for (tarnex::TStatusPane* pane : {static_cast<tarnex::TStatusPane*>(spVersion), static_cast<tarnex::TStatusPane*>(spNumLock),
                                    static_cast<tarnex::TStatusPane*>(spCapsLock), static_cast<tarnex::TStatusPane*>(spClock)})
    pane->SetColor(kStatusPaneColour);
  // Key panes only where the display server reports the lock keys.
  spNumLock->setVisible(spNumLock->GetKeyOn().has_value());
  spCapsLock->setVisible(spCapsLock->GetKeyOn().has_value());
  status->addWidget(spVersion);
  status->addWidget(spNumLock);
  status->addWidget(spCapsLock);
  status->addWidget(spClock, 1);
  layout->addWidget(pStatus);
}

void TafMain::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example on restore; only the
  // program's own show reads placement and connects.
  if (event->spontaneous()) return;
  tarnex::GuardSlot([this] {
    const bool saved = tarnex::RestoreWindowPlacement(FSettings.Ini(), kSection, *this, true);
    // Centres on the primary screen only on the first show and only when no placement was saved.
    if (!saved && !FShownOnce)
      if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(tarnex::CenteredPosition(screen->availableGeometry(), frameGeometry().size()));
    // The stored skin is applied only on the first show, so a later show does not replace a skin
    // chosen since.
    if (!FShownOnce) FSkinController.SetSkinName(FSettings.GetSkin());
    FShownOnce = true;
    FormShow();
  });
}

void TafMain::FormShow() {
  ApplyColours();
  ePassword->setFocus();
  // Connects once the window is up; nothing happens if it already is.
  QTimer::singleShot(0, this, tarnex::Guarded([this] { FPresenter->Connect(); }));
}

void TafMain::closeEvent(QCloseEvent* event) {
  // Placement is saved before the base class handles the close.
  tarnex::GuardSlot([this] { tarnex::SaveWindowPlacement(FSettings.Ini(), kSection, *this, true); });
  QWidget::closeEvent(event);
}

void TafMain::ApplyColours() { tarnex::SetFormColours(*this); }

void TafMain::OpenSettings() {
  {
    // The dialog lives in its own scope, so it is gone before the colours are applied again and
    // Render shows what it left.
    TfSetSkin dialog(*this);
    dialog.exec();
  }
  ApplyColours();
  Render();
}

void TafMain::OpenNewGroup() {
  TfNewGroup dialog(*this);
  dialog.exec();
}

void TafMain::Render() {
  FRendering = true;
  const TMainPresenter& p = *FPresenter;
  // setText is skipped when the text is already equal, so the user's cursor position in the entry
  // stays where it is.
  if (ePassword->text() != p.GetPasswordText()) ePassword->setText(p.GetPasswordText());
  ePassword->setEnabled(p.GetEntryEnabled());
  bNewGroup->setEnabled(p.GetNewGroupEnabled());
  bDeleteGroup->setEnabled(p.GetDeleteGroupEnabled());
  bDeleteGroup->setToolTip(HintText(p.GetDeleteGroupHint()));
  bSearch->setEnabled(p.GetSearchEnabled());
  bSearch->setToolTip(HintText(p.GetSearchHint()));
  gGroups->setToolTip(HintText(p.GetGridHint()));

  const std::vector<TGroupRow>& groups = p.GetGroups();
  // setRowCount trims or grows the model to the presenter's list, and every row's items are
  // replaced.
  FGroupModel.setRowCount(static_cast<int>(groups.size()));
  for (int row = 0; row < static_cast<int>(groups.size()); ++row) {
    const TGroupRow& g = groups[static_cast<size_t>(row)];
    FGroupModel.setItem(row, 0, new QStandardItem(g.GroupName));
    FGroupModel.setItem(row, 1, new QStandardItem(QString::number(g.GroupNo)));
  }
  // A current row of -1 leaves the table's selection as it is.
  if (p.GetCurrentRow() >= 0)
    gGroups->selectionModel()->setCurrentIndex(FGroupModel.index(p.GetCurrentRow(), 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  FRendering = false;
}

}  // namespace keywarden
