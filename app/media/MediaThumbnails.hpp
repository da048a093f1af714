#pragma once

#include "core/sharedstate/SecurityBookmarkManager.hpp"

#include <QImage>
#include <QQuickImageProvider>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class QQmlEngine;

namespace quorvex::MediaThumbnails {

// Longest side of a thumbnail in pixels.
inline constexpr int maxPixelSize = 160;

// The thumbnail of each image that can be decoded, made from the full image, turned upright and
// shrunk (never enlarged) to at most maxPixelSize, keyed by standardized path (a later path equal
// to an earlier one replaces it). Read under scoped access to the images; files that cannot be
// decoded are left out. Runs on any thread.
[[nodiscard]] std::map<std::string, QImage> load(const std::vector<std::filesystem::path>& urls,
                                                 const SecurityBookmarkManager& bookmarkManager);

// Keeps an image for the provider and answers its address, "image://mediathumb/t/<number>"; the
// number is new for every image, so a view sees each new thumbnail of a path.
[[nodiscard]] QString publish(const QImage& image);
// Forgets an image published before (by its address).
void discard(const QString& address);

// The address of a file's icon, for a path without thumbnail.
[[nodiscard]] QString iconAddress(const std::string& path);

// Serves the published images and the file icons.
class ImageProvider final : public QQuickImageProvider {
public:
    ImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

// Adds the provider to an engine under the name "mediathumb".
void install(QQmlEngine& engine);

}  // namespace quorvex::MediaThumbnails
