#pragma once

#include "app/ports/ToolModels.hpp"
#include "core/localization/FormatString.hpp"
#include "core/model/ChecksumAlgorithm.hpp"
#include "core/model/FileChecksumResult.hpp"
#include "core/services/ChecksumService.hpp"
#include "platform/Executor.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace quorvex {

class GeneralPasteboard;
class LocalizationEngine;

// How the expected hash compares with the computed digests.
struct ChecksumMatchState {
    enum class Case { matched, mismatched, empty, invalidFormat };

    Case value = Case::empty;
    // The digest compared; only meaningful for matched and mismatched.
    ChecksumAlgorithm algorithm = ChecksumAlgorithm::sha256;

    static ChecksumMatchState matched(ChecksumAlgorithm algorithm) { return {Case::matched, algorithm}; }
    static ChecksumMatchState mismatched(ChecksumAlgorithm algorithm) { return {Case::mismatched, algorithm}; }
    static ChecksumMatchState empty() { return {Case::empty, ChecksumAlgorithm::sha256}; }
    static ChecksumMatchState invalidFormat() { return {Case::invalidFormat, ChecksumAlgorithm::sha256}; }

    [[nodiscard]] bool hasAlgorithm() const { return value == Case::matched || value == Case::mismatched; }
    bool operator==(const ChecksumMatchState& other) const
    {
        return value == other.value && (!hasAlgorithm() || algorithm == other.algorithm);
    }
};

// The checksum inspector of one file: both digests computed in the background as soon as it is
// made, an expected hash compared with them, a digest copied, the expected hash pasted and the
// SHA-256 manifest written beside the file. It reports nothing to its owner. Main thread only.
class ChecksumViewModel final : public quorvex::ToolViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tool models")
    Q_PROPERTY(QString filePath READ filePathForView CONSTANT)
    Q_PROPERTY(QString fileName READ fileNameForView CONSTANT)
    Q_PROPERTY(bool isCalculating READ isCalculating NOTIFY isCalculatingChanged)
    Q_PROPERTY(double progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY resultChanged)
    // Empty while the result lacks that digest.
    Q_PROPERTY(QString sha256 READ sha256ForView NOTIFY resultChanged)
    Q_PROPERTY(QString md5 READ md5ForView NOTIFY resultChanged)
    Q_PROPERTY(QString fileSizeText READ fileSizeText NOTIFY resultChanged)
    // Empty while there is none.
    Q_PROPERTY(QString errorMessage READ errorMessageForView NOTIFY errorMessageChanged)
    Q_PROPERTY(QString expectedHashInput READ expectedHashInputForView WRITE setExpectedHashInputFromView NOTIFY
                   expectedHashInputChanged)
    Q_PROPERTY(QString statusNotice READ statusNoticeForView NOTIFY statusNoticeChanged)
    // A failed manifest save, shown in red where confirmations show.
    Q_PROPERTY(bool statusNoticeIsError READ statusNoticeIsError NOTIFY statusNoticeChanged)
    // "matched", "mismatched", "empty" or "invalidFormat".
    Q_PROPERTY(QString matchState READ matchStateForView NOTIFY matchStateChanged)
    // "SHA-256" or "MD5" for a match or a mismatch, else empty.
    Q_PROPERTY(QString matchAlgorithmName READ matchAlgorithmName NOTIFY matchStateChanged)

public:
    // Starts computing at once. `background` runs the computation (the thread pool when empty).
    ChecksumViewModel(const std::filesystem::path& fileURL, std::string initialExpectedHash,
                      ChecksumService checksumService, LocalizationEngine& localization,
                      std::shared_ptr<GeneralPasteboard> pasteboard, Executor background = {},
                      QObject* parent = nullptr);
    ~ChecksumViewModel() override;

    // --- published state ---
    [[nodiscard]] const std::string& fileURL() const { return fileURL_; }
    [[nodiscard]] bool isCalculating() const { return isCalculating_; }
    [[nodiscard]] double progress() const { return progress_; }
    [[nodiscard]] const std::optional<FileChecksumResult>& result() const { return result_; }
    [[nodiscard]] const std::optional<std::string>& errorMessage() const { return errorMessage_; }
    [[nodiscard]] const std::string& expectedHashInput() const { return expectedHashInput_; }
    void setExpectedHashInput(std::string text);
    [[nodiscard]] const std::optional<std::string>& statusNotice() const { return statusNotice_; }
    [[nodiscard]] bool statusNoticeIsError() const { return statusNoticeIsError_; }

    // Computed from the expected hash and the result on each read.
    [[nodiscard]] ChecksumMatchState matchState() const;

    // (Re)starts the computation; a computation still running is dropped when it ends.
    void startCalculation();
    // Puts the digest on the clipboard ("sha256" or "md5" from the view).
    void copyHash(const std::string& hash, ChecksumAlgorithm algorithm);
    Q_INVOKABLE void copyHash(const QString& hash, const QString& algorithm);
    // The clipboard's text, trimmed, into the expected-hash field; nothing without text.
    Q_INVOKABLE void pasteExpectedFromClipboard();
    // "<name>.sha256" beside the file; nothing before a result exists.
    Q_INVOKABLE void saveSHA256Manifest();

signals:
    void isCalculatingChanged();
    void progressChanged();
    void resultChanged();
    void errorMessageChanged();
    void expectedHashInputChanged();
    void statusNoticeChanged();
    void matchStateChanged();

private:
    [[nodiscard]] QString filePathForView() const;
    [[nodiscard]] QString fileNameForView() const;
    [[nodiscard]] bool hasResult() const { return result_.has_value(); }
    [[nodiscard]] QString sha256ForView() const;
    [[nodiscard]] QString md5ForView() const;
    [[nodiscard]] QString fileSizeText() const;
    [[nodiscard]] QString errorMessageForView() const;
    [[nodiscard]] QString expectedHashInputForView() const;
    void setExpectedHashInputFromView(const QString& text);
    [[nodiscard]] QString statusNoticeForView() const;
    [[nodiscard]] QString matchStateForView() const;
    [[nodiscard]] QString matchAlgorithmName() const;

    void setIsCalculating(bool value);
    void setProgress(double value);
    void setResult(std::optional<FileChecksumResult> value);
    void setErrorMessage(std::optional<std::string> value);
    void setStatusNotice(std::optional<std::string> value, bool isError);

    std::string fileURL_;
    bool isCalculating_ = true;
    double progress_ = 0;
    std::optional<FileChecksumResult> result_;
    std::optional<std::string> errorMessage_;
    std::string expectedHashInput_;
    std::optional<std::string> statusNotice_;
    bool statusNoticeIsError_ = false;

    ChecksumService checksumService_;
    std::shared_ptr<GeneralPasteboard> pasteboard_;
    Executor background_;
    // Which computation is current: an earlier one still running reports into nothing.
    std::uint64_t calculationGeneration_ = 0;
};

}  // namespace quorvex
