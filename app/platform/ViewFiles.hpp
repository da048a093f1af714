#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace quorvex {

// Where the QML views are read from: the bundle's "Resources/qml", one flat folder.
namespace ViewFiles {

// The view file of that name ("TransferProgressView.qml").
[[nodiscard]] QUrl url(const QString& fileName);
[[nodiscard]] std::filesystem::path folder();
// Programs that do not run from the bundle (the tests) name the built bundle's folder; nullopt
// goes back to the main bundle's.
void overrideFolder(std::optional<std::filesystem::path> folder);

}  // namespace ViewFiles

}  // namespace quorvex
