// Two dialogs in the shared frame: the error list (files that failed a run or were refused when
// added, each with its reason, in a table that can be copied or saved) and the About box.
#pragma once

#include <QList>
#include <QString>
#include <QTreeWidget>
#include <functional>

#include "ui/frame.h"

namespace qm::ui {

struct TErrorRow {
    QString File;
    QString Reason;
};

class TFrmErrorList : public TFramedDialog {
    Q_OBJECT
  public:
    TFrmErrorList(QWidget* parent, const QString& caption, const QString& heading,
                  const QList<TErrorRow>& rows);
    QTreeWidget* List() const { return list_; }
    // The heading, then one line per row: the file, a tab, the reason (what Copy and Save give).
    QString Text() const;
    void CopyList();
    // Writes Text() as UTF-8 to File; false (and a message) when it cannot be written.
    bool SaveList(const QString& file);

  private:
    QString heading_;
    QList<TErrorRow> rows_;
    QTreeWidget* list_;
};

void ShowErrorList(QWidget* parent, const QString& caption, const QString& heading,
                   const QList<TErrorRow>& rows);

class TFrmAbout : public TFramedDialog {
    Q_OBJECT
  public:
    explicit TFrmAbout(QWidget* parent);
    QTreeWidget* Libraries() const { return libs_; }

  private:
    QTreeWidget* libs_;
};

void ShowAbout(QWidget* parent);

}  // namespace qm::ui
