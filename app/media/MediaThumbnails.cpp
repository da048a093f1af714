// The image library's headers come before Qt's: GLib's use the word Qt defines as "signals".
#include "core/services/ImageCodec.hpp"

#include <glib.h>
#include <vips/vips8>

#include "app/media/MediaThumbnails.hpp"

#include "app/platform/SymbolImages.hpp"
#include "core/base/FilePath.hpp"
#include "platform/FileIcons.hpp"
#include "platform/Log.hpp"

#include <QImageReader>
#include <QQmlEngine>
#include <QUrl>

#include <cstring>
#include <mutex>
#include <optional>

namespace quorvex::MediaThumbnails {

namespace {

// The engine picks the provider by this name, so the addresses built below and the registration in
// install() must share it.
constexpr auto providerName = "mediathumb";
// The two prefixes keep the ids apart: requestImage() treats one kind as an encoded file path and
// looks up the other in the store.
const QString publishedPrefix = QStringLiteral("t/");
const QString iconPrefix = QStringLiteral("icon/");

// Images stay here until discard() drops them. The lock covers both the map and the counter,
// because Qt may call an image provider from a thread other than the main one. The counter only
// rises, so a new image does not reuse the address of an earlier one that QML may have cached.
struct Published {
    std::mutex lock;
    std::map<QString, QImage> images;
    std::uint64_t next = 1;
};

Published& published()
{
    static Published store;
    return store;
}

// The thumbnail operation applies the orientation tag by default. libvips works lazily, so a
// damaged file may fail only when toQImage() reads the pixels, which is why that function catches
// errors too.
std::optional<vips::VImage> decodeUpright(const std::filesystem::path& path)
{
    const auto options = [] {
        // Width and height form a square box, and the down-only size keeps small images as they
        // are. In a box of 100, an image of 400 by 200 becomes 100 by 50, while one of 60 by 40 is
        // unchanged.
        return vips::VImage::option()->set("height", maxPixelSize)->set("size", VIPS_SIZE_DOWN);
    };
    try {
        // A source of its own: loads by file name are cached, and a file cleaned in place must
        // not be answered with its old pixels.
        return vips::VImage::thumbnail_source(vips::VSource::new_from_file(path.c_str()), maxPixelSize, options());
    } catch (const vips::VError&) {
    }
    try {
        return vips::VImage::thumbnail(path.c_str(), maxPixelSize, options());  // formats read by name only
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

std::optional<QImage> toQImage(vips::VImage image)
{
    try {
        // The colour space comes first because it can change the number of bands: a grey image
        // goes from one to three. The band checks below rely on that.
        if (image.interpretation() != VIPS_INTERPRETATION_sRGB) image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
        if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
        if (image.bands() != 3 && image.bands() != 4) return std::nullopt;
        const QImage::Format format = image.bands() == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
        size_t length = 0;
        // This runs the whole pipeline and returns a buffer that the caller owns, so both ways out
        // after it call g_free().
        void* memory = image.write_to_memory(&length);
        QImage result(image.width(), image.height(), format);
        const auto rowBytes = static_cast<size_t>(image.width()) * static_cast<size_t>(image.bands());
        if (length < rowBytes * static_cast<size_t>(image.height())) {
            g_free(memory);
            return std::nullopt;
        }
        // Copied row by row because QImage pads its lines to four bytes and the buffer is packed.
        // An RGB row of 5 pixels takes 15 bytes there but 16 in the image, so one block copy would
        // skew the picture.
        for (int row = 0; row < image.height(); ++row)
            std::memcpy(result.scanLine(row), static_cast<const unsigned char*>(memory) + rowBytes * row, rowBytes);
        g_free(memory);
        return result;
    } catch (const vips::VError&) {
        return std::nullopt;
    }
}

QImage fitted(QImage image, const QSize& requestedSize)
{
    // A size with a missing or zero side means no wish, and the image stays as it is. Otherwise
    // the size is a box: 400 by 200 asked for at 100 by 100 gives 100 by 50.
    if (requestedSize.isValid() && !requestedSize.isEmpty() && !image.isNull())
        return image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage iconImage(const std::string& path, const QSize& requestedSize)
{
    const QSize side = requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(64, 64);
    if (const auto file = FileIcons::current()->iconFile(path)) {
        QImageReader reader(QString::fromStdString(file->string()));
        reader.setScaledSize(side);
        QImage image = reader.read();
        // A missing or unreadable icon file falls through to the generic photo symbol.
        if (!image.isNull()) return image;
    }
    return SymbolImages::icon("photo").pixmap(side).toImage();
}

}  // namespace

std::map<std::string, QImage> load(const std::vector<std::filesystem::path>& urls,
                                   const SecurityBookmarkManager& bookmarkManager)
{
    std::map<std::string, QImage> thumbnails;
    if (urls.empty() || !ImageCodec::ready()) return thumbnails;
    try {
        // Held in a named variable so that it lives until the last image is decoded.
        const auto securityScope = bookmarkManager.access(urls);
        for (const auto& url : urls) {
            const std::string path = FilePath::standardized(url.string());
            const auto decoded = decodeUpright(path);
            // An image that cannot be decoded is left out and the rest go on; an exception that
            // reaches the handler below gives up the whole batch.
            if (!decoded) continue;
            if (auto image = toQImage(*decoded)) thumbnails[path] = std::move(*image);
        }
    } catch (const std::exception& error) {
        Log::error("media", std::string("Thumbnails failed: ") + error.what());
        return {};
    }
    return thumbnails;
}

QString publish(const QImage& image)
{
    auto& store = published();
    const std::lock_guard guard(store.lock);
    const QString id = publishedPrefix + QString::number(store.next++);
    store.images[id] = image;
    return QStringLiteral("image://%1/%2").arg(QLatin1String(providerName), id);
}

void discard(const QString& address)
{
    const QString prefix = QStringLiteral("image://%1/").arg(QLatin1String(providerName));
    if (!address.startsWith(prefix)) return;
    auto& store = published();
    const std::lock_guard guard(store.lock);
    // Cutting the prefix leaves the id used as the key. An icon address gets this far too, but no
    // stored key matches it, so nothing is erased.
    store.images.erase(address.mid(prefix.size()));
}

QString iconAddress(const std::string& path)
{
    // Encoding turns "/a b" into "%2Fa%20b". All three values go into a single arg() call, which
    // fills the markers in one pass; in chained calls the "%2" of an encoded slash would be taken
    // for a marker.
    return QStringLiteral("image://%1/%2%3")
        .arg(QLatin1String(providerName), iconPrefix,
             QString::fromLatin1(QByteArray::fromStdString(path).toPercentEncoding()));
}

QImage ImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize)
{
    QImage image;
    if (id.startsWith(iconPrefix)) {
        // The path's own bytes, whatever their encoding.
        const QByteArray path = QByteArray::fromPercentEncoding(id.mid(iconPrefix.size()).toLatin1());
        image = iconImage(path.toStdString(), requestedSize);
    } else {
        auto& store = published();
        // Held just for the lookup and a cheap shared copy of the image; the scaling happens after
        // it is released. An unknown id leaves the image null.
        const std::lock_guard guard(store.lock);
        if (const auto found = store.images.find(id); found != store.images.end()) image = found->second;
    }
    image = fitted(std::move(image), requestedSize);
    if (size != nullptr) *size = image.size();
    return image;
}

// The engine takes ownership of the provider, so nothing here deletes it.
void install(QQmlEngine& engine) { engine.addImageProvider(QString::fromLatin1(providerName), new ImageProvider); }

}  // namespace quorvex::MediaThumbnails
