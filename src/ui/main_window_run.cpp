// A run started from the main window: the checks before it, the driver on a worker thread, the
// stop question that holds it, and the report of its outcome.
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

QString FailureReason(const std::string& reason) {
    // The converter's own fixed reasons are shown in the user's language; a codec's reason (what
    // exactly is wrong in a file) stays as the codec gives it.
    static const std::pair<const char*, EMessage> kFixed[] = {
        {"no such file", MS_NoFile},
        {"the file cannot be read", MS_ReadFail},
        {"the file cannot be written", MS_WriteFail},
        {"the page cannot be written", MS_PageWriteFail},
        {"the document cannot be completed", MS_DocumentFail},
        {"empty file", MS_EmptyFile},
    };
    // Matching is exact and whole-string, so a reason with any extra text falls through to the
    // patterns below.
    for (const auto& [text, message] : kFixed) {
        if (reason == text) return Msg(message);
    }
    // For "page 5 asked for, but the file has 3 pages", capture 1 is "5" and capture 2 is "3". The
    // count 3 goes to MsgN, and "has 1 page" also matches because of the optional "s".
    static const QRegularExpression kPage(
        QStringLiteral("^page (\\d+) asked for, but the file has (\\d+) pages?$"));
    const QRegularExpressionMatch m = kPage.match(Q(reason));
    if (m.hasMatch())
        return MsgN(MS_PageMissing, m.captured(2).toLongLong(), {m.captured(1), m.captured(2)});
    static const QRegularExpression kMerge(
        QStringLiteral("^merged file could not be written: (.*)$"));
    const QRegularExpressionMatch mm = kMerge.match(Q(reason));
    if (mm.hasMatch())
        return Q(FormatText(Lang().Messages[MS_MergeWriteFail], {mm.captured(1).toStdString()}));
    return Q(reason);
}

QList<TErrorRow> FailureRows(const RunOutcome& o) {
    QList<TErrorRow> rows;
    // There is one row per failure, in the outcome's order, each with its reason translated by
    // FailureReason.
    for (const FailedEntry& f : o.Failures)
        rows.push_back({Q(f.Source.string()), FailureReason(f.Reason)});
    return rows;
}

QString FailureReport(const RunOutcome& o) {
    // The failure text, then one line per failed source with the reason it failed.
    QString text = Msg(MS_Fail) + ":";
    for (const TErrorRow& r : FailureRows(o)) {
        text += "\n" + r.File;
        // The dash separator is added only when there is a reason, so a bare file name gets no
        // trailing dash.
        if (!r.Reason.isEmpty()) text += QStringLiteral("  \u2014 ") + r.Reason;
    }
    return text;
}

// The window's side of a run: the driver calls these from the worker thread; everything that
// touches widgets is queued to the window's thread.
class TUiServices : public IConversionServices {
  public:
    // The window pointer is not owned; FinishRun joins the run thread before the window reacts to
    // the outcome.
    explicit TUiServices(TFrmConvert* w) : w_(w) {}
    void ShowBusyPanel(int total) override {
        QMetaObject::invokeMethod(
            w_,
            [w = w_, total] {
                w->runTotal_ = total;
                // The driver's total replaces the range StartConversion set, and it is clamped to
                // at least 1 so the bar never gets an empty range.
                w->stateBar_->setRange(0, std::max(1, total));
                w->stateBar_->setValue(0);
                w->ShowBusy(Msg(MS_Ready), true, true);
            },
            Qt::QueuedConnection);
    }
    // Nothing is done here: the busy panel is hidden by FinishRun once the outcome arrives.
    void HideBusyPanel() override {}
    void SetBusyState(const std::string& text, int position) override {
        QMetaObject::invokeMethod(
            w_,
            [w = w_, t = Q(text), position] {
                w->stateLabel_->setText(
                    w->stateLabel_->fontMetrics().elidedText(t, Qt::ElideMiddle, 260));
                w->stateBar_->setValue(position);
            },
            Qt::QueuedConnection);
    }
    // cancel_ is read atomically from the worker; AskStopRun sets it on the window's thread.
    bool CancelRequested() override { return w_->cancel_.load(); }
    bool ConfirmStop() override { return true; }  // the window asked when "取消" was pressed
    void ClearCancelRequest() override { w_->cancel_ = false; }
    void WaitWhilePaused() override {
        std::unique_lock lock(w_->pauseMutex_);
        // The worker blocks here while paused_ is set. The predicate is rechecked on every
        // wake-up, and SetRunPaused's notify_all releases it.
        w_->pauseCv_.wait(lock, [w = w_] { return !w->paused_; });
    }

  private:
    TFrmConvert* w_;
};

void TFrmConvert::BtnCancelClick() {
    // Cancel first stops an add in progress. A run is asked about only when one is running and the
    // window is not closing.
    if (list_->Adding()) {
        list_->CancelAdding();
        return;
    }
    if (!running_ || closing_) return;
    AskStopRun();
}

void TFrmConvert::SetRunPaused(bool paused) {
    {
        const std::lock_guard lock(pauseMutex_);
        paused_ = paused;
    }
    // The flag is changed under the lock and waiters are woken after it is released, so a worker
    // waiting in WaitWhilePaused sees the new value.
    pauseCv_.notify_all();
}

bool TFrmConvert::RunPaused() const {
    const std::lock_guard lock(pauseMutex_);
    return paused_;
}

bool TFrmConvert::AskStopRun() {
    // Pausing before the question makes the worker stop at its next wait point. asking_ makes
    // FinishRun defer the outcome while the dialog is open.
    SetRunPaused(true);
    asking_ = true;
    const bool stop = AskYesNo(this, Msg(MS_StopConvert), Msg(MS_Confirm));
    asking_ = false;
    if (stop) cancel_ = true;
    // The worker is resumed only after cancel_ is set, so it sees the stop request as soon as it
    // continues.
    SetRunPaused(false);
    // A run that had nothing left to begin may have ended while the question was open; its
    // outcome is taken up now, after the answer.
    if (finishPending_) {
        finishPending_ = false;
        // A zero-delay timer lets FinishRun run from the event loop after AskStopRun has returned
        // to its caller.
        QTimer::singleShot(0, this, [this] { FinishRun(); });
    }
    return stop;
}

bool TFrmConvert::OfferToCreateFolder(const QString& path) {
    // Only a full path that names nothing yet can be made; anything else is refused as before.
    if (path.isEmpty() || QFileInfo(path).isRelative() || QFileInfo::exists(path)) return true;
    const QString question = path + "\n" + Msg(MS_CreateFolder);
    const bool create = QuestionHook ? QuestionHook(question, Msg(MS_Confirm))
                                     : AskYesNo(this, question, Msg(MS_Confirm));
    if (!create) return false;
    // mkpath also creates any missing parent folders.
    if (!QDir().mkpath(path)) {
        Report(path + "\n" + Msg(MS_NotWrite), Msg(MS_Info), QMessageBox::Information);
        return false;
    }
    return true;
}

void TFrmConvert::StartConversion() {
    if (running_ || list_->Adding()) return;
    QString message;
    const QString path = path_->currentText().trimmed();
    list_->MarkMissingRows();
    // The checks run in order: an empty list, then a missing folder (with an offer to create it),
    // then a folder that is still missing, then one that cannot be written.
    if (list_->List().Empty()) {
        message = Msg(MS_AddSource);
    } else if (!QFileInfo(path).isDir() && !OfferToCreateFolder(path)) {
        return;
    } else if (!QFileInfo(path).isDir()) {
        message = path + "\n" + Msg(MS_NotExists);
    } else if (!IsFolderWritable(path)) {
        message = path + "\n" + Msg(MS_NotWrite);
    }
    if (!message.isEmpty()) {
        Report(message, Msg(MS_Info), QMessageBox::Information);
        return;
    }
    s_.OutputFolder = S(path);
    QString folder = path;
    bool sameFolder = false, rename = true;
    // The save dialog can switch folders; each change is shown in the path box and stored in the
    // settings at once.
    auto folderChanged = [this](const QString& f) {
        path_->setEditText(f);
        s_.OutputFolder = S(f);
    };
    if (SaveOptionsHook) {
        if (!SaveOptionsHook(folder, sameFolder, rename)) return;
    } else {
        const TSaveOptions o =
            ShowSaveOptions(this, Msg(MS_Info), Msg(MS_SaveTo), path, folderChanged);
        if (!o.Confirmed) return;
        folder = o.Folder;
        sameFolder = o.SameFolderAsSource;
        rename = o.RenameOnClash;
    }
    ConvertOptions options;
    options.RenameOnClash = rename;
    options.SameFolderAsSource = sameFolder;
    options.OutputFolder = fs::path(S(folder));
    options.PressText = S(Msg(MS_Press));
    // hardware_concurrency may return 0, so at least one job is used.
    options.Jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    auto watermark = std::make_shared<TImgBitmap>();
    if (!watermark_.IsEmpty()) watermark->Assign(watermark_);
    // The thread lambda captures the shared pointer, which keeps the bitmap alive while the driver
    // uses this raw pointer.
    options.Watermark = watermark->IsEmpty() ? nullptr : watermark.get();
    const std::vector<SourceEntry> entries = list_->List().Entries();
    const ConversionSettings settings = s_;
    cancel_ = false;
    running_ = true;
    // The bar starts at 200 steps per entry, for example 0 to 600 for three entries, with a
    // minimum of 1.
    stateBar_->setRange(0, std::max<int>(1, static_cast<int>(entries.size()) * 200));
    stateBar_->setValue(0);
    ShowBusy(Msg(MS_Ready), true, true);
    services_ = std::make_unique<TUiServices>(this);
    // Assigning to a std::thread that is still joinable calls std::terminate, so any earlier run
    // thread is joined first.
    if (runThread_.joinable()) runThread_.join();
    runThread_ = std::thread([this, entries, settings, options, watermark] {
        RunOutcome outcome;
        try {
            outcome = ConvertFiles(entries, settings, options, *services_);
        } catch (const std::exception& e) {
            for (const SourceEntry& en : entries) {
                outcome.ErrorList += "\r\n" + en.Path().string();
                outcome.Failures.push_back({en.Path(), e.what()});
            }
        }
        // Queued to the window's thread. The outcome is moved into the lambda, so the worker keeps
        // no copy.
        QMetaObject::invokeMethod(
            this,
            [this, outcome = std::move(outcome)]() mutable {
                lastOutcome_ = std::move(outcome);
                FinishRun();
            },
            Qt::QueuedConnection);
    });
}

void TFrmConvert::FinishRun() {
    // While the stop question is open the outcome is held back; AskStopRun picks it up after the
    // answer.
    if (asking_) {
        finishPending_ = true;
        return;
    }
    // Posting this call is the worker's last step, so the join returns promptly.
    if (runThread_.joinable()) runThread_.join();
    running_ = false;
    HideBusy();
    if (closing_) {
        // The window was closed during the run: the run has stopped, so the window can go now,
        // without reporting an outcome nobody asked for.
        emit RunFinished();
        close();
        return;
    }
    const RunOutcome& o = lastOutcome_;
    list_->MarkMissingRows();
    // The outcome is chosen in this order: failures first, then cancellation, then success. A
    // cancelled run with failures reports the failures.
    if (!o.ErrorList.empty()) {
        if (MessageHook) {
            MessageHook(FailureReport(o), Msg(MS_Error));
        } else {
            ShowErrorList(this, Msg(MS_Error), Msg(MS_Fail) + ":", FailureRows(o));
        }
    } else if (o.Cancelled) {
        Report(Msg(MS_Canceled), Msg(MS_Info), QMessageBox::Information);
    } else {
        const QString folder = Q(o.LastOutput.parent_path().string());
        if (EndMessageHook) {
            EndMessageHook(o);
        } else {
            ShowEndMessage(this, Msg(MS_Info), Msg(MS_Succeed), folder, o.FolderChanges,
                           Q(o.LastOutput.string()));
        }
        // The path history changes only after a fully successful run.
        UpdatePathHistory(history_, s_);
        UpdatePathBox();
    }
    emit RunFinished();
}

}  // namespace qm::ui
