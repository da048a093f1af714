/*
 * Computes the SHA-256 and MD5 digests of one file on a background executor and compares them with
 * a hash the user typed or pasted. The constructor starts the run; the worker holds copies of what
 * it needs and sends progress, result or failure back as closures for the main thread, each of
 * which first checks that its run is still the latest. The setters store a value and emit its
 * signal. The match state is not stored but worked out at each read, so the setters of the result
 * and of the expected hash both announce it.
 */
#include "app/tools/ChecksumInspectorViewModel.hpp"

#include "app/platform/GeneralPasteboard.hpp"
#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/FilePath.hpp"
#include "core/base/UnicodeText.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "platform/Log.hpp"

#include <QPointer>

#include <exception>
#include <utility>

namespace quorvex {

namespace {

QString viewText(const std::string& text) { return QString::fromStdString(text); }

// Absent text becomes a null QString, which the view shows like an empty one. Where the difference
// matters, the optional itself has to be asked.
QString viewText(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }

}  // namespace

// An empty `background` falls back to the shared thread pool, so a caller only passes an executor
// to run the work elsewhere.
ChecksumViewModel::ChecksumViewModel(const std::filesystem::path& fileURL, std::string initialExpectedHash,
                                     ChecksumService checksumService, LocalizationEngine& localization,
                                     std::shared_ptr<GeneralPasteboard> pasteboard, Executor background,
                                     QObject* parent)
    : ToolViewModel(localization, parent), fileURL_(FilePath::standardized(fileURL.native())),
      expectedHashInput_(std::move(initialExpectedHash)), checksumService_(std::move(checksumService)),
      pasteboard_(std::move(pasteboard)), background_(background ? std::move(background) : ThreadPool::shared())
{
    // Comes last because the run copies the path, the service and uses the executor set above. The
    // signals it emits here reach no outside listener yet; a view reads the values when it binds.
    startCalculation();
}

// A computation still running finishes in the service; what it reports afterwards finds no model.
ChecksumViewModel::~ChecksumViewModel() = default;

// Starting again does not stop a run under way, it only outdates it: if that run holds generation
// 3, the counter goes to 4 and whatever still arrives with 3 is dropped. result_ is not cleared
// here, so earlier digests stay until a new result replaces them.
void ChecksumViewModel::startCalculation()
{
    const auto generation = ++calculationGeneration_;
    setIsCalculating(true);
    setProgress(0);
    setErrorMessage(std::nullopt);
    setStatusNotice(std::nullopt, false);

    const QPointer<ChecksumViewModel> self(this);
    // Everything the worker uses is copied now, on the calling thread. It only passes `self` on
    // and does not look into the model, which may be destroyed while the file is being read.
    background_([service = checksumService_, url = std::filesystem::path(fileURL_), self, generation] {
        // Meant to be called inside the posted closures: the counter is a plain member that
        // startCalculation changes on the main thread, so reading it from the worker would be a
        // data race.
        const auto current = [generation](const ChecksumViewModel& model) {
            return model.calculationGeneration_ == generation;
        };
        // One small hop per report, unmerged: the bar follows every chunk read.
        const ChecksumService::Progress onProgress = [self, current](double fraction) {
            MainThread::postTo(self, [fraction, current](ChecksumViewModel& model) {
                if (current(model)) model.setProgress(fraction);
            });
        };
        try {
            auto result =
                service.computeChecksums(url, {ChecksumAlgorithm::sha256, ChecksumAlgorithm::md5}, onProgress);
            MainThread::postTo(self, [result = std::move(result), current](ChecksumViewModel& model) mutable {
                if (!current(model)) return;
                // The result is in place before the calculating flag falls, so a listener to
                // isCalculatingChanged already finds the digests.
                model.setResult(std::move(result));
                model.setProgress(1.0);
                model.setIsCalculating(false);
            });
        } catch (...) {
            auto failure = std::current_exception();
            // The exception travels as a pointer and is put into words on the main thread, where
            // the model and its localization may be used. Progress stays where the run broke off.
            MainThread::postTo(self, [failure, current, url](ChecksumViewModel& model) {
                if (!current(model)) return;
                model.setErrorMessage(ToolErrorText::describe(failure, model.localization(), url.string()));
                model.setIsCalculating(false);
            });
        }
    });
}

// The order of the checks decides what is shown: a malformed hash is reported even while the
// digests are still being computed, whereas a well-formed one counts as empty until there is a
// result to compare with.
ChecksumMatchState ChecksumViewModel::matchState() const
{
    const auto trimmed = UnicodeText::trimmedWhiteSpace(expectedHashInput_);
    if (trimmed.empty()) return ChecksumMatchState::empty();
    const auto candidate = ChecksumService::parseCandidateHash(trimmed);
    if (!candidate) return ChecksumMatchState::invalidFormat();
    if (!result_) return ChecksumMatchState::empty();
    // The parsed candidate says which algorithm it belongs to, and only that digest is compared:
    // an MD5 candidate is never held against the SHA-256 one. The comparison is exact, so both
    // sides must use the same letter case.
    const auto& [algorithm, hash] = *candidate;
    const auto& digest = result_->digest(algorithm);
    if (!digest) return ChecksumMatchState::empty();
    return hash == *digest ? ChecksumMatchState::matched(algorithm) : ChecksumMatchState::mismatched(algorithm);
}

void ChecksumViewModel::copyHash(const std::string& hash, ChecksumAlgorithm algorithm)
{
    // Setting the text replaces whatever the clipboard held before.
    pasteboard_->setText(hash);
    setStatusNotice(t(LocalizationKey::checksumCopiedFeedback,
                      {FormatArgument(std::string(ChecksumAlgorithms::displayName(algorithm)))}),
                    false);
}

// The view names the algorithm by its raw value. An unknown one is logged and leaves both the
// clipboard and the notice as they were.
void ChecksumViewModel::copyHash(const QString& hash, const QString& algorithm)
{
    const auto found = fromRawValue<ChecksumAlgorithm>(algorithm.toStdString());
    if (!found) {
        Log::error("tools", "the checksum window asked to copy a digest of an unknown kind");
        return;
    }
    copyHash(hash.toStdString(), *found);
}

// Without text on the clipboard the input stays. Text of white space alone is trimmed to nothing
// and so clears the input.
void ChecksumViewModel::pasteExpectedFromClipboard()
{
    const auto text = pasteboard_->text();
    if (!text) return;
    setExpectedHashInput(UnicodeText::trimmedWhiteSpace(*text));
}

void ChecksumViewModel::saveSHA256Manifest()
{
    if (!result_) return;
    try {
        // Writes on the calling thread, so the notice is set before this method returns. It names
        // only the last path component of the manifest.
        const auto manifest = checksumService_.writeSHA256Manifest(*result_);
        setStatusNotice(
            t(LocalizationKey::checksumManifestSaved, {FormatArgument(FilePath::lastComponent(manifest.native()))}),
            false);
    } catch (const std::exception& error) {
        // Only this save failed: the digests stay on screen, the reason beside the save button.
        setStatusNotice(ToolErrorText::describe(error, localization(), FilePath::parent(result_->filePath)), true);
    }
}

void ChecksumViewModel::setExpectedHashInput(std::string text)
{
    expectedHashInput_ = std::move(text);
    emit expectedHashInputChanged();
    emit matchStateChanged();
}

void ChecksumViewModel::setIsCalculating(bool value)
{
    if (isCalculating_ == value) return;
    isCalculating_ = value;
    emit isCalculatingChanged();
}

void ChecksumViewModel::setProgress(double value)
{
    // An exact comparison is enough to drop repeats: if the last report was 1.0, the closing
    // setProgress(1.0) emits nothing.
    if (progress_ == value) return;
    progress_ = value;
    emit progressChanged();
}

void ChecksumViewModel::setResult(std::optional<FileChecksumResult> value)
{
    result_ = std::move(value);
    emit resultChanged();
    emit matchStateChanged();
}

void ChecksumViewModel::setErrorMessage(std::optional<std::string> value)
{
    if (errorMessage_ == value) return;
    errorMessage_ = std::move(value);
    emit errorMessageChanged();
}

// Always emits, so copying the same digest twice notifies twice. The error flag needs a text:
// clearing the notice with isError true still stores false.
void ChecksumViewModel::setStatusNotice(std::optional<std::string> value, bool isError)
{
    statusNotice_ = std::move(value);
    statusNoticeIsError_ = statusNotice_.has_value() && isError;
    emit statusNoticeChanged();
}

QString ChecksumViewModel::filePathForView() const { return viewText(fileURL_); }

QString ChecksumViewModel::fileNameForView() const { return viewText(FilePath::lastComponent(fileURL_)); }

QString ChecksumViewModel::sha256ForView() const { return result_ ? viewText(result_->sha256) : QString(); }

QString ChecksumViewModel::md5ForView() const { return result_ ? viewText(result_->md5) : QString(); }

QString ChecksumViewModel::fileSizeText() const
{
    return result_ ? viewText(localization().byteCount(result_->fileSize)) : QString();
}

QString ChecksumViewModel::errorMessageForView() const { return viewText(errorMessage_); }

QString ChecksumViewModel::expectedHashInputForView() const { return viewText(expectedHashInput_); }

void ChecksumViewModel::setExpectedHashInputFromView(const QString& text) { setExpectedHashInput(text.toStdString()); }

QString ChecksumViewModel::statusNoticeForView() const { return viewText(statusNotice_); }

QString ChecksumViewModel::matchStateForView() const
{
    // These strings are what the view compares with. There is no default case, so a compiler can
    // warn when a new state is left out; `empty` leaves the switch and shares the final return.
    switch (matchState().value) {
    case ChecksumMatchState::Case::matched: return QStringLiteral("matched");
    case ChecksumMatchState::Case::mismatched: return QStringLiteral("mismatched");
    case ChecksumMatchState::Case::invalidFormat: return QStringLiteral("invalidFormat");
    case ChecksumMatchState::Case::empty: break;
    }
    return QStringLiteral("empty");
}

QString ChecksumViewModel::matchAlgorithmName() const
{
    const auto state = matchState();
    if (!state.hasAlgorithm()) return {};
    const auto name = ChecksumAlgorithms::displayName(state.algorithm);
    // Built from pointer and length, so the name need not end in a null character.
    return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace quorvex
