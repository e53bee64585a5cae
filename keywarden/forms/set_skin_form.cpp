/*
 * Builds the two-tab settings dialog (system password, skin) and passes every user action to
 * TSetSkinPresenter, which decides what happens; the dialog only reflects what the presenter
 * reports. The presenter calls back through OnChanged to reposition the skin list and through
 * OnApplySkin to put a skin on the main window at once, so picking a skin previews it before OK.
 * Each OK button submits to the presenter and then closes only if CanClose() allows it. Every
 * cancel path ends in reject(), which runs the presenter's Cancel first. When the program shows
 * the dialog, showEvent asks the presenter which tab to open and which entry gets focus.
 */
#include "keywarden/forms/set_skin_form.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QVBoxLayout>

#include "common/xprocs/error_guard.h"
#include "common/xprocs/form_procs.h"
#include "common/xprocs/message_service.h"
#include "keywarden/core/dialog_hints.h"
#include "keywarden/forms/form_parts.h"
#include "keywarden/forms/main_form.h"

namespace keywarden {
namespace {

// Draws a 16×16 eye in the given colour on a transparent pixmap. Two quadratic curves run from
// (1,8) to (15,8), bending toward (8,1) and (8,15), and form the lids. A filled circle of radius
// 2.5 at the centre is the pupil.
QIcon EyeIcon(const QColor& colour) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 1.4));
  QPainterPath eye;
  eye.moveTo(1, 8);
  eye.quadTo(8, 1, 15, 8);
  eye.quadTo(8, 15, 1, 8);
  painter.drawPath(eye);
  painter.setBrush(colour);
  painter.drawEllipse(QPointF(8, 8), 2.5, 2.5);
  return QIcon(pixmap);
}

// A masked entry with a button that shows the text while it is down.
QLineEdit* MaskedEntry(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QString::fromLatin1(name));
  edit->setEchoMode(QLineEdit::Password);
  edit->setFixedWidth(TSetSkinPresenter::EntryWidth);
  // The icon colour is read from the parent's palette once, when the entry is made. The action
  // sits at the trailing end inside the entry.
  QAction* reveal = edit->addAction(EyeIcon(parent->palette().color(QPalette::Text)), QLineEdit::TrailingPosition);
  reveal->setObjectName(QString::fromLatin1(name) + QStringLiteral("Reveal"));
  // Because the action is checkable, toggled carries its state: one click shows the text and the
  // next click masks it again.
  reveal->setCheckable(true);
  reveal->setToolTip(QStringLiteral("Show the text"));
  QObject::connect(reveal, &QAction::toggled, edit, [edit](bool on) {
    edit->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
  });
  return edit;
}

}  // namespace

// The presenter gets the main window's settings and presenter, the current message service and the
// full list of skin names. BuildControls has to run before the callbacks and connections below,
// because they use the widgets it creates.
TfSetSkin::TfSetSkin(TafMain& main)
    : QDialog(&main),
      FMain(main),
      FPresenter(main.Settings(), main.Presenter(), tarnex::CurrentMessageService(),
                 tarnex::TSkinController::SkinNames()) {
  setObjectName(QStringLiteral("fSetSkin"));
  setWindowTitle(QStringLiteral("Keywarden Settings"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  BuildControls();

  FPresenter.OnChanged = [this] { Render(); };
  // The skin goes to the main window's controller first. Then this dialog and the main window are
  // recoloured, so the choice shows on both while the dialog is still open.
  FPresenter.OnApplySkin = [this](const QString& name) {
    FMain.SkinController().SetSkinName(name);
    tarnex::SetFormColours(*this);
    FMain.ApplyColours();
  };
  // Render sets the index from code, and that also fires currentIndexChanged. Without the
  // FRendering check the presenter would receive its own value back as if the user had chosen it.
  connect(eSkin, &QComboBox::currentIndexChanged, this, tarnex::Guarded([this](int index) {
            if (!FRendering) FPresenter.SkinListChanged(index);
          }));
  connect(bPOk, &QPushButton::clicked, this, tarnex::Guarded([this] {
            // When the presenter refuses to close, focus moves to the entry it names; after a
            // mismatched retype, for example, that is eAgain. CloseIfAllowed then returns without
            // closing.
            FPresenter.PasswordOk(eOld->text(), eNew->text(), eAgain->text());
            if (!FPresenter.CanClose()) ShowFocus();
            CloseIfAllowed(true);
          }));
  connect(bSave, &QPushButton::clicked, this, tarnex::Guarded([this] {
            FPresenter.SkinOk();
            CloseIfAllowed(true);
          }));
  // The Cancel buttons go through the reject override, so they share the presenter's Cancel with
  // Escape and with closing the window.
  connect(bPCancel, &QPushButton::clicked, this, &TfSetSkin::reject);
  connect(bCancel, &QPushButton::clicked, this, &TfSetSkin::reject);
  // The visible tab's OK button answers Enter.
  connect(pcSettings, &QTabWidget::currentChanged, this, [this](int tab) {
    // Tab 0 is the password tab and tab 1 the skin tab, in the order BuildControls adds them.
    bPOk->setDefault(tab == 0);
    bSave->setDefault(tab == 1);
  });
}

// Each tab is a label/entry grid. An empty stretch row pushes the OK/Cancel row to the bottom. The
// order of the addTab calls fixes the tab indices that the constructor and showEvent rely on.
void TfSetSkin::BuildControls() {
  auto* layout = new QVBoxLayout(this);
  pcSettings = new QTabWidget(this);
  pcSettings->setObjectName(QStringLiteral("pcSettings"));
  layout->addWidget(pcSettings);

  tsPassword = new QWidget;
  auto* grid = new QGridLayout(tsPassword);
  eOld = MaskedEntry("eOld", tsPassword);
  eNew = MaskedEntry("eNew", tsPassword);
  eAgain = MaskedEntry("eAgain", tsPassword);
  Label3 = PlainLabel(QStringLiteral("Current Password"), "Label3", eOld, tsPassword);
  cxLabel1 = PlainLabel(QStringLiteral("New Password"), "cxLabel1", eNew, tsPassword);
  Label2 = PlainLabel(QStringLiteral("Retype Password"), "Label2", eAgain, tsPassword);
  grid->addWidget(Label3, 0, 0);
  grid->addWidget(eOld, 0, 1);
  grid->addWidget(cxLabel1, 1, 0);
  grid->addWidget(eNew, 1, 1);
  grid->addWidget(Label2, 2, 0);
  grid->addWidget(eAgain, 2, 1);
  bPOk = DialogButton(QStringLiteral("OK"), "bPOk", TDialogHints::SaveAndClose, tsPassword);
  // currentChanged fires only when the tab changes. The password tab is first, so its OK has to be
  // made the default here.
  bPOk->setDefault(true);
  bPCancel = DialogButton(QStringLiteral("Cancel"), "bPCancel", TDialogHints::DiscardAndClose, tsPassword);
  grid->setRowStretch(3, 1);
  grid->addLayout(ButtonRow(bPOk, bPCancel), 4, 0, 1, 2);
  pcSettings->addTab(tsPassword, QStringLiteral("Password"));

  tsSkin = new QWidget;
  auto* skin = new QGridLayout(tsSkin);
  eSkin = new QComboBox(tsSkin);
  eSkin->setObjectName(QStringLiteral("eSkin"));
  // The combo rows follow the order of GetSkinNames, so the presenter's skin index maps straight
  // to a combo row in Render.
  eSkin->addItems(FPresenter.GetSkinNames());
  eSkin->setMaxVisibleItems(16);
  Label1 = PlainLabel(QStringLiteral("Skin Theme Name"), "Label1", eSkin, tsSkin);
  skin->addWidget(Label1, 0, 0);
  skin->addWidget(eSkin, 0, 1);
  bSave = DialogButton(QStringLiteral("OK"), "bSave", TDialogHints::SaveAndClose, tsSkin);
  bCancel = DialogButton(QStringLiteral("Cancel"), "bCancel", TDialogHints::DiscardAndClose, tsSkin);
  skin->setRowStretch(1, 1);
  skin->addLayout(ButtonRow(bSave, bCancel), 2, 0, 1, 2);
  pcSettings->addTab(tsSkin, QStringLiteral("Skin Theme"));
  // With SetFixedSize the dialog takes the layout's size hint and cannot be resized.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TfSetSkin::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, for example on restore. Only the
  // program's own show resets the position, colours, tab and focus.
  if (event->spontaneous()) return;
  tarnex::GuardSlot([this] {
    // Colours and position are set before FormShow, and the tab and focus are read after it,
    // because FormShow decides them.
    tarnex::CenterFormToMain(*this);
    tarnex::SetFormColours(*this);
    FPresenter.FormShow();
    pcSettings->setCurrentIndex(FPresenter.GetTab() == TSetSkinTab::Password ? 0 : 1);
    for (QLineEdit* e : {eOld, eNew, eAgain}) e->setFixedWidth(TSetSkinPresenter::EntryWidth);
    ShowFocus();
  });
}

// FRendering is true only while the index is set, which marks the resulting signal as coming from
// code.
void TfSetSkin::Render() {
  FRendering = true;
  eSkin->setCurrentIndex(FPresenter.GetSkinIndex());
  FRendering = false;
}

void TfSetSkin::ShowFocus() {
  // Only eOld and eAgain have cases here. Any other focus value leaves the focus where it is.
  switch (FPresenter.GetFocus()) {
    case TSetSkinFocus::eOld: eOld->setFocus(); break;
    case TSetSkinFocus::eAgain: eAgain->setFocus(); break;
  }
}

// The presenter has the last word: while CanClose() is false the dialog stays open, whichever
// button was pressed.
void TfSetSkin::CloseIfAllowed(bool ok) {
  if (!FPresenter.CanClose()) return;
  if (ok)
    accept();
  else
    QDialog::reject();
}

void TfSetSkin::reject() {
  // Cancel runs first, so that CanClose() reflects its outcome before the close is decided.
  tarnex::GuardSlot([this] { FPresenter.Cancel(); });
  CloseIfAllowed(false);
}

}  // namespace keywarden
