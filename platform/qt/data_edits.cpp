#include "platform/qt/data_edits.h"

#include <QKeyEvent>
#include <QTextCursor>
#include <QToolTip>

#include "platform/dataset/db_errors.h"

namespace tarnex {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// ------------------------------------------------------------------ binding

int TFieldEditBinding::GetMaxLength() const {
  TField* f = GetField();
  if (f == nullptr) return 0;
  switch (f->GetDataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
    case ftWideString: return f->GetSize();
    default: return 0;
  }
}

bool TFieldEditBinding::Fits(const QString& text) const {
  int max = GetMaxLength();
  if (max <= 0) return true;
  if (GetField()->GetDataType() == ftWideString) return text.toUcs4().size() <= max;
  return text.toUtf8().size() <= max;
}

QString TFieldEditBinding::TooLongMessage() const {
  TField* f = GetField();
  QString name = f != nullptr ? FromUtf8(f->GetDisplayName()) : QString();
  bool characters = f != nullptr && f->GetDataType() == ftWideString;
  return QStringLiteral("The text is too long for the field '%1': it holds at most %2 %3.")
      .arg(name)
      .arg(GetMaxLength())
      .arg(characters ? QStringLiteral("characters") : QStringLiteral("bytes"));
}

QString TFieldEditBinding::FieldText() const {
  TField* f = GetField();
  if (f == nullptr) return QString();
  try {
    return FromUtf8(Link.GetEditing() ? f->GetText() : f->GetDisplayText());
  } catch (const std::exception&) {
    // A value the dataset cannot give shows as empty.
    return QString();
  }
}

void TFieldEditBinding::WriteText(const QString& text) {
  TField* f = GetField();
  if (f == nullptr) return;
  if (!Fits(text)) DatabaseError(TooLongMessage().toUtf8().toStdString());
  f->SetText(text.toUtf8().toStdString());
}

// ---------------------------------------------------------------- line edit

TDBLineEdit::TDBLineEdit(QWidget* parent) : QLineEdit(parent) {
  FBinding.Link.OnDataChange = [this] { ShowField(); };
  FBinding.Link.OnEditingChange = [this] { UpdateReadOnly(); };
  FBinding.Link.OnActiveChange = [this] {
    ShowField();
    UpdateReadOnly();
  };
  FBinding.Link.OnUpdateData = [this] { FBinding.WriteText(text()); };
  FBinding.Link.OnFocusControl = [this] { setFocus(); };
  connect(this, &QLineEdit::textEdited, this, [this](const QString& t) { TextEdited(t); });
  UpdateReadOnly();
}

TDBLineEdit::~TDBLineEdit() {
  FBinding.Link.OnDataChange = nullptr;
  FBinding.Link.OnEditingChange = nullptr;
  FBinding.Link.OnActiveChange = nullptr;
  FBinding.Link.OnUpdateData = nullptr;
  FBinding.Link.OnFocusControl = nullptr;
  FBinding.Link.SetDataSource(nullptr);
}

void TDBLineEdit::ShowField() {
  FShowing = true;
  QString t = FBinding.FieldText();
  setText(t);
  FAccepted = t;
  FShowing = false;
  UpdateReadOnly();
}

void TDBLineEdit::UpdateReadOnly() {
  TField* f = FBinding.GetField();
  setReadOnly(f == nullptr || !FBinding.Link.GetActive() || !f->GetCanModify() || FBinding.Link.GetReadOnly());
}

void TDBLineEdit::Refuse() {
  QString message = FBinding.TooLongMessage();
  QToolTip::showText(mapToGlobal(QPoint(0, height())), message, this);
  emit textRefused(message);
}

void TDBLineEdit::TextEdited(const QString& typed) {
  if (FShowing) return;
  int position = cursorPosition();
  if (!FBinding.Link.GetEditing()) {
    // Typing starts editing the record; starting it shows the field again,
    // so what was typed is put back afterwards.
    bool editing = false;
    try {
      editing = FBinding.Link.Edit();
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
    FShowing = true;
    setText(editing ? typed : FAccepted);
    setCursorPosition(editing ? position : static_cast<int>(FAccepted.size()));
    FShowing = false;
    if (!editing) return;
  }
  if (!FBinding.Fits(typed)) {
    FShowing = true;
    setText(FAccepted);
    setCursorPosition(std::min<int>(position - static_cast<int>(typed.size() - FAccepted.size()),
                                    static_cast<int>(FAccepted.size())));
    FShowing = false;
    Refuse();
    return;
  }
  FAccepted = typed;
  FBinding.Link.Modified();
}

void TDBLineEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && FBinding.Link.GetEditing()) {
    FBinding.Link.Reset();
    selectAll();
  }
  // Escape still reaches the window (a dialog cancels on it).
  QLineEdit::keyPressEvent(event);
}

void TDBLineEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  if (!FBinding.Link.GetEditing()) return;
  try {
    FBinding.Link.UpdateRecord();
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

// ---------------------------------------------------------------- text edit

TDBTextEdit::TDBTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
  FBinding.Link.OnDataChange = [this] { ShowField(); };
  FBinding.Link.OnEditingChange = [this] { UpdateReadOnly(); };
  FBinding.Link.OnActiveChange = [this] {
    ShowField();
    UpdateReadOnly();
  };
  FBinding.Link.OnUpdateData = [this] { FBinding.WriteText(toPlainText()); };
  FBinding.Link.OnFocusControl = [this] { setFocus(); };
  connect(this, &QPlainTextEdit::textChanged, this, [this] { TextChanged(); });
  UpdateReadOnly();
}

TDBTextEdit::~TDBTextEdit() {
  FBinding.Link.OnDataChange = nullptr;
  FBinding.Link.OnEditingChange = nullptr;
  FBinding.Link.OnActiveChange = nullptr;
  FBinding.Link.OnUpdateData = nullptr;
  FBinding.Link.OnFocusControl = nullptr;
  FBinding.Link.SetDataSource(nullptr);
}

void TDBTextEdit::SetTextKeepingCursor(const QString& text, int position) {
  FShowing = true;
  setPlainText(text);
  QTextCursor cursor = textCursor();
  cursor.setPosition(std::clamp(position, 0, static_cast<int>(text.size())));
  setTextCursor(cursor);
  FShowing = false;
}

void TDBTextEdit::ShowField() {
  QString t = FBinding.FieldText();
  FShowing = true;
  setPlainText(t);
  FShowing = false;
  FAccepted = t;
  UpdateReadOnly();
}

void TDBTextEdit::UpdateReadOnly() {
  TField* f = FBinding.GetField();
  setReadOnly(f == nullptr || !FBinding.Link.GetActive() || !f->GetCanModify() || FBinding.Link.GetReadOnly());
}

void TDBTextEdit::Refuse() {
  QString message = FBinding.TooLongMessage();
  QToolTip::showText(mapToGlobal(QPoint(0, height())), message, this);
  emit textRefused(message);
}

void TDBTextEdit::TextChanged() {
  if (FShowing) return;
  QString typed = toPlainText();
  int position = textCursor().position();
  if (!FBinding.Link.GetEditing()) {
    bool editing = false;
    try {
      editing = FBinding.Link.Edit();
    } catch (...) {
      HandleApplicationException(std::current_exception());
    }
    SetTextKeepingCursor(editing ? typed : FAccepted, editing ? position : static_cast<int>(FAccepted.size()));
    if (!editing) return;
  }
  if (!FBinding.Fits(typed)) {
    SetTextKeepingCursor(FAccepted, position - static_cast<int>(typed.size() - FAccepted.size()));
    Refuse();
    return;
  }
  FAccepted = typed;
  FBinding.Link.Modified();
}

void TDBTextEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && FBinding.Link.GetEditing()) FBinding.Link.Reset();
  QPlainTextEdit::keyPressEvent(event);
}

void TDBTextEdit::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  if (!FBinding.Link.GetEditing()) return;
  try {
    FBinding.Link.UpdateRecord();
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

}  // namespace tarnex
