/*
 * Turns one side of a file conflict into a small picture and then into an image URL. load decodes
 * only what isPreviewCandidate accepts and answers a null image otherwise; imageURL takes that
 * null as the signal to fall back to an icon file or a symbol. No state is kept, so the caller
 * carries the image from load to imageURL.
 */
#include "app/transfer-windows/ConflictPreview.hpp"

#include "core/transfer/CloudFileMaterializer.hpp"
#include "platform/FileIcons.hpp"

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

#include <algorithm>
#include <array>
#include <string_view>

namespace quorvex::ConflictPreview {

namespace {

constexpr std::array<std::string_view, 9> pictureExtensions{"png", "jpg",  "jpeg", "webp", "heic",
                                                            "gif", "tiff", "tif",  "bmp"};

bool hasPictureExtension(const std::string& path)
{
    // extension() keeps its dot: "a.PNG" gives ".PNG" and ends as "png", while "name" gives "" and
    // "name." gives ".", both refused by the size check.
    auto extension = std::filesystem::path(path).extension().string();
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    // Lowers A-Z only, so the result does not depend on the locale.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return std::find(pictureExtensions.begin(), pictureExtensions.end(), extension) != pictureExtensions.end();
}

}  // namespace

bool isPreviewCandidate(const ConflictItemMetadata& item)
{
    if (item.isDirectory || item.fileSize < 1 || item.fileSize > maximumBytes) return false;
    if (!hasPictureExtension(item.path)) return false;
    // Last, as it asks the file system.
    return !CloudFileMaterializer::isDataless(item.path);
}

QImage load(const ConflictItemMetadata& item)
{
    if (!isPreviewCandidate(item)) return {};
    QImageReader reader(QString::fromStdString(item.path));
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    // 4000x3000 becomes 88x66. A 5000x10 strip would come out as 88x0, so expandedTo lifts it to
    // 88x1. Pictures smaller than the square are enlarged to it.
    if (size.isValid() && size.width() > 0 && size.height() > 0) {
        // Decode straight at the small size where the format allows it.
        reader.setScaledSize(size.scaled(edgePixels, edgePixels, Qt::KeepAspectRatio).expandedTo({1, 1}));
    }
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0) return {};
    // Covers formats whose reader could not tell the size before decoding, which therefore arrive
    // at full size.
    if (image.width() > edgePixels || image.height() > edgePixels)
        image = image.scaled(edgePixels, edgePixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QString imageURL(const ConflictItemMetadata& item, const QImage& preview)
{
    if (!preview.isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        preview.save(&buffer, "PNG");
        return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
    }
    if (const auto icon = FileIcons::current()->iconFile(item.path))
        return QUrl::fromLocalFile(QString::fromStdString(icon->string())).toString();
    return QStringLiteral("image://symbol/") +
           (item.isDirectory ? QStringLiteral("folder.fill") : QStringLiteral("doc.fill"));
}

}  // namespace quorvex::ConflictPreview
