/*
 * Keeps a copy of the latest transfer rows and serves them to QML by role. setFiles compares each
 * new snapshot with that copy and picks the smallest matching notification: changed runs, an
 * insertion at the end, or a full reset. Views read back through data() when notified, so the copy
 * has to be updated in step with the signals.
 */
#include "app/transfer-windows/TransferFilesModel.hpp"

#include "core/base/JsonCoding.hpp"

namespace quorvex {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

template <typename E>
QString raw(E value)
{
    const auto name = rawValue(value);
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

// Full row equality, the fields a tick usually changes first and the long paths last.
bool sameRow(const TransferFileProgress& a, const TransferFileProgress& b)
{
    // A field that data() or the error text shows must be compared here, otherwise a change in
    // that field alone would not reach the view.
    return a.state == b.state && a.transferredBytes == b.transferredBytes && a.totalBytes == b.totalBytes &&
           a.usedInstantClone == b.usedInstantClone && a.cloudReason == b.cloudReason && a.id == b.id &&
           a.errorMessage == b.errorMessage && a.sha256Hex == b.sha256Hex && a.fileName == b.fileName &&
           a.sourcePath == b.sourcePath && a.destinationPath == b.destinationPath;
}

}  // namespace

TransferFilesModel::TransferFilesModel(ErrorText errorText, QObject* parent)
    : QAbstractListModel(parent), errorText_(std::move(errorText))
{
}

// The list is flat: only the invisible root, an invalid index, has rows.
int TransferFilesModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QVariant TransferFilesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const auto& file = files_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case IdRole: return text(file.id.uuidString());
    case Qt::DisplayRole:
    case FileNameRole: return text(file.fileName);
    case SourcePathRole: return text(file.sourcePath);
    case DestinationPathRole: return text(file.destinationPath);
    // Byte counts go out as double, the number type of QML's JavaScript; whole numbers stay exact
    // up to 2^53.
    case TotalBytesRole: return static_cast<double>(file.totalBytes);
    case TransferredBytesRole: return static_cast<double>(file.transferredBytes);
    case StateRole: return raw(file.state);
    case FractionRole: return file.fractionCompleted();
    case ErrorTextRole: {
        // When errorText_ is set it decides alone: if it gives no text the row shows an empty
        // string, and errorMessage is not used instead.
        const auto message = errorText_ ? errorText_(file) : file.errorMessage;
        return message ? QVariant(text(*message)) : QVariant(QString());
    }
    case CloudReasonRole: return file.cloudReason ? raw(*file.cloudReason) : QString();
    case UsedInstantCloneRole: return file.usedInstantClone;
    case Sha256Role: return file.sha256Hex ? text(*file.sha256Hex) : QString();
    default: return {};
    }
}

QHash<int, QByteArray> TransferFilesModel::roleNames() const
{
    return {
        {IdRole, "fileId"},
        {FileNameRole, "fileName"},
        {SourcePathRole, "sourcePath"},
        {DestinationPathRole, "destinationPath"},
        {TotalBytesRole, "totalBytes"},
        {TransferredBytesRole, "transferredBytes"},
        {StateRole, "state"},
        {FractionRole, "fraction"},
        {ErrorTextRole, "errorText"},
        {CloudReasonRole, "cloudReason"},
        {UsedInstantCloneRole, "usedInstantClone"},
        {Sha256Role, "sha256"},
    };
}

void TransferFilesModel::setFiles(const std::vector<TransferFileProgress>& files)
{
    const std::size_t common = std::min(files.size(), files_.size());
    // Rows can be kept only if the old ids are a prefix of the new ones. A, B, C to A, B, C, D
    // keeps them; to A, C it is shorter and resets; to A, X, C it fails at row 1 and resets. An
    // empty model passes and takes the insertion path.
    bool sameRows = files.size() >= files_.size();
    for (std::size_t row = 0; sameRows && row < common; ++row) sameRows = files[row].id == files_[row].id;
    if (!sameRows) {
        beginResetModel();
        files_ = files;
        endResetModel();
        // Sent after every reset, even when the new list is equally long.
        emit countChanged();
        return;
    }
    // Changed rows, told in runs so a tick that touches a few neighbours sends one signal.
    std::size_t row = 0;
    while (row < common) {
        if (sameRow(files[row], files_[row])) {
            ++row;
            continue;
        }
        const std::size_t first = row;
        // The rows are stored before the signal below, so a view that reads at once gets the new
        // values.
        while (row < common && !sameRow(files[row], files_[row])) {
            files_[row] = files[row];
            ++row;
        }
        // row is one past the run, hence row - 1. If rows 2, 3 and 7 changed, this sends 2-3 and
        // then 7-7. No roles are named, so views treat all of them as changed.
        emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(row - 1)));
    }
    if (files.size() > common) {
        // Has to come before the vector grows. Both ends are inclusive: going from 3 rows to 5
        // announces 3 to 4.
        beginInsertRows({}, static_cast<int>(common), static_cast<int>(files.size() - 1));
        files_.insert(files_.end(), files.begin() + static_cast<std::ptrdiff_t>(common), files.end());
        endInsertRows();
        emit countChanged();
    }
}

}  // namespace quorvex
