/*
 * Builds the URL of a view from the built-in resource folder, or from a folder on disk while an
 * override is set. Both functions reach the override through one mutex.
 */
#include "app/platform/ViewFiles.hpp"

#include <mutex>

namespace quorvex::ViewFiles {

namespace {

// The module's resource folder (RESOURCE_PREFIX and URI in app/CMakeLists.txt).
constexpr auto moduleFolder = "qrc:/qt-project.org/imports/Quorvex/";

std::mutex overrideMutex;
std::optional<std::filesystem::path> overriddenFolder;

}  // namespace

QUrl url(const QString& fileName)
{
    {
        // Held while the path is read, since overrideFolder may replace it from another thread.
        std::lock_guard lock(overrideMutex);
        if (overriddenFolder)
            return QUrl::fromLocalFile(QString::fromStdString((*overriddenFolder / fileName.toStdString()).string()));
    }
    return QUrl(QString::fromUtf8(moduleFolder) + fileName);
}

void overrideFolder(std::optional<std::filesystem::path> folder)
{
    std::lock_guard lock(overrideMutex);
    overriddenFolder = std::move(folder);
}

}  // namespace quorvex::ViewFiles
