/*
 * Shows the core's TSourceList in a QTreeWidget whose top-level items always stand in the same
 * order as the list's rows, so a view row index is also a list row index. An add runs on worker_:
 * it expands the names, examines each page and posts batches of rows and refused names to the GUI
 * thread by queued calls, where AppendRows puts them into list_ and the view. A last queued call
 * runs FinishAdd, which joins the worker and shows the refused names. Removing, sorting and
 * selecting keep the view and list_ aligned, and OpenImageDialog builds the add dialog with a
 * preview panel.
 */
#include "ui/source_list_panel.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>
#include <chrono>

#include "core/data_folder.h"
#include "core/pipeline.h"
#include "io/format_registry.h"
#include "io/page_count.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/pictures.h"
#include "ui/report_dialogs.h"
#include "ui/ui_language.h"
#include "ui/widgets.h"

namespace qm::ui {

namespace fs = std::filesystem;

namespace {

fs::path ToPath(const QString& s) {
    return fs::path(s.toStdString());
}

// Dropped names for the worker: every local file and folder (what cannot be added is named in
// the list of refused files, not dropped silently).
std::vector<fs::path> LocalDrops(const QList<QUrl>& urls) {
    std::vector<fs::path> out;
    for (const QUrl& u : urls) {
        // Names that are not local files are skipped, and relative names are made absolute.
        if (u.isLocalFile()) out.push_back(ToPath(QFileInfo(u.toLocalFile()).absoluteFilePath()));
    }
    return out;
}

// The name of a refused page: the file, with the page when it is not the first.
QString RejectedName(const fs::path& file, int page) {
    // Page is 0-based but shown 1-based, so page 2 gives " [3]"; page 0 adds nothing.
    return Q(file.string()) + (page > 0 ? QString(" [%1]").arg(page + 1) : QString());
}

bool HasLocalFiles(const QMimeData* m) {
    // A drag is accepted when at least one of its URLs is a local file.
    if (!m || !m->hasUrls()) return false;
    for (const QUrl& u : m->urls())
        if (u.isLocalFile()) return true;
    return false;
}

// The hint panel over the empty list is a drop target too.
class THintPanel : public QLabel {
  public:
    THintPanel(TSourceListPanel* panel, QWidget* parent) : QLabel(parent), panel_(panel) {
        setAcceptDrops(true);
    }

  protected:
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (HasLocalFiles(e->mimeData())) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override {
        // The drop goes to the panel, which adds it exactly as a drop on the list.
        panel_->AddDropped(e->mimeData()->urls());
        e->acceptProposedAction();
    }

  private:
    TSourceListPanel* panel_;
};

}  // namespace

TSourceListView::TSourceListView(TSourceListPanel* panel) : QTreeWidget(panel), panel_(panel) {
    setObjectName("ListViewFiles");
    setColumnCount(3);
    setHeaderLabels({QStringLiteral("文件"), QStringLiteral("尺寸"), QStringLiteral("路径")});
    header()->resizeSection(0, 150);
    header()->resizeSection(1, 120);
    header()->setStretchLastSection(true);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(false);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    // The view only takes drops; its rows cannot be dragged out or moved within it.
    setDragDropMode(QAbstractItemView::DropOnly);
    // The menu is opened by the panel's customContextMenuRequested handler.
    setContextMenuPolicy(Qt::CustomContextMenu);
    setAlternatingRowColors(true);
    setIconSize(QSize(16, 16));
}

void TSourceListView::dragEnterEvent(QDragEnterEvent* e) {
    if (HasLocalFiles(e->mimeData())) e->acceptProposedAction();
}

void TSourceListView::dragMoveEvent(QDragMoveEvent* e) {
    // Accepting every move as well keeps the drop allowed anywhere over the rows.
    if (HasLocalFiles(e->mimeData())) e->acceptProposedAction();
}

void TSourceListView::dropEvent(QDropEvent* e) {
    panel_->AddDropped(e->mimeData()->urls());
    e->acceptProposedAction();
}

void TSourceListView::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Delete) {
        // Delete asks for confirmation before removing the selection.
        panel_->RemoveSelected(true);
        return;
    }
    if (e->key() == Qt::Key_Insert) {
        emit panel_->InsertPressed();
        return;
    }
    QTreeWidget::keyPressEvent(e);
}

TSourceListPanel::TSourceListPanel(QWidget* parent) : QWidget(parent) {
    setObjectName("PanelList");
    view_ = new TSourceListView(this);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addWidget(view_, 1);
    auto* bottom = new QWidget(this);
    bottom->setObjectName("PanelLeftBottom");
    bottom->setFixedHeight(31);
    bottom->setProperty("strip", true);
    bottom->setAttribute(Qt::WA_StyledBackground);
    auto* bl = new QHBoxLayout(bottom);
    bl->setContentsMargins(10, 0, 10, 0);
    count_ = new QLabel(bottom);
    count_->setObjectName("LabelItems");
    bl->addWidget(count_);
    l->addWidget(bottom);

    // The hint is a child of the viewport, so it lies over the rows area; UpdateListInfo places
    // and shows it.
    hint_ = new THintPanel(this, view_->viewport());
    hint_->setObjectName("PanelListInfo");
    hint_->setText(QStringLiteral("点击“添加源图”或拖动图片文件到这里"));
    hint_->setAlignment(Qt::AlignCenter);
    hint_->setWordWrap(true);
    // Drawn in the list's own dark colours with a dashed frame, as a drop area, not a white box.
    hint_->setStyleSheet(
        "QLabel { color: #AEB6C2; background: transparent; border: 1px dashed #6B7686; padding: "
        "10px; }");

    listMenu_ = new QMenu(this);
    listMenu_->setObjectName("PopupMenuList");
    // Each action gets an object name, which UpdateMenuState later finds with findChild.
    auto action = [this](QMenu* m, const char* name, const QString& text, auto slot) {
        QAction* a = m->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };
    action(listMenu_, "PM_SelAll", QStringLiteral("全部选择"), [this] { SelectAll(); });
    action(listMenu_, "PM_SelNone", QStringLiteral("全部不选择"), [this] { SelectNone(); });
    action(listMenu_, "PM_SelD", QStringLiteral("反向选择"), [this] { InvertSelection(); });
    listMenu_->addSeparator();
    action(listMenu_, "PM_DelAll", QStringLiteral("移除所有"), [this] { RemoveAll(true); });
    action(listMenu_, "PM_DelSel", QStringLiteral("移除选择"), [this] { RemoveSelected(true); });
    delMenu_ = new QMenu(this);
    delMenu_->setObjectName("PopupMenuDel");
    action(delMenu_, "PM_TopDelAll", QStringLiteral("移除所有"), [this] { RemoveAll(true); });
    action(delMenu_, "PM_TopDelSel", QStringLiteral("移除选择"), [this] { RemoveSelected(true); });
    // The enabled state of the actions is worked out each time a menu is about to open.
    connect(listMenu_, &QMenu::aboutToShow, this, &TSourceListPanel::UpdateMenuState);
    connect(delMenu_, &QMenu::aboutToShow, this, &TSourceListPanel::UpdateMenuState);
    connect(view_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { listMenu_->popup(view_->viewport()->mapToGlobal(pos)); });
    // The viewport's resizes reach eventFilter, which centres the hint again.
    view_->viewport()->installEventFilter(this);
    connect(view_->header(), &QHeaderView::sectionClicked, this, &TSourceListPanel::SortByColumn);
    connect(view_, &QTreeWidget::itemSelectionChanged, this, &TSourceListPanel::OnSelectionChanged);
    UpdateListInfo();
}

TSourceListPanel::~TSourceListPanel() {
    // Asks a running worker to stop, then waits for it, so the thread ends before the members it
    // uses are destroyed.
    cancelAdd_ = true;
    JoinWorker();
}

void TSourceListPanel::JoinWorker() {
    if (worker_.joinable()) worker_.join();
}

void TSourceListPanel::AddDropped(const QList<QUrl>& urls) {
    const auto names = LocalDrops(urls);
    // An empty result (no local names) adds nothing.
    if (!names.empty()) AddSourceFiles(names, 0, false);
}

void TSourceListPanel::AddSourceFiles(const std::vector<fs::path>& names, int page,
                                      bool fromDialog) {
    // Does nothing while an add is still running.
    if (names.empty() || Adding()) return;
    TPageChoice choice;
    choice.Page = page;
    std::error_code ec;
    // Only one name that is a regular file asks for a page; folders and several names use Page as
    // given.
    if (names.size() == 1 && fs::is_regular_file(names[0], ec)) {
        const int n = ImgGetPageCount(names[0]);
        if (n > 1) {
            if (PageChoiceHook) {
                // The hook gets the 1-based page to propose and the page count and may fill
                // Choice; false cancels the add.
                if (!PageChoiceHook(page + 1, n, choice)) return;
            } else {
                // With page 0 and a five-page file, the dialog proposes page 1 of 5; its PageIndex
                // is kept as given.
                const TPageChoiceResult r = ShowPageChoice(window(), page + 1, n);
                if (!r.Confirmed) return;
                choice.AllPages = r.AllPages;
                choice.Page = r.PageIndex;
            }
        }
    }
    // Any earlier worker has already finished its work here, so this join returns at once.
    JoinWorker();
    cancelAdd_ = false;
    addDone_ = false;
    addFailed_ = 0;
    rejected_.clear();
    emit AddStarted();
    // Names, Choice and FromDialog are copied into the thread, so it does not depend on the
    // caller's objects.
    worker_ = std::thread([this, names, choice, fromDialog] {
        // The cancel flag lets a long folder walk stop early.
        const std::vector<fs::path> files = ExpandSourcePaths(names, true, &cancelAdd_);
        std::vector<TSourceRow> batch;
        QList<TErrorRow> rejected;
        auto last = std::chrono::steady_clock::now();
        auto flush = [&](size_t done, size_t total) {
            std::vector<TSourceRow> rows;
            // Swapping hands the collected rows and refused names to the GUI call and leaves the
            // worker with empty containers to fill.
            rows.swap(batch);
            QList<TErrorRow> rej;
            rej.swap(rejected);
            // The queued call runs on the GUI thread, the only place that touches list_, the view
            // and rejected_.
            QMetaObject::invokeMethod(
                this,
                [this, rows = std::move(rows), rej, done, total]() mutable {
                    addFailed_ += static_cast<int>(rej.size());
                    rejected_ += rej;
                    AppendRows(std::move(rows));
                    emit AddProgress(static_cast<int>(done), static_cast<int>(total));
                },
                Qt::QueuedConnection);
            last = std::chrono::steady_clock::now();
        };
        // The examiner keeps the reader's reason of a refused page for the list of refused files.
        std::string lastReason;
        TSourceExaminer examiner = TSourceExaminer::Default();
        // The reader's reason for the last refused page is kept in lastReason, which the
        // refused-page callback reads right after.
        examiner.Examine = [&lastReason](const fs::path& f, int page, TSourceRow& row) {
            return ExamineSourcePage(f, page, row, lastReason);
        };
        PlanSourceRows(
            files, choice, examiner, [&](TSourceRow&& r) { batch.push_back(std::move(r)); },
            [&](const fs::path& f, int page) {
                rejected.push_back(
                    {RejectedName(f, page),
                     Msg(MS_Unreadable) + (lastReason.empty() ? QString() : ": " + Q(lastReason))});
            },
            [&](size_t done, size_t total) {
                // Sends a batch after 500 rows or 100 ms since the last one; 1200 quick rows go
                // out as batches of 500 and 500, and the final flush sends the last 200.
                if (batch.size() >= 500 ||
                    std::chrono::steady_clock::now() - last > std::chrono::milliseconds(100)) {
                    flush(done, total);
                }
            },
            &cancelAdd_);
        // The final flush reports done = total, even when the add was cancelled.
        flush(files.size(), files.size());
        // A name that does not exist is refused too.
        QList<TErrorRow> missing;
        // Only the given names are checked here; a file missing inside a folder is not part of
        // files at all.
        for (const fs::path& n : names) {
            std::error_code e;
            if (!fs::exists(n, e)) missing.push_back({Q(n.string()), Msg(MS_NoFile)});
        }
        // Queued after the last flush, so FinishAdd runs only after every batch has been appended.
        QMetaObject::invokeMethod(
            this,
            [this, missing, fromDialog] {
                addFailed_ += static_cast<int>(missing.size());
                rejected_ += missing;
                FinishAdd(fromDialog);
            },
            Qt::QueuedConnection);
    });
}

void TSourceListPanel::FinishAdd(bool fromDialog) {
    // The worker has posted its last call, so this waits only for it to return.
    JoinWorker();
    addDone_ = true;
    UpdateListInfo();
    // The count covers missing names, unreadable pages and duplicates.
    const int failed = addFailed_;
    emit AddFinished(failed);
    (void)fromDialog;  // refused names are named whichever way they came
    // With nothing refused, no list is shown.
    if (rejected_.isEmpty()) return;
    if (RejectedHook) {
        RejectedHook(rejected_);
    } else {
        ShowErrorList(window(), Msg(MS_Info), Msg(MS_HasErrFile) + "\n" + Msg(MS_NotAdded),
                      rejected_);
    }
}

QTreeWidgetItem* TSourceListPanel::MakeItem(const TSourceRow& row) const {
    auto* item = new QTreeWidgetItem;
    // Pages of one file are told apart: "five.tif [2/5]".
    const int pages = row.Entry.PageCount;
    // A page of a multi-page file carries its 1-based position: PageIndex 1 of 5 gives " [2/5]".
    item->setText(0, Q(row.Entry.FileName) +
                         (pages > 1 ? QString(" [%1/%2]").arg(row.Entry.PageIndex + 1).arg(pages)
                                    : QString()));
    // A row whose path was found gone by MarkMissingRows shows the no-file text in orange in place
    // of its size.
    const bool gone = missing_.count(row.Entry.Path().string()) > 0;
    item->setText(1, gone ? Msg(MS_NoFile) : Q(row.SizeText));
    if (gone) {
        item->setForeground(0, QColor(0xFF, 0x9E, 0x80));
        item->setForeground(1, QColor(0xFF, 0x9E, 0x80));
    }
    item->setText(2, Q(WithTrailingSeparator(row.Entry.Folder)));
    // One icon is loaded once and shared by all items.
    static const QIcon icon(Picture("FileIcon"));
    item->setIcon(0, icon);
    item->setToolTip(
        0,
        Q(row.Entry.Path().string()) +
            (pages > 1 ? QString("  [%1/%2]").arg(row.Entry.PageIndex + 1).arg(pages) : QString()));
    return item;
}

void TSourceListPanel::AppendRows(std::vector<TSourceRow>&& rows) {
    QList<QTreeWidgetItem*> items;
    for (TSourceRow& r : rows) {
        // The copy is needed because Add takes the row by move, and the copy is what the item or
        // the refusal is built from.
        TSourceRow copy = r;
        if (list_.Add(std::move(r))) {
            items.push_back(MakeItem(copy));
        } else {
            // A row list_ refuses counts as failed and is named as a duplicate.
            ++addFailed_;
            rejected_.push_back(
                {RejectedName(copy.Entry.Path(), copy.Entry.PageIndex), Msg(MS_Duplicate)});
        }
    }
    // All items of a batch go into the view in one call.
    if (!items.isEmpty()) view_->addTopLevelItems(items);
    UpdateListInfo();
}

std::vector<size_t> TSourceListPanel::SelectedRows() const {
    std::vector<size_t> out;
    const QItemSelectionModel* sel = view_->selectionModel();
    // The selection model's order is not row order, so the indexes are sorted after collecting
    // them.
    for (const QModelIndex& i : sel->selectedRows()) out.push_back(static_cast<size_t>(i.row()));
    std::sort(out.begin(), out.end());
    return out;
}

void TSourceListPanel::RemoveSelected(bool ask) {
    // Nothing is removed while the panel is busy or an add is running.
    if (busy_ || Adding()) return;
    const auto rows = SelectedRows();
    if (rows.empty()) return;
    if (ask && !AskYesNo(window(), Msg(MS_Del1), Msg(MS_Confirm))) return;
    view_->setUpdatesEnabled(false);
    {
        // Signals are blocked so removing items does not send a selection change per item;
        // OnSelectionChanged runs once at the end.
        const QSignalBlocker block(view_);
        for (auto it = rows.rbegin(); it != rows.rend(); ++it)
            delete view_->takeTopLevelItem(static_cast<int>(*it));
    }
    // The same ascending indexes are removed from list_, which keeps it in step with the view.
    list_.Remove(rows);
    view_->setUpdatesEnabled(true);
    OnSelectionChanged();
}

void TSourceListPanel::RemoveAll(bool ask) {
    if (busy_ || Adding() || list_.Empty()) return;
    if (ask && !AskYesNo(window(), Msg(MS_Del2), Msg(MS_Confirm))) return;
    {
        const QSignalBlocker block(view_);
        view_->clear();
    }
    list_.Clear();
    OnSelectionChanged();
}

int TSourceListPanel::MarkMissingRows() {
    // Marked counts rows, so two pages of one missing file count twice, though the path is stored
    // once.
    int marked = 0;
    std::unordered_set<std::string> now;
    for (size_t i = 0; i < list_.Count(); ++i) {
        const fs::path p = list_.Row(i).Entry.Path();
        std::error_code ec;
        if (fs::exists(p, ec)) continue;
        now.insert(p.string());
        ++marked;
    }
    // When the set of missing paths is unchanged, no item is touched.
    if (now == missing_) return marked;
    missing_ = std::move(now);
    // Only the rows whose mark changed are redrawn.
    for (size_t i = 0; i < list_.Count(); ++i) {
        QTreeWidgetItem* item = view_->topLevelItem(static_cast<int>(i));
        if (!item) continue;
        const TSourceRow& row = list_.Row(i);
        const bool gone = missing_.count(row.Entry.Path().string()) > 0;
        const QString size = gone ? Msg(MS_NoFile) : Q(row.SizeText);
        // An item whose size column already shows the right text keeps its look.
        if (item->text(1) == size) continue;
        item->setText(1, size);
        // An empty brush gives the row back its default colour.
        const QBrush brush = gone ? QBrush(QColor(0xFF, 0x9E, 0x80)) : QBrush();
        item->setForeground(0, brush);
        item->setForeground(1, brush);
    }
    return marked;
}

bool TSourceListPanel::RowMissing(size_t row) const {
    // A row index past the end is never missing.
    return row < list_.Count() && missing_.count(list_.Row(row).Entry.Path().string()) > 0;
}

void TSourceListPanel::SelectAll() {
    view_->selectAll();
}
void TSourceListPanel::SelectNone() {
    view_->clearSelection();
}

void TSourceListPanel::InvertSelection() {
    // The selection spans every cell from the first to the last row, and toggling it by rows
    // inverts each row.
    QItemSelection all(
        view_->model()->index(0, 0),
        view_->model()->index(view_->topLevelItemCount() - 1, view_->columnCount() - 1));
    view_->selectionModel()->select(all, QItemSelectionModel::Toggle | QItemSelectionModel::Rows);
}

void TSourceListPanel::SortByColumn(int column) {
    if (Adding()) return;
    const auto selected = SelectedRows();
    // Order holds, for each new position, the old index of the row now there.
    const std::vector<size_t> order = list_.SortByColumnClick(column);
    std::vector<size_t> newSelected;
    std::vector<size_t> newIndexOf(order.size());
    for (size_t i = 0; i < order.size(); ++i) newIndexOf[order[i]] = i;
    // With order {2, 0, 1}, the old row 0 is now at 1, so a selection of old row 0 becomes row 1.
    for (size_t s : selected) newSelected.push_back(newIndexOf[s]);
    RebuildItems(newSelected);
    view_->header()->setSortIndicatorShown(true);
    view_->header()->setSortIndicator(
        column, list_.SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    OnSelectionChanged();  // the selected row moved: the preview follows its new index
}

void TSourceListPanel::RebuildItems(const std::vector<size_t>& keepSelected) {
    // The rebuild sends no selection signals; the caller sends one after it.
    const QSignalBlocker block(view_);
    view_->setUpdatesEnabled(false);
    view_->clear();
    QList<QTreeWidgetItem*> items;
    for (const TSourceRow& r : list_.Rows()) items.push_back(MakeItem(r));
    view_->addTopLevelItems(items);
    for (size_t i : keepSelected) view_->topLevelItem(static_cast<int>(i))->setSelected(true);
    view_->setUpdatesEnabled(true);
}

void TSourceListPanel::OnSelectionChanged() {
    UpdateListInfo();
    const auto rows = SelectedRows();
    // Row is sent only when exactly one row is selected; no selection or several rows send -1.
    emit SelectionChanged(rows.size() == 1 ? static_cast<int>(rows[0]) : -1);
}

void TSourceListPanel::UpdateMenuState() {
    const int rows = static_cast<int>(list_.Count());
    const int selected = static_cast<int>(SelectedRows().size());
    // Removing all needs rows and no work running; the select actions share this condition.
    const bool delAll = rows > 0 && !busy_ && !Adding();
    for (const char* n : {"PM_DelAll", "PM_TopDelAll"}) findChild<QAction*>(n)->setEnabled(delAll);
    for (const char* n : {"PM_DelSel", "PM_TopDelSel"})
        findChild<QAction*>(n)->setEnabled(selected > 0 && !busy_ && !Adding());
    // Select all is offered only while some row is still unselected.
    findChild<QAction*>("PM_SelAll")->setEnabled(delAll && selected < rows);
    findChild<QAction*>("PM_SelNone")->setEnabled(delAll && selected > 0);
    findChild<QAction*>("PM_SelD")->setEnabled(delAll);
}

void TSourceListPanel::UpdateListInfo() {
    const int rows = static_cast<int>(list_.Count());
    const int selected = static_cast<int>(view_->selectionModel()->selectedRows().size());
    count_->setText(Q(FormatListInfo(Lang().Messages, rows, selected)));
    hint_->setVisible(rows == 0);
    if (rows == 0) {
        const QSize vp = view_->viewport()->size();
        // The hint is up to 360 wide with 10 pixels each side, at least 100, and 90 high, centred,
        // its top at least 10 down: a 300 x 200 viewport gives 280 x 90 at (10, 55).
        const int w = std::min(vp.width() - 20, 360), h = 90;
        hint_->setGeometry((vp.width() - w) / 2, std::max(10, (vp.height() - h) / 2),
                           std::max(w, 100), h);
        hint_->setFont(view_->font());
    }
}

bool TSourceListPanel::eventFilter(QObject* watched, QEvent* event) {
    // The event goes on to the base class, so the viewport still handles its own resize.
    if (watched == view_->viewport() && event->type() == QEvent::Resize) UpdateListInfo();
    return QWidget::eventFilter(watched, event);
}

void TSourceListPanel::RetranslateMenus() {
    // Only the count line is redrawn here; it is the text this function updates.
    UpdateListInfo();
}

QString BuildOpenFilter() {
    QStringList all, groups;
    for (const TImgFileFormatInfo& info : ImgFileFormats()) {
        // Only formats that can be read are offered.
        if (!info.CanRead) continue;
        QStringList pats;
        for (const QString& e : Q(info.Extensions).split(';', Qt::SkipEmptyParts))
            pats << "*." + e.toLower();
        if (pats.isEmpty()) continue;
        groups << Q(info.FullName) + " (" + pats.join(' ') + ")";
        all << pats;
    }
    // The filter order is all images first, then all files, then one entry per format.
    return Msg(MS_AllImages) + " (" + all.join(' ') + ");;" + Msg(MS_AllFiles) + " (*);;" +
           groups.join(";;");
}

namespace {

// The preview side panel of the add-source dialog: a reduced decode of the current file and the
// page to add when it has several.
class TOpenPreview : public QWidget {
  public:
    explicit TOpenPreview(QWidget* parent) : QWidget(parent) {
        setObjectName("OpenPreview");
        viewer_ = new TImageViewer(this, "OpenPreviewImage");
        viewer_->setFixedSize(200, 200);
        info_ = new QLabel(this);
        info_->setWordWrap(true);
        page_ = new QSpinBox(this);
        page_->setObjectName("OpenPreviewPage");
        // The page box is 1-based and stays disabled until a file has more than one page.
        page_->setMinimum(1);
        page_->setMaximum(1);
        page_->setEnabled(false);
        auto* l = new QVBoxLayout(this);
        l->addWidget(viewer_);
        l->addWidget(info_);
        auto* row = new QHBoxLayout;
        auto* pl = new QLabel(QStringLiteral("#"), this);
        row->addWidget(pl);
        row->addWidget(page_, 1);
        l->addLayout(row);
        l->addStretch(1);
        // Choosing another page decodes that page again.
        connect(page_, &QSpinBox::valueChanged, this, [this] { Load(); });
    }
    void Show(const QString& file) {
        file_ = file;
        // Blocked so setting the range and value does not decode the file as well; Load runs once
        // below.
        const QSignalBlocker block(page_);
        // A folder or other non-file gives 0 pages, and the box keeps a maximum of 1.
        const int n = QFileInfo(file).isFile() ? ImgGetPageCount(ToPath(file)) : 0;
        page_->setMaximum(std::max(1, n));
        page_->setValue(1);
        page_->setEnabled(n > 1);
        Load();
    }
    // The 1-based box value is returned as a 0-based page.
    int Page() const { return page_->value() - 1; }

  private:
    void Load() {
        viewer_->Clear();
        info_->clear();
        // A current entry that is not a file leaves the preview empty.
        if (!QFileInfo(file_).isFile()) return;
        ConversionSettings s;
        TConversionPipeline pipe(s);
        TImgBitmap bmp;
        const TLoadResult r = pipe.LoadSourceImage(ToPath(file_), bmp, Page(), true, nullptr);
        // A file that cannot be decoded leaves the viewer and the size text empty.
        if (!r.Ok) return;
        viewer_->SetImage(BitmapToQImage(bmp));
        // The size shown is the stored width and height the load reports.
        info_->setText(QString("%1 x %2").arg(r.StoredWidth).arg(r.StoredHeight));
    }
    TImageViewer* viewer_;
    QLabel* info_;
    QSpinBox* page_;
    QString file_;
};

}  // namespace

TOpenChoice OpenImageDialog(QWidget* parent, const QString& title, const QString& startFolder) {
    QFileDialog dlg(parent, title, startFolder, BuildOpenFilter());
    PrepareFileDialog(dlg, "OpenImageDialog1");
    dlg.setFileMode(QFileDialog::ExistingFiles);
    // Qt's own dialog gets the preview with the page choice; a desktop dialog stays as it is (the
    // page of a multi-page file is asked for when it is added).
    TOpenPreview* preview = nullptr;
    // The preview is added only when the dialog's layout is a QGridLayout; otherwise preview stays
    // null.
    OnWidgetDialogShown(dlg, [&preview](QFileDialog& d) {
        auto* grid = qobject_cast<QGridLayout*>(d.layout());
        if (!grid) return;
        preview = new TOpenPreview(&d);
        // The preview takes a new column to the right, spanning all rows of the grid.
        grid->addWidget(preview, 0, grid->columnCount(), grid->rowCount(), 1);
        QObject::connect(&d, &QFileDialog::currentChanged, preview,
                         [p = preview](const QString& f) { p->Show(f); });
    });
    TOpenChoice choice;
    if (dlg.exec() != QDialog::Accepted) return choice;
    choice.Files = dlg.selectedFiles();
    // The page is used only for a single chosen file with a preview; otherwise it is 0.
    choice.Page = choice.Files.size() == 1 && preview ? preview->Page() : 0;
    return choice;
}

}  // namespace qm::ui
