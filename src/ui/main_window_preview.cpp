// The main window's preview: the selected row converted on a worker thread, restarted when an
// option changes.
#include "ui/main_window.h"
#include "ui/main_window_internal.h"

#include <QActionGroup>
#include <QApplication>
#include <QBoxLayout>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSizeGrip>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrent>

#include "core/output_formats.h"
#include "core/pipeline.h"
#include "core/settings_file.h"
#include "core/templates.h"
#include "core/watermark_store.h"
#include "io/image_io.h"
#include "ui/dialogs.h"
#include "ui/file_dialogs.h"
#include "ui/pictures.h"
#include "ui/report_dialogs.h"
#include "ui/shell.h"
#include "ui/text_watermark_editor.h"
#include "ui/ui_language.h"

namespace qm::ui {

namespace fs = std::filesystem;

namespace {

// The result of one preview job.
struct TPreviewResult {
    int Row = -1;
    std::string Key;                     // path + page of the row the job was for
    std::shared_ptr<TImgBitmap> Loaded;  // a new cached preview, when the job loaded it
    int StoredWidth = 0, StoredHeight = 0;
    QImage Image;
    bool Ok = false;
    int ShownWidth = 0, ShownHeight = 0;
};

// The path and the page index are joined with a NUL character, so two pages of one file get
// different keys, for example "scan.tif", NUL, "0" and "scan.tif", NUL, "1".
std::string RowKey(const SourceEntry& e) {
    return e.Path().string() + '\0' + std::to_string(e.PageIndex);
}

}  // namespace

const QImage& TFrmConvert::PreviewImage() const {
    return prev_->Image();
}

// Requests that arrive while a job runs collapse into one flag; the finished handler then starts a
// single new job that reads the current previewRow_ and s_, so intermediate states are never
// rendered.
void TFrmConvert::RequestPreview() {
    if (previewRunning_) {
        previewPending_ = true;  // the newest request runs when the current one ends
        return;
    }
    StartPreviewJob();
}

// Everything the worker needs is copied here: the row index, the entry, the settings and the
// watermark. The worker thread never reads the window's members.
void TFrmConvert::StartPreviewJob() {
    previewPending_ = false;
    const int row = previewRow_;
    // An out-of-range row or a disabled preview clears the view and emits PreviewUpdated at once,
    // without starting any thread.
    if (row < 0 || row >= static_cast<int>(list_->List().Count()) || s_.PreviewMode == pvNone) {
        prev_->Clear();
        outputSize_->setText(Msg(MS_Size) + " N/A");
        emit PreviewUpdated();
        return;
    }
    const SourceEntry entry = list_->List().Row(static_cast<size_t>(row)).Entry;
    const ConversionSettings settings = s_;
    // The watermark is copied into a separate bitmap. It stays empty when the option is off or no
    // watermark is loaded, and the worker then passes nullptr.
    auto watermark = std::make_shared<TImgBitmap>();
    if (s_.Watermark && !watermark_.IsEmpty()) watermark->Assign(watermark_);
    previewRunning_ = true;
    // Centres the progress widget horizontally, 12 px above the preview's bottom edge: a 400 px
    // wide preview with a 100 px bar puts it at x = 150.
    prevProgress_->move((prev_->width() - prevProgress_->width()) / 2, prev_->height() - 12);
    prevProgress_->show();
    auto* watcher = new QFutureWatcher<TPreviewResult>(this);
    connect(watcher, &QFutureWatcher<TPreviewResult>::finished, this, [this, watcher] {
        // The finished signal is handled on the window's thread, so widgets and the row list can
        // be touched here.
        const TPreviewResult r = watcher->result();
        watcher->deleteLater();
        previewRunning_ = false;
        prevProgress_->hide();
        // Keep the loaded page with its row (when the row is still there).
        if (r.Loaded && r.Row >= 0 && r.Row < static_cast<int>(list_->List().Count())) {
            TSourceRow& row = list_->List().Row(static_cast<size_t>(r.Row));
            // The key comparison stops a page from being cached on a different entry that has
            // since moved into the same index.
            if (RowKey(row.Entry) == r.Key) {
                row.Entry.Preview = r.Loaded;
                row.Entry.StoredWidth = r.StoredWidth;
                row.Entry.StoredHeight = r.StoredHeight;
            }
        }
        // A pending request discards this result. The loaded page is stored first, so the next job
        // can reuse it instead of loading again.
        if (previewPending_) {
            StartPreviewJob();
            return;
        }
        if (!r.Ok) list_->MarkMissingRows();
        prev_->SetImage(r.Image);
        outputSize_->setText(
            Msg(MS_Size) + " " +
            (r.Ok ? QString("%1x%2").arg(r.ShownWidth).arg(r.ShownHeight) : "N/A"));
        emit PreviewUpdated();
    });
    watcher->setFuture(QtConcurrent::run([entry, settings, watermark, row]() {
        TPreviewResult r;
        r.Row = row;
        r.Key = RowKey(entry);
        ConversionSettings s = settings;
        TConversionPipeline pipe(s);
        // A cached page is reused. Only an entry without one is loaded from disk here.
        std::shared_ptr<TImgBitmap> page = entry.Preview;
        int w = entry.StoredWidth, h = entry.StoredHeight;
        if (!page) {
            page = std::make_shared<TImgBitmap>();
            const TLoadResult lr =
                pipe.LoadSourceImage(entry.Path(), *page, entry.PageIndex, true, nullptr);
            if (lr.Ok) {
                w = lr.StoredWidth;
                h = lr.StoredHeight;
            }
            // Because the stored preview is then non-null but empty, later jobs for that row skip
            // loading and return at the IsEmpty check with Ok false.
            r.Loaded = page;  // a failed load leaves an empty preview with the row
            r.StoredWidth = w;
            r.StoredHeight = h;
        }
        // An empty page yields Ok false and a null image, which the handler shows as "N/A".
        if (page->IsEmpty()) return r;
        if (s.PreviewMode == pvSource) {
            r.Image = BitmapToQImage(*page);
            r.ShownWidth = w;
            r.ShownHeight = h;
            r.Ok = true;
            return r;
        }
        // Processing works on a copy, so the cached page stays unprocessed and can be reused after
        // any option change.
        TImgBitmap copy;
        copy.Assign(*page);
        try {
            pipe.ProcessImage(copy, watermark->IsEmpty() ? nullptr : watermark.get(), w, h, true);
        } catch (const std::exception&) {
            return r;
        }
        r.Image = BitmapToQImage(copy);
        // The reported size is the planned output size for the stored dimensions, not the size of
        // the rendered preview image.
        pipe.PlannedOutputSize(w, h, true, r.ShownWidth, r.ShownHeight);
        r.Ok = true;
        return r;
    }));
}

}  // namespace qm::ui
