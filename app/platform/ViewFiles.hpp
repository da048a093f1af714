#pragma once

#include <QString>
#include <QUrl>

#include <filesystem>
#include <optional>

namespace quorvex {

// Where the QML views are read from: the resources of the QML module Quorvex, one flat folder
// (the module is built into the program, so the build tree and the bundle read the same views).
namespace ViewFiles {

// The view file of that name ("TransferProgressView.qml").
[[nodiscard]] QUrl url(const QString& fileName);
// Tests that load views of their own name a folder on disk instead; nullopt goes back to the
// module's views.
void overrideFolder(std::optional<std::filesystem::path> folder);

}  // namespace ViewFiles

}  // namespace quorvex
