// Window helpers shared by both programs: the main form that owns message
// boxes, centring, and colouring a window from the active skin.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace tarnex {

// The program's main window; null before it exists and after it is gone.
void SetMainForm(QWidget* form);
QWidget* MainForm();

// Top-left corner that centres a window of size on around: the halves of the
// differences are rounded toward zero.
QPoint CenteredPosition(const QRect& around, const QSize& size);
// Centres form on the main form (nothing happens without one).
void CenterFormToMain(QWidget& form);
void CenterFormToParent(QWidget& form, const QWidget& parent);

// Colours form from the active skin: the window takes "ContentColor", and
// every control of the window that takes skin colours (ISkinColoured) gets
// "ContentColor" and "HeaderBackgroundColor". Other controls, and windows of
// their own inside form, are left alone. Without an active skin nothing
// changes.
void SetFormColours(QWidget& form);

}  // namespace tarnex
