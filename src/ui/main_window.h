// TFrmConvert: the main window. It binds its controls to a ConversionSettings record, keeps the
// source list, shows the before/after preview (worked out on a background thread and restarted
// when an option changes), and runs conversions on the same driver as the command line on a
// worker thread while the progress panel shows the entry in work.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/data_folder.h"
#include "core/driver.h"
#include "core/path_history.h"
#include "core/settings.h"
#include "image/bitmap.h"
#include "ui/frame.h"
#include "ui/report_dialogs.h"
#include "ui/source_list_panel.h"
#include "ui/widgets.h"

namespace qm::ui {

// The error box text of a run with failures: the failure text, then each failed source with its
// reason.
QString FailureReport(const RunOutcome& outcome);
// The same as rows of the error list; the converter's fixed reasons in the current language.
QList<TErrorRow> FailureRows(const RunOutcome& outcome);
QString FailureReason(const std::string& reason);

class TFrmConvert : public QWidget {
    Q_OBJECT
  public:
    // Folder is the data folder (Convert.ini, DPath.his, Temp/, Templates/); LanguageFolder holds
    // Lug.idx and the *.isl files.
    TFrmConvert(const TDataFolder& folder, const std::filesystem::path& languageFolder);
    ~TFrmConvert() override;

    // ---- what tests and the start-up code drive ----
    TSourceListPanel* SourceList() const { return list_; }
    const ConversionSettings& Settings() const { return s_; }
    ConversionSettings& MutableSettings() { return s_; }
    // Puts S into every control (with the settings-loading guard on).
    void SettingsToControls();
    void ApplyLanguage(const std::string& name);
    void StartConversion();
    bool Running() const { return running_; }
    // Adds names given on the command line or handed over by a second start.
    void AddPaths(const QStringList& paths);
    // Waits (running the event loop) until the preview worker is idle.
    bool PreviewBusy() const { return previewRunning_ || previewPending_; }
    const QImage& PreviewImage() const;
    QString OutputSizeText() const { return outputSize_->text(); }
    TImgBitmap& Watermark() { return watermark_; }
    void SetWatermarkImage(const TImgBitmap& image);
    // Writes Convert.ini, DPath.his and the carried watermark now (also done on close).
    void SaveState();
    const PathHistory& History() const { return history_; }
    // The outcome of the last run (for tests).
    const RunOutcome& LastOutcome() const { return lastOutcome_; }
    // Requests the cancel of a running conversion without asking.
    void RequestCancel() { cancel_ = true; }
    // Asks whether to stop the run; the run is held (nothing new begun or written) while the
    // question is open and goes on after "No". True when the run is to stop.
    bool AskStopRun();
    // True while the run's workers are held.
    bool RunPaused() const;
    // Hooks tests use in place of the modal dialogs of a run.
    std::function<bool(QString& folder, bool& sameFolder, bool& rename)> SaveOptionsHook;
    std::function<void(const QString& text, const QString& caption)> MessageHook;
    std::function<void(const RunOutcome&)> EndMessageHook;
    // Answers Yes/No questions of a start (creating a missing output folder) in place of the box.
    std::function<bool(const QString& text, const QString& caption)> QuestionHook;

  signals:
    void PreviewUpdated();
    void RunFinished();
    // The window has closed for good (settings saved, no run left): the program may end.
    void Closed();

  protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

  private:
    friend class TUiServices;
    void BuildTitleBar();
    QWidget* BuildLeft();
    QWidget* BuildRight();
    QWidget* BuildGeneralPage();
    QWidget* BuildSizePage();
    QWidget* BuildEffectsPage();
    QWidget* BuildWatermarkPage();
    void BuildStatePanel();
    void BuildMenus();
    void BuildLanguageMenu();
    void ConnectControls();

    // rules
    void UpdateFormatOptions();
    void UpdateColorList();
    void UpdateSizePage();
    void UpdateEffectsPage();
    void UpdateWatermarkPage();
    void SetWatermarkCell(int cell);
    void OptionChanged();  // the common redraw handler

    // commands
    void BtnAddClick();
    void BtnSelPathClick();
    void BtnOpenDFolderClick();
    void BtnHelpClick();
    void BtnOpenMBClick();
    void BtnSaveMBClick();
    void BtnSelFileClick();
    void BtnSaveWMClick();
    void PanelColorClick();
    void BtnCancelClick();

    // preview
    void RequestPreview();
    void StartPreviewJob();
    void ShowBusy(const QString& text, bool withBar, bool withCancel);
    void HideBusy();
    void Report(const QString& text, const QString& caption, QMessageBox::Icon icon);
    void FinishRun();
    // A missing output folder: asks to create it and does. False when the start is to stop.
    bool OfferToCreateFolder(const QString& path);
    void UpdateWmSizeLabel();
    void UpdatePathBox();

    TDataFolder folder_;
    std::filesystem::path languageFolder_;
    ConversionSettings s_;
    PathHistory history_;
    TImgBitmap watermark_;
    bool loading_ = false;  // settings-loading guard

    // controls
    QLabel* title_;
    TSourceListPanel* list_;
    QWidget* left_;
    QWidget* right_;
    QWidget* btnRow_;
    TBitmapButton* btnAdd_;
    TBitmapButton* btnStart_;
    TBitmapButton* btnMenu_;
    TBitmapButton* maxBtn_;
    TFrameEdges* edges_ = nullptr;
    QComboBox* view_;
    QLabel* outputSize_;
    TImageViewer* prev_;
    QProgressBar* prevProgress_;
    QTabWidget* tabs_;
    QComboBox* path_;
    QComboBox* type_;
    QLabel* lblQuality_;
    QLabel* lblCompression_;
    QLabel* lblMaxSize_;
    QComboBox* com_;
    QCheckBox* dpi_;
    QSpinBox* dpiValue_;
    QCheckBox* exif_;
    QComboBox* color_;
    QLabel* lblPaper_;
    QComboBox* paper_;
    QLabel* lblMargin_;
    QSpinBox* margin_;
    QLabel* lblCm_;
    QCheckBox* inOne_;
    QCheckBox* icoTran_;
    QCheckBox* delAP_;
    QCheckBox* rotate_;
    QComboBox* rote_;
    QCheckBox* resize_;
    QWidget* sizePanel_;
    TRadioGroup* resizeMode_;
    QStackedWidget* sizeBook_;
    QSpinBox* scale_;
    QSpinBox* width_;
    QSpinBox* height_;
    TRadioGroup* sizeMode_;
    QCheckBox* fill_;
    QPushButton* fillColor_;
    TRadioGroup* bright_;
    TRadioGroup* contrast_;
    QSpinBox* brightValue_;
    QSpinBox* contrastValue_;
    QLabel* lblBrightValue_;
    QLabel* lblContrastValue_;
    QCheckBox* shuiYin_;
    QWidget* wmControls_;
    TImageViewer* wmView_;
    QLabel* wmSize_;
    QPushButton* pos_[9];
    QSpinBox* wmX_;
    QSpinBox* wmY_;
    QSpinBox* wmTrans_;
    QSpinBox* wmScale_;
    QWidget* state_;
    QLabel* stateLabel_;
    QProgressBar* stateBar_;
    TBitmapButton* stateCancel_;
    QMenu* mainMenu_;
    QMenu* lugMenu_;
    TFormShadow* shadow_;

    // preview state
    int previewRow_ = -1;
    bool previewRunning_ = false;
    bool previewPending_ = false;
    QImage previewImage_;

    // run state
    bool running_ = false;
    std::atomic<bool> cancel_{false};
    bool closing_ = false;        // the window closes once the stopped run has ended
    bool asking_ = false;         // the stop question is open
    bool finishPending_ = false;  // the run ended while it was
    mutable std::mutex pauseMutex_;
    std::condition_variable pauseCv_;
    bool paused_ = false;
    void SetRunPaused(bool paused);
    std::thread runThread_;
    RunOutcome lastOutcome_;
    std::unique_ptr<IConversionServices> services_;
    int runTotal_ = 0;
};

}  // namespace qm::ui
