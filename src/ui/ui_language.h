// The active language of the window: its name, the folder of the language files, the message
// table, the interface font, and setting a language file's form texts on widgets by objectName.
#pragma once

#include <QFont>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <string>

#include "core/language.h"
#include "core/messages.h"

namespace qm::ui {

struct TUiLanguage {
    std::string Name = kChineseLanguage;  // built-in texts until a language is applied
    std::filesystem::path Folder;         // the Languages folder
    TMessageTable Messages;
    LanguageInfo Info{"中文", "zh_CN"};  // its own name and the locale of the toolkit's texts
    // Folder/Name.isl ("" when the name is not a valid language name).
    std::filesystem::path File() const { return LanguageFile(Folder, Name); }
    bool IsChinese() const { return IsChineseLanguage(Name); }
};

TUiLanguage& Lang();
// Sets the current language, loads its messages (missing file: the built-in texts) and installs
// the toolkit's own translations for the language's locale.
void SelectLanguage(const std::string& name);
// True when the toolkit's texts are translated (its "Cancel" reads otherwise).
bool ToolkitTranslationsLoaded();
// The message M with its plural form chosen by Count and %1 ... replaced by Args.
QString MsgN(EMessage m, long long count, const QStringList& args);
QString MsgArgs(EMessage m, const QStringList& args);
QString Msg(EMessage m);
inline QString Q(const std::string& s) {
    return QString::fromStdString(s);
}
inline std::string S(const QString& s) {
    return s.toStdString();
}

// The interface font of the current language for a window of Kind.
QFont InterfaceFont(EFormKind kind);
// Sets the font on Form (every child inherits it) and the title label's weight.
void ApplyFontRule(QWidget* form, EFormKind kind, QWidget* titleLabel);
// Sets one language line on Form: false when the value cannot be set (the section then ends).
// Lines for components Form does not have, and properties that are not set, give true.
bool SetFormText(QWidget* form, const FormTextLine& line);
// Every line of section FormName of the current language file, in order, up to the first that
// cannot be set.
void ApplyFormTexts(QWidget* form, const std::string& formName);

}  // namespace qm::ui
