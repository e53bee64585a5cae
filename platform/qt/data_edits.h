// Edits bound to a field of a dataset. Typing puts the dataset into edit
// mode (when its data source allows AutoEdit); the text goes into the field
// when the record is posted or the edit loses the focus. A text longer than
// the field holds (string fields count bytes of UTF-8) is refused with a
// message instead of being cut: the keystroke is undone and textRefused is
// emitted, and writing such a text into the field raises.
#pragma once

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QString>
#include <functional>
#include <string>

#include "platform/dataset/data_link.h"

namespace tarnex {

// What both edits share: the link to the field and its length rule.
class TFieldEditBinding {
 public:
  TFieldDataLink Link;

  TField* GetField() const { return Link.GetField(); }
  // The longest text the field takes: bytes for string fields, characters
  // for wide strings; 0 when there is no limit.
  int GetMaxLength() const;
  bool Fits(const QString& text) const;
  QString TooLongMessage() const;
  // The field's value as the edit shows it.
  QString FieldText() const;
  // Writes text into the field, refusing a text that does not fit.
  void WriteText(const QString& text);

  // Wires the link to an edit: how it shows the field and its read-only
  // state, gives its text, and takes the focus. Disconnect undoes it and
  // leaves the data source, before the edit goes away.
  void Connect(QWidget* edit, std::function<void()> showField, std::function<void()> updateReadOnly,
               std::function<QString()> text);
  void Disconnect();
  // The edit takes no typing without an active, modifiable field.
  bool IsReadOnly() const;
  // Typing starts editing the record; false when the dataset does not go
  // into edit mode (its failure has been shown).
  bool StartEditing();
  // Leaving the edit posts its text into the record being edited; a
  // failure is shown, not thrown into the event loop.
  void UpdateOnFocusOut();
  // Shows the too-long message under the edit and returns it.
  QString ShowRefusal(QWidget* edit) const;
};

class TDBLineEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit TDBLineEdit(QWidget* parent = nullptr);
  ~TDBLineEdit() override;

  TDataSource* GetDataSource() const { return FBinding.Link.GetDataSource(); }
  void SetDataSource(TDataSource* source) { FBinding.Link.SetDataSource(source); }
  const std::string& GetFieldName() const { return FBinding.Link.GetFieldName(); }
  void SetFieldName(const std::string& name) { FBinding.Link.SetFieldName(name); }
  TField* GetField() const { return FBinding.GetField(); }
  int GetMaxLength() const { return FBinding.GetMaxLength(); }

 signals:
  void textRefused(const QString& message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowField();
  void TextEdited(const QString& text);
  void UpdateReadOnly();
  void Refuse();

  TFieldEditBinding FBinding;
  bool FShowing = false;
  QString FAccepted;
};

class TDBTextEdit : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TDBTextEdit(QWidget* parent = nullptr);
  ~TDBTextEdit() override;

  TDataSource* GetDataSource() const { return FBinding.Link.GetDataSource(); }
  void SetDataSource(TDataSource* source) { FBinding.Link.SetDataSource(source); }
  const std::string& GetFieldName() const { return FBinding.Link.GetFieldName(); }
  void SetFieldName(const std::string& name) { FBinding.Link.SetFieldName(name); }
  TField* GetField() const { return FBinding.GetField(); }
  int GetMaxLength() const { return FBinding.GetMaxLength(); }

 signals:
  void textRefused(const QString& message);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ShowField();
  void TextChanged();
  void UpdateReadOnly();
  void Refuse();
  void SetTextKeepingCursor(const QString& text, int position);

  TFieldEditBinding FBinding;
  bool FShowing = false;
  QString FAccepted;
};

}  // namespace tarnex
