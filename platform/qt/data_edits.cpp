/*
 * Binds a Qt line edit and a plain text edit to a dataset field through TFieldEditBinding, which
 * owns the TFieldDataLink. Connect points the link's callbacks at the edit, so that data changes
 * redisplay it, editing changes update its read-only state, and UpdateData writes its text into
 * the field. Each edit keeps FAccepted, the last text that fit, and FShowing, which makes it
 * ignore change signals caused by its own setText. A change that does not fit is replaced by
 * FAccepted, and textRefused is emitted. The destructor disconnects the binding so that no
 * callback still points at a destroyed edit.
 */
#include "platform/qt/data_edits.h"

#include <QKeyEvent>
#include <QTextCursor>
#include <QToolTip>

#include "platform/dataset/db_errors.h"

namespace tarnex {

namespace {

// Passing the size converts the whole std::string, including any NUL bytes it holds.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

// ------------------------------------------------------------------ binding

int TFieldEditBinding::GetMaxLength() const {
  // Only the string-like field types have a limit, which is the field's size. Every other type
  // reports 0, meaning no limit.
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
  // A positive limit implies a field, so GetField() is not null here. Wide strings count code
  // points, while the other types count UTF-8 bytes. For a size-3 string field, "aé" (3 bytes)
  // fits and "éé" (4 bytes) does not.
  if (GetField()->GetDataType() == ftWideString) return text.toUcs4().size() <= max;
  return text.toUtf8().size() <= max;
}

QString TFieldEditBinding::TooLongMessage() const {
  TField* f = GetField();
  QString name = f != nullptr ? FromUtf8(f->GetDisplayName()) : QString();
  // The unit in the message follows the same rule Fits uses.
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
    // While the record is being edited the raw text is shown; otherwise the display text is shown.
    return FromUtf8(Link.GetEditing() ? f->GetText() : f->GetDisplayText());
  } catch (const std::exception&) {
    // A value the dataset cannot give shows as empty.
    return QString();
  }
}

void TFieldEditBinding::WriteText(const QString& text) {
  TField* f = GetField();
  if (f == nullptr) return;
  // This applies the same length rule as typing before SetText is reached.
  if (!Fits(text)) DatabaseError(TooLongMessage().toUtf8().toStdString());
  f->SetText(text.toUtf8().toStdString());
}

void TFieldEditBinding::Connect(QWidget* edit, std::function<void()> showField, std::function<void()> updateReadOnly,
                                std::function<QString()> text) {
  Link.OnDataChange = showField;
  Link.OnEditingChange = updateReadOnly;
  // A change in activity affects both the shown value and whether typing is allowed.
  Link.OnActiveChange = [showField, updateReadOnly] {
    showField();
    updateReadOnly();
  };
  // Captures this, so the callback is valid only while the binding lives; Disconnect clears it.
  Link.OnUpdateData = [this, text = std::move(text)] { WriteText(text()); };
  Link.OnFocusControl = [edit] { edit->setFocus(); };
}

void TFieldEditBinding::Disconnect() {
  // The callbacks are cleared before the data source is left, so leaving the source calls nothing
  // on the edit.
  Link.OnDataChange = nullptr;
  Link.OnEditingChange = nullptr;
  Link.OnActiveChange = nullptr;
  Link.OnUpdateData = nullptr;
  Link.OnFocusControl = nullptr;
  Link.SetDataSource(nullptr);
}

bool TFieldEditBinding::IsReadOnly() const {
  TField* f = GetField();
  // A missing field, an inactive link, a field that cannot be modified and a read-only link each
  // make the edit read-only.
  return f == nullptr || !Link.GetActive() || !f->GetCanModify() || Link.GetReadOnly();
}

bool TFieldEditBinding::StartEditing() {
  try {
    return Link.Edit();
  } catch (...) {
    // Any exception from Edit is reported here and counts as not editing.
    HandleApplicationException(std::current_exception());
    return false;
  }
}

void TFieldEditBinding::UpdateOnFocusOut() {
  // Posting happens only when the link is editing.
  if (!Link.GetEditing()) return;
  try {
    Link.UpdateRecord();
  } catch (...) {
    HandleApplicationException(std::current_exception());
  }
}

QString TFieldEditBinding::ShowRefusal(QWidget* edit) const {
  QString message = TooLongMessage();
  // The tooltip appears below the edit's bottom-left corner, in global coordinates.
  QToolTip::showText(edit->mapToGlobal(QPoint(0, edit->height())), message, edit);
  return message;
}

// ---------------------------------------------------------------- line edit

TDBLineEdit::TDBLineEdit(QWidget* parent) : QLineEdit(parent) {
  FBinding.Connect(
      this, [this] { ShowField(); }, [this] { UpdateReadOnly(); }, [this] { return text(); });
  connect(this, &QLineEdit::textEdited, this, [this](const QString& t) { TextEdited(t); });
  // With no data source set there is no field yet, so the edit starts read-only.
  UpdateReadOnly();
}

TDBLineEdit::~TDBLineEdit() { FBinding.Disconnect(); }

void TDBLineEdit::ShowField() {
  // setText below would otherwise be handled as if the user had typed.
  FShowing = true;
  QString t = FBinding.FieldText();
  setText(t);
  FAccepted = t;
  FShowing = false;
  UpdateReadOnly();
}

void TDBLineEdit::UpdateReadOnly() { setReadOnly(FBinding.IsReadOnly()); }

void TDBLineEdit::Refuse() { emit textRefused(FBinding.ShowRefusal(this)); }

void TDBLineEdit::TextEdited(const QString& typed) {
  if (FShowing) return;
  // The cursor position is taken before any setText moves it.
  int position = cursorPosition();
  if (!FBinding.Link.GetEditing()) {
    // Typing starts editing the record; starting it shows the field again,
    // so what was typed is put back afterwards.
    bool editing = FBinding.StartEditing();
    FShowing = true;
    // If editing could not start, the last accepted text comes back with the cursor at its end.
    setText(editing ? typed : FAccepted);
    setCursorPosition(editing ? position : static_cast<int>(FAccepted.size()));
    FShowing = false;
    if (!editing) return;
  }
  if (!FBinding.Fits(typed)) {
    FShowing = true;
    setText(FAccepted);
    // The cursor steps back by the number of characters the text grew. For example, with FAccepted
    // "abc" and "X" typed at 1, the text is "aXbc" with the cursor at 2, and 2 - (4 - 3) = 1.
    // std::min keeps the cursor within the restored text.
    setCursorPosition(std::min<int>(position - static_cast<int>(typed.size() - FAccepted.size()),
                                    static_cast<int>(FAccepted.size())));
    FShowing = false;
    Refuse();
    return;
  }
  FAccepted = typed;
  // Tells the link that the record changed, once the text has been accepted.
  FBinding.Link.Modified();
}

void TDBLineEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && FBinding.Link.GetEditing()) {
    // Reset puts the field's value back, and selecting it all lets the next keystroke replace it.
    FBinding.Link.Reset();
    selectAll();
  }
  // Escape still reaches the window (a dialog cancels on it).
  QLineEdit::keyPressEvent(event);
}

void TDBLineEdit::focusOutEvent(QFocusEvent* event) {
  // The base handler runs before the text is posted.
  QLineEdit::focusOutEvent(event);
  FBinding.UpdateOnFocusOut();
}

// ---------------------------------------------------------------- text edit

TDBTextEdit::TDBTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
  FBinding.Connect(
      this, [this] { ShowField(); }, [this] { UpdateReadOnly(); }, [this] { return toPlainText(); });
  connect(this, &QPlainTextEdit::textChanged, this, [this] { TextChanged(); });
  UpdateReadOnly();
}

TDBTextEdit::~TDBTextEdit() { FBinding.Disconnect(); }

void TDBTextEdit::SetTextKeepingCursor(const QString& text, int position) {
  FShowing = true;
  setPlainText(text);
  QTextCursor cursor = textCursor();
  // The clamp also catches a negative position from the step-back arithmetic.
  cursor.setPosition(std::clamp(position, 0, static_cast<int>(text.size())));
  setTextCursor(cursor);
  FShowing = false;
}

void TDBTextEdit::ShowField() {
  QString t = FBinding.FieldText();
  // setPlainText emits textChanged, which FShowing makes TextChanged ignore.
  FShowing = true;
  setPlainText(t);
  FShowing = false;
  FAccepted = t;
  UpdateReadOnly();
}

void TDBTextEdit::UpdateReadOnly() { setReadOnly(FBinding.IsReadOnly()); }

void TDBTextEdit::Refuse() { emit textRefused(FBinding.ShowRefusal(this)); }

void TDBTextEdit::TextChanged() {
  // textChanged also fires for changes made in code, so without this guard ShowField would be
  // treated as typing.
  if (FShowing) return;
  QString typed = toPlainText();
  int position = textCursor().position();
  if (!FBinding.Link.GetEditing()) {
    bool editing = FBinding.StartEditing();
    SetTextKeepingCursor(editing ? typed : FAccepted, editing ? position : static_cast<int>(FAccepted.size()));
    if (!editing) return;
  }
  if (!FBinding.Fits(typed)) {
    // This uses the same step-back arithmetic as the line edit, clamped by SetTextKeepingCursor.
    SetTextKeepingCursor(FAccepted, position - static_cast<int>(typed.size() - FAccepted.size()));
    Refuse();
    return;
  }
  FAccepted = typed;
  FBinding.Link.Modified();
}

void TDBTextEdit::keyPressEvent(QKeyEvent* event) {
  // Unlike the line edit, nothing is selected after the reset, and the key still reaches the base
  // class.
  if (event->key() == Qt::Key_Escape && FBinding.Link.GetEditing()) FBinding.Link.Reset();
  QPlainTextEdit::keyPressEvent(event);
}

void TDBTextEdit::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  FBinding.UpdateOnFocusOut();
}

}  // namespace tarnex
