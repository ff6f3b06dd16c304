// quillmark: the desktop window. Files and folders given as arguments go into the source list; a
// second start while one runs hands its files to the running window and exits.
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <string_view>

#include "core/data_folder.h"
#include "core/language.h"
#include "ui/main_window.h"
#include "ui/pictures.h"
#include "ui/single_instance.h"

namespace {

// --help and --version only print: they must work from a terminal without a display too.
bool OnlyPrints(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--") break;
        if (a == "-h" || a == "--help" || a == "-?" || a == "--help-all" || a == "-v" ||
            a == "--version")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (OnlyPrints(argc, argv) && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillmark");
    QApplication::setWindowIcon(qm::ui::ProgramIcon());
    QApplication::setDesktopFileName("quillmark");
    QApplication::setApplicationVersion(QString::fromLatin1(qm::kAppVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription("Quillmark batch image converter");
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption dataDir("data-dir",
                               "Folder for Convert.ini, DPath.his, Temp/ and Templates/.", "DIR");
    parser.addOption(dataDir);
    parser.addPositionalArgument("files", "Image files or folders to add to the source list.",
                                 "[files...]");
    parser.process(app);
    QStringList paths;
    for (const QString& p : parser.positionalArguments()) paths << QFileInfo(p).absoluteFilePath();

    qm::ui::TSingleInstance instance;
    if (!instance.TryLock()) {
        if (instance.HandOver(paths) && !paths.isEmpty()) return 0;
        QMessageBox::information(nullptr, "Information", "The software is already running!");
        return 0;
    }

    const qm::TDataFolder folder =
        qm::TDataFolder::Resolve(std::filesystem::path(parser.value(dataDir).toStdString()));
    const std::filesystem::path languages = folder.FindLanguageFolder({QM_SOURCE_LANGUAGES});
    qm::ui::TFrmConvert window(folder, languages);

    instance.Listen([&window](const QStringList& files) {
        window.showNormal();
        window.raise();
        window.activateWindow();
        window.AddPaths(files);
    });

    // A session that ends the application without closing the window still keeps the settings.
    QObject::connect(&app, &QApplication::aboutToQuit, &window, [&window] {
        if (window.isVisible()) window.SaveState();
    });
    // Closing the window ends the program, whatever other top-level window (a message box, the
    // shadow) may still exist; the single-instance lock goes with it.
    QObject::connect(
        &window, &qm::ui::TFrmConvert::Closed, &app, [] { QCoreApplication::exit(0); },
        Qt::QueuedConnection);
    window.show();
    window.AddPaths(paths);
    return app.exec();
}
