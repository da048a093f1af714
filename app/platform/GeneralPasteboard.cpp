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
    QByteArray gnomeList(cut ? "cut" : "copy");
    QByteArray paths;
    for (const auto& file : files) {
        const auto uri = QByteArray::fromStdString(FileURIs::fromPath(file));
        uris += uri + "\r\n";
        gnomeList += '\n' + uri;
        if (!paths.isEmpty()) paths += '\n';
        paths += QByteArray::fromStdString(file.native());
    }
    auto* data = new QMimeData;
    data->setData(uriListType, uris);
    data->setData(gnomeCopiedFilesType, gnomeList);
    data->setData(kdeCutSelectionType, QByteArray(cut ? "1" : "0"));
    data->setData(QStringLiteral("text/plain;charset=utf-8"), paths);
    data->setData(QStringLiteral("text/plain"), paths);
    clipboard_->setMimeData(data);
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
    if (data->hasFormat(gnomeCopiedFilesType)) {
        const auto list = data->data(gnomeCopiedFilesType);
        const auto lineEnd = list.indexOf('\n');
        return (lineEnd < 0 ? list : list.left(lineEnd)).trimmed() == "cut";
    }
    return data->hasFormat(kdeCutSelectionType) && data->data(kdeCutSelectionType).trimmed() == "1";
}

bool QtGeneralPasteboard::ownsContents() const { return clipboard_->ownsClipboard(); }

void QtGeneralPasteboard::clear() { clipboard_->clear(); }

}  // namespace quorvex
