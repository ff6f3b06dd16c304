/*
 * Holds the process-wide current language and turns its tables into widget state. SelectLanguage
 * fills the shared TUiLanguage returned by Lang() with the name, message table and language info,
 * then swaps the toolkit's translator for one matching the language's locale. Msg, MsgN and
 * MsgArgs read that message table, and the font functions look up rules by its name. SetFormText
 * applies one line of a language file's form section to a widget found by objectName, choosing
 * what to do by property name; ApplyFormTexts feeds it the lines of a section.
 */
#include "ui/ui_language.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QTabWidget>
#include <QTranslator>
#include <QTreeWidget>

namespace qm::ui {

// A function-local static, built on first use and shared by every caller.
TUiLanguage& Lang() {
    static TUiLanguage lang;
    return lang;
}

namespace {

// Qt's own texts (standard buttons, the file and colour dialogs, context menus of text boxes)
// come from the toolkit's translations of the language's locale.
void InstallToolkitTranslations(const QString& localeName) {
    // The one translator this function installed; it is removed and deleted before the next load,
    // so repeated selections never stack translators.
    static QTranslator* installed = nullptr;
    auto* app = QCoreApplication::instance();
    // Without an application object no translator can be installed.
    if (!app) return;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    const QLocale locale(localeName);
    // This also becomes the default QLocale for later locale-dependent formatting.
    QLocale::setDefault(locale);
    auto* t = new QTranslator(app);
    // Looks for a qtbase translation file for the locale in the toolkit's translations folder. If
    // none loads, the translator is deleted and installed stays null, so the previous language's
    // toolkit texts are gone as well.
    if (t->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(t);
        installed = t;
    } else {
        delete t;
    }
}

}  // namespace

void SelectLanguage(const std::string& name) {
    TUiLanguage& l = Lang();
    // Name is set first because File() builds the language file's path from it.
    l.Name = name;
    LoadMessages(l.Messages, l.File());
    l.Info = ReadLanguageInfo(l.Folder, name);
    InstallToolkitTranslations(Q(l.Info.Locale));
}

bool ToolkitTranslationsLoaded() {
    return QCoreApplication::translate("QPlatformTheme", "Cancel") != QLatin1String("Cancel");
}

QString Msg(EMessage m) {
    return Q(Lang().Messages.Text(m));
}

namespace {
std::vector<std::string> ToStd(const QStringList& args) {
    std::vector<std::string> out;
    for (const QString& a : args) out.push_back(S(a));
    return out;
}
}  // namespace

// PluralForm first picks the variant for Count, then FormatText fills in the arguments.
QString MsgN(EMessage m, long long count, const QStringList& args) {
    return Q(FormatText(PluralForm(Lang().Messages.Text(m), count), ToStd(args)));
}

QString MsgArgs(EMessage m, const QStringList& args) {
    return Q(FormatText(Lang().Messages.Text(m), ToStd(args)));
}

QFont InterfaceFont(EFormKind kind) {
    const qm::InterfaceFont rule = qm::FontForLanguage(Lang().Name, kind);
    QFont f;
    QStringList families;
    for (const std::string& fam : rule.Families) families << Q(fam);
    // Several families act as fallbacks in the given order.
    f.setFamilies(families);
    // The rule gives the font's cell height; the em size is about three quarters of it.
    f.setPixelSize(qRound(rule.Height * 0.72));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void ApplyFontRule(QWidget* form, EFormKind kind, QWidget* titleLabel) {
    const QFont f = InterfaceFont(kind);
    form->setFont(f);
    if (titleLabel) {
        QFont t = f;
        // Only the title label gets the rule's bold setting; the rest of the form keeps the
        // regular weight.
        t.setBold(qm::FontForLanguage(Lang().Name, kind).BoldTitle);
        titleLabel->setFont(t);
    }
}

namespace {

bool EqualsIgnoreCaseAscii(const std::string& a, const char* b) {
    return QString::fromStdString(a).compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Properties whose value must parse as an integer. Only the four geometry names are then applied;
// Tag, ItemIndex and MaxLength are parsed but not set.
bool IsIntegerProperty(const std::string& p) {
    static const char* kInts[] = {"Left", "Top",       "Width",    "Height",
                                  "Tag",  "ItemIndex", "MaxLength"};
    for (const char* k : kInts) {
        if (EqualsIgnoreCaseAscii(p, k)) return true;
    }
    return false;
}

}  // namespace

bool SetFormText(QWidget* form, const FormTextLine& line) {
    QObject* target = form;
    if (!line.Component.empty()) {
        target = form->findChild<QObject*>(Q(line.Component));
        // Returning true here lets the caller carry on with the section's next line.
        if (!target) return true;  // no such component: the line is skipped
    }
    const QString value = Q(line.Value);
    const std::string& prop = line.Property;
    if (IsIntegerProperty(prop)) {
        const auto v = ParseIntegerValue(line.Value);
        // An unparsable integer is the case that returns false and ends the section.
        if (!v) return false;
        if (auto* w = qobject_cast<QWidget*>(target)) {
            QRect g = w->geometry();
            // moveLeft and moveTop keep the size; setWidth and setHeight keep the top-left corner.
            if (EqualsIgnoreCaseAscii(prop, "Left"))
                g.moveLeft(*v);
            else if (EqualsIgnoreCaseAscii(prop, "Top"))
                g.moveTop(*v);
            else if (EqualsIgnoreCaseAscii(prop, "Width"))
                g.setWidth(*v);
            else if (EqualsIgnoreCaseAscii(prop, "Height"))
                g.setHeight(*v);
            w->setGeometry(g);
        }
        return true;
    }
    if (EqualsIgnoreCaseAscii(prop, "Caption")) {
        if (target == form) {
            form->setWindowTitle(value);
            // The form's caption also goes to a child label named LabelTitle, if the form has one.
            if (auto* title = form->findChild<QLabel*>("LabelTitle")) title->setText(value);
        } else if (auto* a = qobject_cast<QAction*>(target)) {
            a->setText(value);
        } else if (auto* l = qobject_cast<QLabel*>(target)) {
            l->setText(value);
        } else if (auto* b = qobject_cast<QAbstractButton*>(target)) {
            b->setText(value);
        } else if (auto* g = qobject_cast<QGroupBox*>(target)) {
            g->setTitle(value);
        } else if (auto* m = qobject_cast<QMenu*>(target)) {
            m->setTitle(value);
        } else if (auto* page = qobject_cast<QWidget*>(target)) {
            // A tab page: its caption is the tab's text.
            for (QWidget* p = page->parentWidget(); p; p = p->parentWidget()) {
                if (auto* tabs = qobject_cast<QTabWidget*>(p)) {
                    const int i = tabs->indexOf(page);
                    if (i >= 0) tabs->setTabText(i, value);
                    break;
                }
            }
        }
        return true;
    }
    if (EqualsIgnoreCaseAscii(prop, "Hint")) {
        if (auto* a = qobject_cast<QAction*>(target))
            a->setToolTip(value);
        else if (auto* w = qobject_cast<QWidget*>(target))
            w->setToolTip(value);
        return true;
    }
    if (EqualsIgnoreCaseAscii(prop, "Items")) {
        QStringList items;
        // Items are separated by "||" in the value.
        for (const std::string& piece : SplitPieces(line.Value, "||")) items << Q(piece);
        if (auto* c = qobject_cast<QComboBox*>(target)) {
            const int index = c->currentIndex();
            // Blocking signals keeps clear() and addItems() from reporting index changes. The old
            // index is restored when it still exists; otherwise it becomes -1, meaning no item.
            const QSignalBlocker block(c);
            c->clear();
            c->addItems(items);
            c->setCurrentIndex(index < c->count() ? index : -1);
        } else if (target->property("items").isValid()) {
            target->setProperty("items", items);
        }
        return true;
    }
    if (EqualsIgnoreCaseAscii(prop, "Columns")) {
        if (auto* t = qobject_cast<QTreeWidget*>(target)) {
            // ColumnCaptions is given the column count, and one header text is set for each
            // caption it returns.
            const auto captions = ColumnCaptions(line.Value, static_cast<size_t>(t->columnCount()));
            for (size_t i = 0; i < captions.size(); ++i)
                t->headerItem()->setText(static_cast<int>(i), Q(captions[i]));
        }
        return true;
    }
    return true;  // other property types are not set
}

void ApplyFormTexts(QWidget* form, const std::string& formName) {
    const auto file = Lang().File();
    // An invalid language name gives an empty path, and the form keeps its built-in texts.
    if (file.empty()) return;
    const auto lines = ReadFormTexts(file, formName);
    // The shared routine stops at the first line for which SetFormText returns false.
    qm::ApplyFormTexts(lines, [form](const FormTextLine& l) { return SetFormText(form, l); });
}

}  // namespace qm::ui
