// The three small dialogs: output location and name clash before a run, the page choice of a
// multi-page file, and the completion message after a run.
#pragma once

#include <QBoxLayout>
#include <QButtonGroup>
#include <QLabel>
#include <QMessageBox>
#include <QRadioButton>
#include <QSpinBox>
#include <functional>

#include "ui/frame.h"

namespace qm::ui {

// The layout of the area between a framed dialog's title strip and its bottom strip, with
// SideMargin pixels left and right and Spacing between the rows.
QVBoxLayout* DialogContentLayout(QWidget* dlg, int sideMargin = 24, int spacing = 6);

class TFrmSaveMsg : public TFramedDialog {
    Q_OBJECT
  public:
    TFrmSaveMsg(QWidget* parent, const QString& caption, const QString& message,
                const QString& folder);
    // The folder of the first choice (changed by "更改").
    QString Folder() const { return folder_; }
    bool SameFolderAsSource() const { return opath_->isChecked(); }
    bool RenameOnClash() const { return rename_->isChecked(); }
    // Called with a new writable folder chosen by "更改" (the main window's folder box follows).
    std::function<void(const QString&)> OnFolderChanged;
    void BtnModifyClick();

  private:
    void SetFolder(const QString& folder);
    void UpdateModify();
    QLabel* msg_;
    QRadioButton* dpath_;
    QRadioButton* opath_;
    QRadioButton* rename_;
    QRadioButton* cover_;
    TBitmapButton* modify_;
    QString folder_;
};

class TFrmMultiSel : public TFramedDialog {
    Q_OBJECT
  public:
    TFrmMultiSel(QWidget* parent, int firstPageShown, int pageCount);
    QRadioButton* OnePage() const { return one_; }
    QRadioButton* AllPages() const { return all_; }
    QSpinBox* PageSpin() const { return spin_; }
    QLabel* Caption() const { return caption_; }

  private:
    QLabel* caption_;
    QRadioButton* one_;
    QRadioButton* all_;
    QSpinBox* spin_;
};

class TFrmEndMsg : public TFramedDialog {
    Q_OBJECT
  public:
    TFrmEndMsg(QWidget* parent, const QString& caption, const QString& text, const QString& folder,
               int folderChanges, const QString& lastFile);
    QLabel* FolderLabel() const { return label2_; }
    void BtnOpenClick();

  private:
    QLabel* label2_;
    QString folder_;
    QString lastFile_;
};

struct TSaveOptions {
    bool Confirmed = false;
    bool SameFolderAsSource = false;
    bool RenameOnClash = true;
    QString Folder;
};
TSaveOptions ShowSaveOptions(QWidget* parent, const QString& caption, const QString& message,
                             const QString& folder,
                             const std::function<void(const QString&)>& onFolderChanged = {});

struct TPageChoiceResult {
    bool Confirmed = false;
    int PageIndex = 0;  // 0-based
    bool AllPages = false;
};
TPageChoiceResult ShowPageChoice(QWidget* parent, int firstPageShown, int pageCount);

void ShowEndMessage(QWidget* parent, const QString& caption, const QString& text,
                    const QString& folder, int folderChanges, const QString& lastFile);

// The message boxes of the program: text and caption from the message table, the system icon.
void ShowMessage(QWidget* parent, const QString& text, const QString& caption,
                 QMessageBox::Icon icon);
bool AskYesNo(QWidget* parent, const QString& text, const QString& caption);

}  // namespace qm::ui
