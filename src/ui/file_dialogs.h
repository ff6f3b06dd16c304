// The file and folder dialogs of the window. The desktop's own dialog is used where the platform
// offers one (the portal or the desktop theme's dialog); otherwise Qt's dialog is shown in the
// window's dark colours, with light text on dark lists so that every name is readable.
#pragma once

#include <QFileDialog>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <functional>

namespace qm::ui {

// The colours of Qt's own file dialog: dark bases, light text, the accent for the selection.
QPalette FileDialogPalette();
// Gives Dlg the window's look for the case that Qt's own dialog is shown (a native dialog
// ignores it). Dlg must be a plain QFileDialog, or the platform's dialog is never used.
void PrepareFileDialog(QFileDialog& dlg, const QString& objectName);
// Calls Extend(Dlg) once when Qt's own dialog is about to show (not for a native one), so that
// widgets can be added to its layout.
void OnWidgetDialogShown(QFileDialog& dlg, std::function<void(QFileDialog&)> extend);

// Empty results mean the user cancelled.
QString ChooseOpenFile(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter, const QString& objectName);
QString ChooseSaveFile(QWidget* parent, const QString& title, const QString& folder,
                       const QString& filter, const QString& defaultSuffix,
                       const QString& objectName);
QString ChooseFolder(QWidget* parent, const QString& title, const QString& folder);

}  // namespace qm::ui
