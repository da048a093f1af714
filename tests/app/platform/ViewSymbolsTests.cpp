// Every symbol the application's views name resolves to an icon of the theme through the symbol
// table, never through its generic fallback image.

#include "app/main-window/DashboardViewModel.hpp"
#include "core/localization/LocalizationKey.hpp"
#include "platform/SymbolIcons.hpp"
#include "tests/support/BuildPaths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

// Symbol name → the first place that names it ("app/tools/DropShelfView.qml:42").
using SymbolUses = std::map<std::string, std::string>;

// The names a view file gives as symbols: every "image://symbol/<name>", every literal in a
// property whose name speaks of a symbol, and every dotted lower-case literal that is not a text
// key (a view's dotted literal is either one or the other).
void collectSymbols(const fs::path& file, const std::string& shownAs, const std::set<std::string>& textKeys,
                    SymbolUses& uses)
{
    static const std::regex imageURL(R"(image://symbol/([A-Za-z0-9.]+))");
    static const std::regex dotted(R"re("([a-z][a-z0-9]*(?:\.[a-z0-9]+)+)")re");
    static const std::regex symbolProperty(R"(\b\w*[sS]ymbol\w*\s*:(.*))");
    static const std::regex literal(R"re("([a-z][a-z0-9.]*)")re");
    std::ifstream input(file);
    std::string line;
    for (int number = 1; std::getline(input, line); ++number) {
        const auto place = shownAs + ":" + std::to_string(number);
        const auto note = [&](const std::string& name) { uses.emplace(name, place); };
        for (std::sregex_iterator it(line.begin(), line.end(), imageURL), end; it != end; ++it) note((*it)[1]);
        for (std::sregex_iterator it(line.begin(), line.end(), dotted), end; it != end; ++it)
            if (!textKeys.contains((*it)[1])) note((*it)[1]);
        std::smatch property;
        if (std::regex_search(line, property, symbolProperty)) {
            const std::string value = property[1];
            for (std::sregex_iterator it(value.begin(), value.end(), literal), end; it != end; ++it) note((*it)[1]);
        }
    }
}

TEST(ViewSymbolsTests, EverySymbolTheViewsNameHasAThemeIcon)
{
    std::set<std::string> textKeys;
    for (const auto& [key, raw] : RawValues<LocalizationKey>::table) textKeys.emplace(raw);

    SymbolUses uses;
    const fs::path appFolder = fs::path(testing::sourceFolder()) / "app";
    for (const auto& group : fs::directory_iterator(appFolder)) {
        if (!group.is_directory()) continue;
        for (const auto& entry : fs::directory_iterator(group.path()))
            if (entry.path().extension() == ".qml")
                collectSymbols(entry.path(), fs::relative(entry.path(), testing::sourceFolder()).string(), textKeys,
                               uses);
    }
    // The names the views are given by the coordinator rather than writing them.
    for (const auto& row : DashboardViewModel::dashboardTabRows())
        uses.emplace(row.toMap().value(QStringLiteral("symbolName")).toString().toStdString(), "dashboard tab rows");
    for (const auto fallback : {"scissors", "square.grid.2x2.fill"}) uses.emplace(fallback, "the editions' emblems");

    // Names every reading must find, so a scan that stopped matching cannot pass unseen.
    for (const auto* expected : {"keyboard.badge.ellipsis", "bubble.left.and.exclamationmark.bubble.right",
                                 "exclamationmark.triangle.fill", "xmark.circle.fill", "gearshape"})
        EXPECT_TRUE(uses.contains(expected)) << expected;

    for (const auto& [symbol, place] : uses)
        EXPECT_TRUE(SymbolIcons::themeIconName(symbol).has_value()) << symbol << " (" << place << ")";
}

}  // namespace
}  // namespace quorvex
