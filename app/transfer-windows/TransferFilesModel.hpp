#pragma once

#include "core/model/TransferRecords.hpp"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {

// The per-file rows of a transfer snapshot for QML. A new snapshot with the same rows changes
// only the rows that differ (dataChanged over runs of changed rows); appended rows are inserted;
// a list with other rows replaces the whole model.
class TransferFilesModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        IdRole = Qt::UserRole + 1,
        FileNameRole,
        SourcePathRole,
        DestinationPathRole,
        TotalBytesRole,
        TransferredBytesRole,
        StateRole,
        FractionRole,
        ErrorTextRole,
        CloudReasonRole,
        UsedInstantCloneRole,
        Sha256Role,
    };

    // The row's error text as the window shows it.
    using ErrorText = std::function<std::optional<std::string>(const TransferFileProgress&)>;

    explicit TransferFilesModel(ErrorText errorText, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return static_cast<int>(files_.size()); }
    [[nodiscard]] const std::vector<TransferFileProgress>& rows() const { return files_; }

    void setFiles(const std::vector<TransferFileProgress>& files);

signals:
    void countChanged();

private:
    ErrorText errorText_;
    std::vector<TransferFileProgress> files_;
};

}  // namespace quorvex
