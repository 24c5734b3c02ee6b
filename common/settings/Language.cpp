#include "Language.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>
#include <memory>
#include <mutex>

#include "Text.h"

namespace voxtal {
namespace {

std::mutex& LanguageMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& CurrentLanguage() {
    static std::string language = "ru";
    return language;
}

QTranslator*& Installed() {
    static QTranslator* translator = nullptr;
    return translator;
}

// The translations are built into the program under this folder, one per language.
const QString kFolder = QStringLiteral(":/i18n");
const QString kName = QStringLiteral("voxtal");

}  // namespace

std::string LanguageSetting(const std::string& value) {
    for (const char* known : {"ru", "en", "auto"})
        if (text::EqualsNoCase(value, known)) return known;
    return {};
}

std::string InstallTranslation(const std::string& setting) {
    if (QTranslator*& old = Installed()) {
        QCoreApplication::removeTranslator(old);
        delete old;
        old = nullptr;
    }
    auto translator = std::make_unique<QTranslator>();
    bool loaded = false;
    const std::string word = LanguageSetting(setting);
    if (word == "auto") {
        // The desktop's languages in its order of preference; Russian has no file of its own,
        // so a Russian desktop ends with the source texts.
        loaded = translator->load(QLocale::system(), kName, QStringLiteral("_"), kFolder);
    } else if (!word.empty() && word != "ru") {
        loaded =
            translator->load(kName + QStringLiteral("_") + QString::fromStdString(word), kFolder);
    }
    std::string language = "ru";
    if (loaded && !translator->language().isEmpty()) {
        language = QLocale(translator->language()).name().section(u'_', 0, 0).toStdString();
        Installed() = translator.release();
        QCoreApplication::installTranslator(Installed());
    }
    const std::lock_guard lock(LanguageMutex());
    CurrentLanguage() = language;
    return language;
}

std::string InterfaceLanguage() {
    const std::lock_guard lock(LanguageMutex());
    return CurrentLanguage();
}

}  // namespace voxtal
