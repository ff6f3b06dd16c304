// The source list of the main window: the report list "ListViewFiles" over the core's
// TSourceList, its empty-list hint, adding by dialog and by drag and drop on a worker thread
// (rows arrive in batches, so a folder of thousands of files never freezes the window), the
// menus and keys that remove and select rows, and sorting by column.
#pragma once

#include <QLabel>
#include <QMenu>
#include <QTreeWidget>
#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/source_list.h"
#include "ui/report_dialogs.h"

namespace qm::ui {

class TSourceListPanel;

class TSourceListView : public QTreeWidget {
    Q_OBJECT
  public:
    explicit TSourceListView(TSourceListPanel* panel);

  protected:
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    TSourceListPanel* panel_;
};

class TSourceListPanel : public QWidget {
    Q_OBJECT
  public:
    explicit TSourceListPanel(QWidget* parent);
    ~TSourceListPanel() override;

    TSourceListView* View() const { return view_; }
    QLabel* HintPanel() const { return hint_; }
    QLabel* CountLine() const { return count_; }
    const TSourceList& List() const { return list_; }
    TSourceList& List() { return list_; }
    QMenu* ListMenu() const { return listMenu_; }
    QMenu* DeleteMenu() const { return delMenu_; }

    // Adds Names (files or folders; folders with their sub-folders). One multi-page file alone
    // asks for the page first (Page + 1 proposed). Names that are refused (missing, already
    // listed, not a readable image) are listed with their reasons at the end. Runs on a worker
    // thread; AddFinished tells the outcome.
    void AddSourceFiles(const std::vector<std::filesystem::path>& names, int page, bool fromDialog);
    bool Adding() const { return worker_.joinable() && !addDone_; }
    void CancelAdding() { cancelAdd_ = true; }
    // Dropped names (from a drop or a second start): added as from a drop.
    void AddDropped(const QList<QUrl>& urls);
    // The names refused by the last add, with their reasons.
    const QList<TErrorRow>& LastRejected() const { return rejected_; }
    // Marks the rows whose source file is gone (and unmarks those that are back). Returns the
    // number of rows marked.
    int MarkMissingRows();
    bool RowMissing(size_t row) const;

    // Removes the selected rows / every row after asking (Ask = false: without asking).
    void RemoveSelected(bool ask = true);
    void RemoveAll(bool ask = true);
    void SelectAll();
    void SelectNone();
    void InvertSelection();
    void SortByColumn(int column);
    // Row indexes of the selection, ascending.
    std::vector<size_t> SelectedRows() const;
    void UpdateListInfo();
    void RetranslateMenus();
    void SetBusy(bool busy) { busy_ = busy; }

    // The hook a test uses in place of the page-choice dialog.
    std::function<bool(int firstShown, int count, TPageChoice& choice)> PageChoiceHook;
    // The hook a test uses in place of the list of refused names.
    std::function<void(const QList<TErrorRow>& rows)> RejectedHook;

  signals:
    void AddStarted();
    void AddProgress(int done, int total);
    void AddFinished(int failed);
    // The selection changed: Row is the single selected row, or -1.
    void SelectionChanged(int row);
    // The Insert key: the same as "添加源图".
    void InsertPressed();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void AppendRows(std::vector<TSourceRow>&& rows);
    void RebuildItems(const std::vector<size_t>& keepSelected);
    QTreeWidgetItem* MakeItem(const TSourceRow& row) const;
    void UpdateMenuState();
    void FinishAdd(bool fromDialog);
    void JoinWorker();
    void OnSelectionChanged();

    TSourceListView* view_;
    QLabel* hint_;
    QLabel* count_;
    QMenu* listMenu_;
    QMenu* delMenu_;
    TSourceList list_;
    std::thread worker_;
    std::atomic<bool> cancelAdd_{false};
    std::atomic<bool> addDone_{true};
    int addFailed_ = 0;
    QList<TErrorRow> rejected_;
    std::unordered_set<std::string> missing_;  // paths of rows whose file is gone
    bool busy_ = false;
};

// The filter of the add-source dialog, from the format registry ("All images (...);;...").
QString BuildOpenFilter();
// The add-source dialog with its preview side panel. Returns the chosen files and the page shown
// in the preview (0-based; 0 unless exactly one file is chosen). StartFolder is where it opens.
struct TOpenChoice {
    QStringList Files;
    int Page = 0;
};
TOpenChoice OpenImageDialog(QWidget* parent, const QString& title, const QString& startFolder);

}  // namespace qm::ui
