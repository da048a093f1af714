#pragma once

// A test-only language, "pseudo": every English text 40 % longer, its Latin letters accented, so
// a window that fits only its English texts, or drops accents, shows it.

#include "core/base/JsonCoding.hpp"
#include "tests/support/BuildPaths.hpp"
#include "tests/support/TestSupport.hpp"

#include <QRegularExpression>
#include <QString>

#include <filesystem>
#include <string>

namespace quorvex::testing {

namespace pseudo {

inline QChar accented(QChar letter)
{
    static const QString plain = QStringLiteral("aeiouyAEIOUYcnCN");
    static const QString marked = QStringLiteral("áéíóúýÁÉÍÓÚÝçñÇÑ");
    const auto at = plain.indexOf(letter);
    return at >= 0 ? marked.at(at) : letter;
}

// Each word longer by 40 % (its last letter repeated), its letters accented; placeholders
// ("%@", "%2$d", "%lld") and markup stay as they are.
inline QString lengthened(const QString& text)
{
    static const QRegularExpression pieces(QStringLiteral("(%(\\d+\\$)?[a-z@]+|%%|<[^>]*>)|([A-Za-z]+)"));
    QString result;
    qsizetype done = 0;
    for (auto it = pieces.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        result += text.mid(done, match.capturedStart() - done);
        done = match.capturedEnd();
        if (match.hasCaptured(1)) {
            result += match.captured(1);
            continue;
        }
        QString word;
        for (const QChar letter : match.captured(3)) word += accented(letter);
        const auto extra = (word.size() * 2 + 4) / 5;
        result += word + QString(extra, word.back());
    }
    return result + text.mid(done);
}

}  // namespace pseudo

// Writes the pack "pseudo", made from the shipped English one, into the folder of custom packs.
inline void writePseudoPack(const std::filesystem::path& customLanguagesFolder)
{
    const auto english =
        JsonCoding::parse(readFile(std::filesystem::path(testing::sourceFolder()) / "resources/Localizations/en.json"));
    Json strings = Json::object();
    for (const auto& [key, value] : english.at("strings").items())
        strings[key] = pseudo::lengthened(QString::fromStdString(value.get<std::string>())).toStdString();
    const Json pack = {{"code", "pseudo"},
                       {"nativeName", "Pséúdó"},
                       {"englishName", "Pseudo"},
                       {"isRTL", false},
                       {"strings", strings}};
    std::filesystem::create_directories(customLanguagesFolder);
    writeFile(customLanguagesFolder / "pseudo.json", JsonCoding::pretty(pack));
}

}  // namespace quorvex::testing
