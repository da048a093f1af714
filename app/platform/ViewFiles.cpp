#include "app/platform/ViewFiles.hpp"

#include "platform/Bundle.hpp"

#include <mutex>

namespace quorvex::ViewFiles {

namespace {

std::mutex overrideMutex;
std::optional<std::filesystem::path> overriddenFolder;

}  // namespace

std::filesystem::path folder()
{
    {
        std::lock_guard lock(overrideMutex);
        if (overriddenFolder) return *overriddenFolder;
    }
    return Bundle::main().resourcesPath() / "qml";
}

QUrl url(const QString& fileName)
{
    return QUrl::fromLocalFile(QString::fromStdString((folder() / fileName.toStdString()).string()));
}

void overrideFolder(std::optional<std::filesystem::path> folder)
{
    std::lock_guard lock(overrideMutex);
    overriddenFolder = std::move(folder);
}

}  // namespace quorvex::ViewFiles
