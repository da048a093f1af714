/*
 * Copies engine records into small value objects whose getters turn them into types QML can read.
 * Strings, identifiers and enum raw names become QString, and optional values become a QVariant
 * that is invalid when nothing is there. The constructors take what they need from the core
 * record, so a gadget holds its own data and keeps no link to the record. A conflict prompt is
 * built from two item gadgets, one for each side, plus the name of the hint that compares them.
 */
#include "app/transfer-windows/TransferWindowGadgets.hpp"

#include "core/base/JsonCoding.hpp"
#include "core/base/ValueText.hpp"

#include <QDateTime>

namespace quorvex {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

// The raw name is passed with its length, so it need not end in a null character; fromUtf8 makes
// its own copy.
template <typename E>
QString raw(E value)
{
    return QString::fromUtf8(rawValue(value).data(), static_cast<qsizetype>(rawValue(value).size()));
}

}  // namespace

// The braces fill the snapshot by position, so their order must match the field order of
// TransferProgressSnapshot; the last, empty pair is the file list. Fraction and percent are asked
// of the argument, not of value_, which no longer has the files they may depend on.
TransferSnapshotGadget::TransferSnapshotGadget(const TransferProgressSnapshot& snapshot)
    : value_{snapshot.transferId,
             snapshot.mode,
             snapshot.destinationDirectory,
             snapshot.totalBytes,
             snapshot.transferredBytes,
             snapshot.totalFilesCount,
             snapshot.completedFilesCount,
             snapshot.currentFileName,
             snapshot.bytesPerSecond,
             snapshot.speedHistoryMBps,
             snapshot.estimatedSecondsRemaining,
             snapshot.isPaused,
             snapshot.isVerifying,
             snapshot.isDownloadingFromCloud,
             snapshot.isFinished,
             snapshot.isCancelled,
             snapshot.usedFastPath,
             snapshot.phase,
             snapshot.discoveredItemsCount,
             snapshot.preparedItemsCount,
             {}},
      fractionCompleted_(snapshot.fractionCompleted()), percentCompleted_(snapshot.percentCompleted())
{
}

QString TransferSnapshotGadget::transferId() const { return text(value_.transferId.uuidString()); }
QString TransferSnapshotGadget::mode() const { return raw(value_.mode); }
QString TransferSnapshotGadget::destinationDirectory() const { return text(value_.destinationDirectory); }
QString TransferSnapshotGadget::currentFileName() const { return text(value_.currentFileName); }
QString TransferSnapshotGadget::phase() const { return raw(value_.phase); }

QList<double> TransferSnapshotGadget::speedHistoryMBps() const
{
    return QList<double>(value_.speedHistoryMBps.begin(), value_.speedHistoryMBps.end());
}

// The test is on presence, not on the number: an estimate of 0 seconds is still passed on as 0.
QVariant TransferSnapshotGadget::estimatedSecondsRemaining() const
{
    return value_.estimatedSecondsRemaining ? QVariant(*value_.estimatedSecondsRemaining) : QVariant();
}

TransferSummaryGadget::TransferSummaryGadget(const std::optional<TransferExecutionSummary>& summary)
{
    // Without a summary the defaults of the fields stand: not set, with zero counts.
    if (!summary) return;
    isSet_ = true;
    completedCount_ = summary->completedCount();
    failedCount_ = static_cast<int>(summary->failures.size());
    skippedCount_ = static_cast<int>(summary->skippedPaths.size());
    verifiedCount_ = summary->verifiedCount;
    wasCancelled_ = summary->wasCancelled;
    totalBytesTransferred_ = static_cast<double>(summary->totalBytesTransferred);
    durationSeconds_ = summary->durationSeconds;
}

QString ConflictItemGadget::path() const { return text(value_.path); }
QString ConflictItemGadget::fileName() const { return text(value_.fileName); }
QString ConflictItemGadget::parentFolderName() const { return text(value_.parentFolderName); }

QVariant ConflictItemGadget::modificationDate() const
{
    if (!value_.modificationDate) return {};
    // Fractions of a millisecond are cut off, not rounded: 1.2345 seconds becomes 1234.
    const auto milliseconds = static_cast<qint64>(Dates::secondsSince1970(*value_.modificationDate) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(milliseconds);
}

QString ConflictItemGadget::modificationDateText() const
{
    if (!value_.modificationDate) return {};
    return QString::fromStdString(ValueText::dateTime(*value_.modificationDate, languageCode_));
}

QVariant ConflictItemGadget::childCount() const
{
    return value_.childCount ? QVariant(*value_.childCount) : QVariant();
}

QString comparisonHintName(ConflictComparisonHint hint)
{
    // There is no default case, so a compiler can warn when a new hint lacks its name here. A
    // value outside the enum falls through to a null string.
    switch (hint) {
    case ConflictComparisonHint::bothDirectories: return QStringLiteral("bothDirectories");
    case ConflictComparisonHint::typeMismatch: return QStringLiteral("typeMismatch");
    case ConflictComparisonHint::sourceNewer: return QStringLiteral("sourceNewer");
    case ConflictComparisonHint::destinationNewer: return QStringLiteral("destinationNewer");
    case ConflictComparisonHint::sameTimestampAndSize: return QStringLiteral("sameTimestampAndSize");
    case ConflictComparisonHint::sameTimestampDifferentSize: return QStringLiteral("sameTimestampDifferentSize");
    }
    return {};
}

// Both sides get the same language code, so their dates are written in one locale.
ConflictPromptGadget::ConflictPromptGadget(const TransferConflictPrompt& prompt, const std::string& languageCode)
    : id_(text(prompt.id().uuidString())), source_(prompt.source(), languageCode),
      destination_(prompt.destination(), languageCode), comparisonHint_(comparisonHintName(prompt.comparisonHint())),
      mode_(raw(prompt.mode())), remainingCount_(prompt.remainingCount())
{
}

}  // namespace quorvex
