/*
 * Builds the New Group dialog on top of the main window, with its own TNewGroupPresenter over the
 * main window's store. The name entry refuses any text longer than kGroupNameSize bytes in UTF-8.
 * Save hands the text to the presenter inside GuardSlot and accepts only when that returns true.
 * The presenter's OnFocusName puts the focus back on the name. On the program's own show the
 * dialog centres on the main window, takes the form colours and focuses the name.
 */
#include "keywarden/forms/new_group_form.h"

#include <QHBoxLayout>
#include <QShowEvent>
#include <QVBoxLayout>

#include "common/xprocs/error_guard.h"
#include "common/xprocs/form_procs.h"
#include "keywarden/core/password_store.h"
#include "keywarden/core/dialog_hints.h"
#include "keywarden/forms/byte_length_validator.h"
#include "keywarden/forms/form_parts.h"
#include "keywarden/forms/main_form.h"

namespace keywarden {

TfNewGroup::TfNewGroup(TafMain& main) : QDialog(&main), FPresenter(main.Store()) {
  setObjectName(QStringLiteral("fNewGroup"));
  setWindowTitle(QStringLiteral("New Group"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

  auto* layout = new QVBoxLayout(this);
  eName = new QLineEdit(this);
  eName->setObjectName(QStringLiteral("eName"));
  eName->setMinimumWidth(280);
  eName->setValidator(new TByteLengthValidator(kGroupNameSize, eName));
  Label1 = PlainLabel(QStringLiteral("Group Name"), "Label1", eName, this);
  layout->addWidget(Label1);
  layout->addWidget(eName);
  bSave = DialogButton(QStringLiteral("Save"), "bSave", TDialogHints::SaveAndClose, this);
  bSave->setDefault(true);
  bCancel = DialogButton(QStringLiteral("Cancel"), "bCancel", TDialogHints::DiscardAndClose, this);
  bCancel->setAutoDefault(false);
  layout->addLayout(ButtonRow(bSave, bCancel));
  layout->setSizeConstraint(QLayout::SetFixedSize);

  FPresenter.OnFocusName = [this] { eName->setFocus(); };
  connect(bSave, &QPushButton::clicked, this, [this] {
    if (tarnex::GuardSlot([this] { FPresenter.Save(eName->text()); })) accept();
  });
  connect(bCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfNewGroup::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  tarnex::CenterFormToMain(*this);
  tarnex::SetFormColours(*this);
  eName->setFocus();
}

}  // namespace keywarden
