/*
 * Declares the value types through which QML reads transfer progress, a job's outcome and a name
 * clash. They are gadgets rather than QObjects, so they are copied freely and have no change
 * signals: QML sees new values when the owner hands out a new gadget. The snapshot and item
 * gadgets keep the core record and convert on reading, while the summary and prompt gadgets
 * convert once in their constructors. Memberwise equality lets an owner tell whether a replacement
 * differs from what it already shows.
 */
#pragma once

#include "core/model/ConflictPrompt.hpp"
#include "core/model/TransferRecords.hpp"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QVariant>

#include <optional>
#include <string>

namespace quorvex {

// A transfer snapshot as QML reads it: every field under its own name, without the file list
// (that is the progress model's `files`). The fraction and percent are the whole snapshot's, taken
// before the list is dropped: a finished job with failed files is not complete.
class TransferSnapshotGadget {
    // A getter added to this class reaches QML only with a matching Q_PROPERTY line. The
    // properties are read-only, as none names a WRITE function.
    Q_GADGET
    Q_PROPERTY(QString transferId READ transferId)
    Q_PROPERTY(QString mode READ mode)
    Q_PROPERTY(QString destinationDirectory READ destinationDirectory)
    Q_PROPERTY(double totalBytes READ totalBytes)
    Q_PROPERTY(double transferredBytes READ transferredBytes)
    Q_PROPERTY(int totalFilesCount READ totalFilesCount)
    Q_PROPERTY(int completedFilesCount READ completedFilesCount)
    Q_PROPERTY(QString currentFileName READ currentFileName)
    Q_PROPERTY(double bytesPerSecond READ bytesPerSecond)
    Q_PROPERTY(QList<double> speedHistoryMBps READ speedHistoryMBps)
    // Undefined when the engine has no estimate.
    Q_PROPERTY(QVariant estimatedSecondsRemaining READ estimatedSecondsRemaining)
    Q_PROPERTY(bool isPaused READ isPaused)
    Q_PROPERTY(bool isVerifying READ isVerifying)
    Q_PROPERTY(bool isDownloadingFromCloud READ isDownloadingFromCloud)
    Q_PROPERTY(bool isFinished READ isFinished)
    Q_PROPERTY(bool isCancelled READ isCancelled)
    Q_PROPERTY(bool usedFastPath READ usedFastPath)
    Q_PROPERTY(QString phase READ phase)
    Q_PROPERTY(int discoveredItemsCount READ discoveredItemsCount)
    Q_PROPERTY(int preparedItemsCount READ preparedItemsCount)
    Q_PROPERTY(double fractionCompleted READ fractionCompleted)
    Q_PROPERTY(int percentCompleted READ percentCompleted)

public:
    // A default-constructed gadget serves as the value before the first report, with fraction and
    // percent at 0; Qt's meta-type system also needs this constructor to create an empty one.
    TransferSnapshotGadget() = default;
    // Copies everything but the file list.
    explicit TransferSnapshotGadget(const TransferProgressSnapshot& snapshot);

    // The returned snapshot has an empty file list. For progress use fractionCompleted() and
    // percentCompleted() of this gadget, as the same calls on the returned value would work
    // without the files.
    [[nodiscard]] const TransferProgressSnapshot& value() const { return value_; }

    [[nodiscard]] QString transferId() const;
    [[nodiscard]] QString mode() const;
    [[nodiscard]] QString destinationDirectory() const;
    // QML numbers are doubles, so byte counts are passed as such. They stay exact up to 2^53, that
    // is 9007199254740992 bytes; beyond that the lowest digits may be rounded.
    [[nodiscard]] double totalBytes() const { return static_cast<double>(value_.totalBytes); }
    [[nodiscard]] double transferredBytes() const { return static_cast<double>(value_.transferredBytes); }
    [[nodiscard]] int totalFilesCount() const { return value_.totalFilesCount; }
    [[nodiscard]] int completedFilesCount() const { return value_.completedFilesCount; }
    [[nodiscard]] QString currentFileName() const;
    [[nodiscard]] double bytesPerSecond() const { return value_.bytesPerSecond; }
    // Builds a new list on each read, so a binding that needs many entries should read it once and
    // keep it.
    [[nodiscard]] QList<double> speedHistoryMBps() const;
    [[nodiscard]] QVariant estimatedSecondsRemaining() const;
    [[nodiscard]] bool isPaused() const { return value_.isPaused; }
    [[nodiscard]] bool isVerifying() const { return value_.isVerifying; }
    [[nodiscard]] bool isDownloadingFromCloud() const { return value_.isDownloadingFromCloud; }
    [[nodiscard]] bool isFinished() const { return value_.isFinished; }
    [[nodiscard]] bool isCancelled() const { return value_.isCancelled; }
    [[nodiscard]] bool usedFastPath() const { return value_.usedFastPath; }
    [[nodiscard]] QString phase() const;
    [[nodiscard]] int discoveredItemsCount() const { return value_.discoveredItemsCount; }
    [[nodiscard]] int preparedItemsCount() const { return value_.preparedItemsCount; }
    [[nodiscard]] double fractionCompleted() const { return fractionCompleted_; }
    [[nodiscard]] int percentCompleted() const { return percentCompleted_; }

    // Snapshots that differ just in their file lists compare equal if their fraction and percent
    // agree, since the list is not kept here.
    bool operator==(const TransferSnapshotGadget&) const = default;

private:
    TransferProgressSnapshot value_;
    // Stored at construction because it cannot be worked out again from value_, whose file list is
    // empty.
    double fractionCompleted_ = 0;
    int percentCompleted_ = 0;
};

// A job's outcome as QML reads it; `isSet` false while the job runs.
class TransferSummaryGadget {
    Q_GADGET
    Q_PROPERTY(bool isSet READ isSet)
    Q_PROPERTY(int completedCount READ completedCount)
    Q_PROPERTY(int failedCount READ failedCount)
    Q_PROPERTY(int skippedCount READ skippedCount)
    Q_PROPERTY(int verifiedCount READ verifiedCount)
    Q_PROPERTY(bool wasCancelled READ wasCancelled)
    Q_PROPERTY(double totalBytesTransferred READ totalBytesTransferred)
    Q_PROPERTY(double durationSeconds READ durationSeconds)

public:
    TransferSummaryGadget() = default;
    // Passing an empty optional gives the same state as the default constructor.
    explicit TransferSummaryGadget(const std::optional<TransferExecutionSummary>& summary);

    // Tells a job that ended with nothing copied from one without an outcome yet: the counts are 0
    // in both cases.
    [[nodiscard]] bool isSet() const { return isSet_; }
    [[nodiscard]] int completedCount() const { return completedCount_; }
    [[nodiscard]] int failedCount() const { return failedCount_; }
    [[nodiscard]] int skippedCount() const { return skippedCount_; }
    [[nodiscard]] int verifiedCount() const { return verifiedCount_; }
    [[nodiscard]] bool wasCancelled() const { return wasCancelled_; }
    [[nodiscard]] double totalBytesTransferred() const { return totalBytesTransferred_; }
    [[nodiscard]] double durationSeconds() const { return durationSeconds_; }

    bool operator==(const TransferSummaryGadget&) const = default;

private:
    // These defaults are what QML reads until a summary exists, so they must stay neutral.
    bool isSet_ = false;
    int completedCount_ = 0;
    int failedCount_ = 0;
    int skippedCount_ = 0;
    int verifiedCount_ = 0;
    bool wasCancelled_ = false;
    double totalBytesTransferred_ = 0;
    double durationSeconds_ = 0;
};

// One side of a name clash as QML reads it.
class ConflictItemGadget {
    // Items are built whole and have no setters; a changed item is a new gadget.
    Q_GADGET
    Q_PROPERTY(QString path READ path)
    Q_PROPERTY(QString fileName READ fileName)
    Q_PROPERTY(QString parentFolderName READ parentFolderName)
    Q_PROPERTY(bool isDirectory READ isDirectory)
    Q_PROPERTY(double fileSize READ fileSize)
    // Undefined when absent.
    Q_PROPERTY(QVariant modificationDate READ modificationDate)
    // Medium date and short time in the locale of the active language; empty without a date.
    Q_PROPERTY(QString modificationDateText READ modificationDateText)
    Q_PROPERTY(QVariant childCount READ childCount)

public:
    ConflictItemGadget() = default;
    // `languageCode` is the active language's ("ar", "pt-BR"): its locale writes the date.
    ConflictItemGadget(ConflictItemMetadata item, std::string languageCode)
        : value_(std::move(item)), languageCode_(std::move(languageCode))
    {
    }

    [[nodiscard]] const ConflictItemMetadata& value() const { return value_; }
    [[nodiscard]] QString path() const;
    [[nodiscard]] QString fileName() const;
    [[nodiscard]] QString parentFolderName() const;
    [[nodiscard]] bool isDirectory() const { return value_.isDirectory; }
    // Converted to double for QML, exact up to 2^53 bytes.
    [[nodiscard]] double fileSize() const { return static_cast<double>(value_.fileSize); }
    [[nodiscard]] QVariant modificationDate() const;
    [[nodiscard]] QString modificationDateText() const;
    // An invalid QVariant means the count is not known or does not apply, which differs from a
    // folder with 0 children.
    [[nodiscard]] QVariant childCount() const;

    // The language code takes part: the same item under another language is unequal, so a view
    // comparing gadgets also picks up the new date text.
    bool operator==(const ConflictItemGadget&) const = default;

private:
    ConflictItemMetadata value_;
    // Kept because modificationDateText() formats the date anew on each read.
    std::string languageCode_;
};

// A name clash put to the user, as QML reads it.
class ConflictPromptGadget {
    Q_GADGET
    Q_PROPERTY(QString id READ id)
    Q_PROPERTY(quorvex::ConflictItemGadget source READ source)
    Q_PROPERTY(quorvex::ConflictItemGadget destination READ destination)
    Q_PROPERTY(QString comparisonHint READ comparisonHint)
    Q_PROPERTY(QString mode READ mode)
    Q_PROPERTY(int remainingCount READ remainingCount)
    Q_PROPERTY(bool areBothDirectories READ areBothDirectories)

public:
    // Gives empty strings, default items and a remaining count of 0, for a property that has no
    // question to show.
    ConflictPromptGadget() = default;
    ConflictPromptGadget(const TransferConflictPrompt& prompt, const std::string& languageCode);

    [[nodiscard]] QString id() const { return id_; }
    // Returned by value, so QML works on a copy and cannot alter the prompt through it.
    [[nodiscard]] ConflictItemGadget source() const { return source_; }
    [[nodiscard]] ConflictItemGadget destination() const { return destination_; }
    [[nodiscard]] QString comparisonHint() const { return comparisonHint_; }
    [[nodiscard]] QString mode() const { return mode_; }
    [[nodiscard]] int remainingCount() const { return remainingCount_; }
    // Worked out from the two sides on each read, not from comparisonHint, so it holds whatever
    // the hint says.
    [[nodiscard]] bool areBothDirectories() const { return source_.isDirectory() && destination_.isDirectory(); }

    bool operator==(const ConflictPromptGadget&) const = default;

private:
    // The identifier, hint and mode are kept as finished text, since the core prompt itself is not
    // stored.
    QString id_;
    ConflictItemGadget source_;
    ConflictItemGadget destination_;
    QString comparisonHint_;
    QString mode_;
    int remainingCount_ = 0;
};

// The raw name of a comparison hint ("sameTimestampAndSize").
[[nodiscard]] QString comparisonHintName(ConflictComparisonHint hint);

}  // namespace quorvex

// Lets a snapshot travel inside a QVariant. The macro has to stand outside the namespace, with the
// type's full name and after its definition.
Q_DECLARE_METATYPE(quorvex::TransferProgressSnapshot)
