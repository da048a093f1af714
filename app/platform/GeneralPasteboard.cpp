#include "app/platform/GeneralPasteboard.hpp"

#include "platform/FileURIs.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace quorvex {

namespace {

const QString uriListType = QStringLiteral("text/uri-list");
const QString gnomeCopiedFilesType = QStringLiteral("x-special/gnome-copied-files");
const QString kdeCutSelectionType = QStringLiteral("application/x-kde-cutselection");

// GTK hands a selection to another program in one transfer up to 256 KiB less the request's own
// bytes; beyond that it goes in parts, which GNOME Files cannot finish for its own list of files.
constexpr qsizetype longestListAskedFor = 256 * 1024 - 4096;

// Whether another program's "x-special/gnome-copied-files" may be asked for: its length is known
// from the URI list, which has the same URIs ending in CR LF instead of LF, and no "cut" line.
bool fileManagerListAskable(const QMimeData& data, bool ours)
{
    if (ours) return true;
    const auto uris = data.data(uriListType);
    return uris.size() - uris.count('\n') + qsizetype(sizeof "copy\n") <= longestListAskedFor;
}

// Files on the clipboard, their lists kept as the bytes handed out: QMimeData's own setData
// would take "text/uri-list" apart into a URL object per file, several times the bytes for a
// cut of many thousands of files. The file managers' list is made when asked.
class FileListMimeData final : public QMimeData {
public:
    FileListMimeData(QByteArray uris, QByteArray paths, bool cut)
        : uris_(std::move(uris)), paths_(std::move(paths)), cut_(cut)
    {
    }

    [[nodiscard]] QStringList formats() const override
    {
        return {uriListType, gnomeCopiedFilesType, kdeCutSelectionType, QStringLiteral("text/plain;charset=utf-8"),
                QStringLiteral("text/plain")};
    }

protected:
    [[nodiscard]] QVariant retrieveData(const QString& mimeType, QMetaType type) const override
    {
        Q_UNUSED(type)
        if (mimeType == uriListType) return uris_;
        if (mimeType == gnomeCopiedFilesType) {
            QByteArray list(cut_ ? "cut" : "copy");
            list.reserve(uris_.size() + 4);
            for (qsizetype start = 0; start < uris_.size();) {
                const auto end = uris_.indexOf("\r\n", start);
                list.append('\n').append(QByteArrayView(uris_).sliced(start, end - start));
                start = end + 2;
            }
            return list;
        }
        if (mimeType == kdeCutSelectionType) return QByteArray(cut_ ? "1" : "0");
        if (mimeType == QStringLiteral("text/plain;charset=utf-8") || mimeType == QStringLiteral("text/plain"))
            return paths_;
        return {};
    }

private:
    QByteArray uris_;
    QByteArray paths_;
    bool cut_;
};

}  // namespace

QtGeneralPasteboard::QtGeneralPasteboard() : clipboard_(QGuiApplication::clipboard())
{
    watch_ = QObject::connect(clipboard_, &QClipboard::dataChanged, [this] { ++changeCount_; });
}

QtGeneralPasteboard::~QtGeneralPasteboard() { QObject::disconnect(watch_); }

void QtGeneralPasteboard::setText(const std::string& text) { clipboard_->setText(QString::fromStdString(text)); }

std::optional<std::string> QtGeneralPasteboard::text() const
{
    const auto* data = clipboard_->mimeData();
    if (data == nullptr || !data->hasText()) return std::nullopt;
    return data->text().toStdString();
}

void QtGeneralPasteboard::setFiles(const std::vector<std::filesystem::path>& files) { putFiles(files, false); }

void QtGeneralPasteboard::setCutFiles(const std::vector<std::filesystem::path>& files) { putFiles(files, true); }

void QtGeneralPasteboard::putFiles(const std::vector<std::filesystem::path>& files, bool cut)
{
    QByteArray uris;
    QByteArray paths;
    for (const auto& file : files) {
        uris += QByteArray::fromStdString(FileURIs::fromPath(file)) + "\r\n";
        if (!paths.isEmpty()) paths += '\n';
        paths += QByteArray::fromStdString(file.native());
    }
    clipboard_->setMimeData(new FileListMimeData(std::move(uris), std::move(paths), cut));
}

std::vector<std::filesystem::path> QtGeneralPasteboard::files() const
{
    std::vector<std::filesystem::path> files;
    const auto* data = clipboard_->mimeData();
    if (data == nullptr || !data->hasFormat(uriListType)) return files;
    // RFC 2483: one URI a line, lines starting with "#" are comments.
    for (auto line : data->data(uriListType).split('\n')) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith('#')) continue;
        if (auto path = FileURIs::toPath(line.toStdString())) files.push_back(std::move(*path));
    }
    return files;
}

bool QtGeneralPasteboard::filesAreCut() const
{
    const auto* data = clipboard_->mimeData();
    if (data == nullptr) return false;
    if (data->hasFormat(gnomeCopiedFilesType) && fileManagerListAskable(*data, clipboard_->ownsClipboard())) {
        const auto list = data->data(gnomeCopiedFilesType);
        const auto lineEnd = list.indexOf('\n');
        return (lineEnd < 0 ? list : list.left(lineEnd)).trimmed() == "cut";
    }
    return data->hasFormat(kdeCutSelectionType) && data->data(kdeCutSelectionType).trimmed() == "1";
}

bool QtGeneralPasteboard::cutMarkReadable() const
{
    const auto* data = clipboard_->mimeData();
    return data == nullptr || !data->hasFormat(gnomeCopiedFilesType) || data->hasFormat(kdeCutSelectionType) ||
           fileManagerListAskable(*data, clipboard_->ownsClipboard());
}

bool QtGeneralPasteboard::ownsContents() const { return clipboard_->ownsClipboard(); }

void QtGeneralPasteboard::clear() { clipboard_->clear(); }

}  // namespace quorvex
