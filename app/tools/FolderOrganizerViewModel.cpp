/*
 * Keeps the organizer's rules, plan and outcome on the main thread while the service scans and
 * moves files on the background executor. A changed rule goes through refreshPlan, whose
 * background task copies what it needs and posts the outcome back to applyScan. executeOrganize
 * hands a copy of the current plan to the service, and applyRun shows the outcome, tells the owner
 * and scans again. The setters at the end announce changes to QML, and three of them also announce
 * canRun, which is computed from the plan and the two busy flags.
 */
#include "app/tools/FolderOrganizerViewModel.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/ThreadPool.hpp"
#include "app/platform/UserPrompts.hpp"
#include "app/platform/Workspace.hpp"
#include "app/tools/ToolErrorText.hpp"
#include "core/base/FilePath.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/services/PathGuards.hpp"
#include "platform/Log.hpp"

#include <QPointer>
#include <QVariantMap>

#include <cctype>
#include <map>
#include <utility>

namespace quorvex {

namespace {

constexpr auto logCategory = "tools";
constexpr std::size_t namesInFileLine = 5;

QString viewText(const std::string& text) { return QString::fromStdString(text); }

// The length is passed along because a string_view need not end in a null byte.
QString viewText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The starting set: a new model has no category switched off.
std::set<OrganizeFileCategory> everyCategory()
{
    const auto all = allCases<OrganizeFileCategory>();
    return {all.begin(), all.end()};
}

// A name for a category the table lacks: "installers" becomes "Installers".
std::string capitalizedWords(std::string_view raw)
{
    // Puts a space before an upper-case letter unless it comes first, and raises the first letter
    // of a word. "discImages" gives "D", "Disc", then a space at the "I", and ends as "Disc
    // Images". A run of capitals is split letter by letter, so "PDF" would become "P D F". The
    // casts to unsigned char are needed because the cctype functions are undefined for negative
    // char values.
    std::string name;
    for (const char c : raw) {
        if (std::isupper(static_cast<unsigned char>(c)) && !name.empty()) name += ' ';
        name += name.empty() || name.back() == ' ' ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    }
    return name;
}

}  // namespace

FolderOrganizerViewModel::FolderOrganizerViewModel(const std::filesystem::path& directoryURL,
                                                   FolderOrganizerService service,
                                                   ToolModels::AuthorizeFolder authorizeFolder,
                                                   LocalizationEngine& localization, std::int64_t maxHistoryEntries,
                                                   CompletionWithRecord onDidComplete, UndoRequest onRequestUndo,
                                                   FolderOrganizerDesktop desktop, Executor background, QObject* parent)
    : ToolViewModel(localization, parent), directoryURL_(FilePath::standardized(directoryURL.native())),
      enabledCategories_(everyCategory()), service_(std::move(service)), authorizeFolder_(std::move(authorizeFolder)),
      maxHistoryEntries_(maxHistoryEntries), onDidComplete_(std::move(onDidComplete)),
      onRequestUndo_(std::move(onRequestUndo)), desktop_(std::move(desktop)),
      background_(background ? std::move(background) : ThreadPool::shared())
{
    // Comes last, in the body, because the scan copies service_, the rules and the folder and runs
    // on background_, which must be initialized by then.
    refreshPlan();
}

// Scans and runs still going finish in the service; their outcomes find no model.
FolderOrganizerViewModel::~FolderOrganizerViewModel() = default;

// A snapshot by value, so a scan keeps the rules it started with even if the user changes them
// meanwhile.
FolderOrganizeOptions FolderOrganizerViewModel::currentOptions() const
{
    return FolderOrganizeOptions(mode_, enabledCategories_, separateScreenshots_);
}

bool FolderOrganizerViewModel::canRun() const
{
    // Depends on plan_, isRunning_ and isScanning_. A setter that changes one of them must emit
    // canRunChanged, or a QML binding keeps the old answer.
    return plan_ && plan_->totalFileCount() > 0 && !isRunning_ && !isScanning_;
}

// Emits and rescans even when the mode is the same as before, as do the two setters below. The
// signal goes out before the scan starts, so the window shows the new rule while the old plan is
// still in place.
void FolderOrganizerViewModel::setMode(FolderOrganizeMode mode)
{
    mode_ = mode;
    emit modeChanged();
    refreshPlan();
}

void FolderOrganizerViewModel::setSeparateScreenshots(bool value)
{
    separateScreenshots_ = value;
    emit separateScreenshotsChanged();
    refreshPlan();
}

void FolderOrganizerViewModel::setEnabledCategories(std::set<OrganizeFileCategory> categories)
{
    enabledCategories_ = std::move(categories);
    emit enabledCategoriesChanged();
    refreshPlan();
}

void FolderOrganizerViewModel::refreshPlan()
{
    // Numbers the scan so that its outcome can be recognized later. If scan 2 starts while scan 1
    // is running, the outcome of 1 finds scanGeneration_ at 2 and is ignored, and isScanning_
    // stays true until 2 reports.
    const auto generation = ++scanGeneration_;
    setIsScanning(true);

    // The names are looked up here, so the scan never touches the localization engine.
    std::map<OrganizeFileCategory, std::string> names;
    for (const auto category : allCases<OrganizeFileCategory>()) names[category] = folderName(category);

    const QPointer<FolderOrganizerViewModel> self(this);
    // Captures copies, since the task may outlive this model. The QPointer is not followed here,
    // just handed to postTo for the main thread.
    background_([service = service_, folder = directoryURL_, options = currentOptions(), names = std::move(names), self,
                 generation] {
        // Holds names by reference, which is valid because the task's own copy lives until
        // buildPlan has returned.
        const auto resolver = [&names](OrganizeFileCategory category) {
            const auto found = names.find(category);
            return found != names.end() ? found->second : capitalizedWords(rawValue(category));
        };
        std::optional<FolderOrganizePlan> plan;
        std::exception_ptr failure;
        std::optional<MissingAccess> denied;
        try {
            plan = service.buildPlan(folder, options, resolver);
        } catch (const QuorvexException& error) {
            // An exception cannot cross to the main thread by itself, so it is stored and thrown
            // again in applyScan, where its type picks the message. The denied access is worked
            // out while the typed error is at hand.
            failure = std::current_exception();
            denied = ToolErrorText::deniedAccess(error.error());
        } catch (...) {
            failure = std::current_exception();
        }
        MainThread::postTo(self, [folder, plan = std::move(plan), failure, denied = std::move(denied),
                                  generation](FolderOrganizerViewModel& model) mutable {
            // Only the latest scan matches the rules on screen; an earlier one ending late is dropped.
            if (generation != model.scanGeneration_) return;
            model.applyScan(folder, std::move(plan), failure, denied);
        });
    });
}

void FolderOrganizerViewModel::applyScan(const std::string& folder, std::optional<FolderOrganizePlan> plan,
                                         std::exception_ptr failure, std::optional<MissingAccess> denied)
{
    // The plan is replaced before the scanning flag drops, so canRun does not turn true for a
    // moment with the outdated plan. The banner is left alone here, which lets the message of a
    // finished run survive the rescan that applyRun starts.
    if (!failure) {
        setPlan(std::move(plan));
        setIsScanning(false);
        return;
    }
    try {
        // Thrown again just to sort the failure by type: a QuorvexException carries an error that
        // can be described directly, while other exceptions are described together with the
        // folder.
        std::rethrow_exception(failure);
    } catch (const QuorvexException& error) {
        setIsScanning(false);
        // An empty plan, not an absent one: hasPlan stays true, but with no groups there is
        // nothing to run, and the groups of the earlier listing disappear from the window.
        setPlan(FolderOrganizePlan(folder, {}));
        if (error.error().is<QuorvexError::PermissionDenied>()) {
            reportDenied(folder, denied);
            return;
        }
        setResultMessage(ToolErrorText::describe(error.error(), localization()));
        setResultIsError(true);
    } catch (...) {
        // The earlier plan stays: the folder was readable, only this listing failed.
        setIsScanning(false);
        setResultMessage(ToolErrorText::describe(std::current_exception(), localization(), folder));
        setResultIsError(true);
    }
}

void FolderOrganizerViewModel::reportDenied(const std::string& folder, const std::optional<MissingAccess>& denied)
{
    // Names the missing access when it is known, otherwise falls back to a general permission
    // message with the folder's last path component.
    setResultMessage(
        denied ? ToolErrorText::describe(*denied, localization())
               : t(LocalizationKey::errorPermissionNeeded, {FormatArgument(FilePath::lastComponent(folder))}));
    setResultIsError(true);
}

void FolderOrganizerViewModel::toggleCategory(OrganizeFileCategory category)
{
    auto categories = enabledCategories_;
    // erase returns how many elements it removed. A 0 means the category was off, so it is added;
    // a 1 means it was on and is now gone. The change is made on a copy and goes through
    // setEnabledCategories, which emits the signal and rescans.
    if (!categories.erase(category)) categories.insert(category);
    setEnabledCategories(std::move(categories));
}

void FolderOrganizerViewModel::toggleCategory(const QString& category)
{
    // QML passes the raw value from the categories list. A string that matches no category is
    // logged and changes nothing.
    const auto found = fromRawValue<OrganizeFileCategory>(category.toStdString());
    if (!found) {
        Log::error(logCategory, "the organizer window named an unknown category");
        return;
    }
    toggleCategory(*found);
}

void FolderOrganizerViewModel::chooseDifferentFolder()
{
    // Without a prompts object there is no way to ask, so the call does nothing. Cancelling the
    // panel ends it as well, with the folder, the banner and the last record untouched.
    if (!desktop_.prompts) return;
    OpenPanelRequest request;
    request.message = t(LocalizationKey::organizeChooseFolder);
    request.initialDirectory = directoryURL_;
    request.chooseFolders = true;
    request.multiple = false;
    const auto chosen = desktop_.prompts->runOpenPanel(request);
    if (chosen.empty()) return;
    const auto folder = FilePath::standardized(chosen.front().native());
    // The scan refuses the start-up volume's root; granting it first would cover every path there is.
    if (!PathGuards().isBootRootVolume(folder)) {
        try {
            authorizeFolder_(folder);
        } catch (const std::exception& error) {
            // The scan that follows reports the folder if it cannot be read.
            Log::error(logCategory, std::string("the chosen folder could not be authorized: ") + error.what());
        }
    }
    // The record and the banner belong to the previous folder, so they are cleared before the new
    // one is scanned. An undo offered after this point would otherwise concern files the window no
    // longer shows.
    setDirectoryURL(folder);
    setLastRecord(std::nullopt);
    setResultMessage(std::nullopt);
    setResultIsError(false);
    refreshPlan();
}

void FolderOrganizerViewModel::executeOrganize()
{
    // A pending scan may be about to change the plan (a category just switched off): wait for it.
    if (isRunning_ || isScanning_ || !plan_ || plan_->totalFileCount() < 1) return;
    // Raised before the task is handed over, so a second click returns at the check above instead
    // of starting the same moves twice.
    setIsRunning(true);
    setResultMessage(std::nullopt);
    setResultIsError(false);

    const QPointer<FolderOrganizerViewModel> self(this);
    const auto targetFolderCount = static_cast<int>(plan_->groups.size());
    // The plan is copied, so the run works through what the user saw even if plan_ is replaced in
    // the meantime. It travels on to applyRun, which needs its folder. Unlike a scan, a run has no
    // generation number: isRunning_ keeps a second one from starting.
    background_([service = service_, plan = *plan_, maxHistoryEntries = maxHistoryEntries_, targetFolderCount, self] {
        std::optional<FolderOrganizeExecutionResult> result;
        std::exception_ptr failure;
        std::optional<MissingAccess> denied;
        try {
            result = service.execute(plan, maxHistoryEntries);
        } catch (const QuorvexException& error) {
            failure = std::current_exception();
            denied = ToolErrorText::deniedAccess(error.error());
        } catch (...) {
            failure = std::current_exception();
        }
        // Exactly one of result and failure is set here, because execute either returns or throws.
        // applyRun relies on that when it reads result without testing it.
        MainThread::postTo(self, [plan, targetFolderCount, result = std::move(result), failure,
                                  denied = std::move(denied)](FolderOrganizerViewModel& model) mutable {
            model.applyRun(plan, targetFolderCount, std::move(result), failure, denied);
        });
    });
}

void FolderOrganizerViewModel::applyRun(const FolderOrganizePlan& plan, int targetFolderCount,
                                        std::optional<FolderOrganizeExecutionResult> result, std::exception_ptr failure,
                                        std::optional<MissingAccess> denied)
{
    // Lowered first, so each of the exits below leaves the model ready for another run.
    setIsRunning(false);
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const QuorvexException& error) {
            // A failure that ends the whole run returns without a rescan and without calling
            // onDidComplete_. Single files that could not be moved arrive in result->failures
            // instead and are handled further down.
            if (error.error().is<QuorvexError::PermissionDenied>()) {
                reportDenied(plan.directoryURL, denied);
                return;
            }
            setResultMessage(ToolErrorText::describe(error.error(), localization()));
        } catch (...) {
            setResultMessage(ToolErrorText::describe(std::current_exception(), localization(), plan.directoryURL));
        }
        setResultIsError(true);
        return;
    }

    // A record the history lacks is no run the window can offer to undo.
    setLastRecord(result->historyError ? std::nullopt : result->record);
    // Reported even if no file moved, and before the rescan at the end.
    if (desktop_.workspace) desktop_.workspace->noteFileSystemChanged(plan.directoryURL);
    // Three outcomes are told apart. At least one moved file counts as success, even with failures
    // beside it: 8 moved and 2 failed gives the success text extended by the 2 left behind. With 0
    // moved and some failures, the first one's reason becomes an error. With neither, the banner
    // stays empty, as executeOrganize cleared it.
    if (result->movedCount >= 1) {
        // Files that failed or changed since the plan are told too, with the first one's reason.
        const auto message = ToolErrorText::withItemsLeft(
            t(LocalizationKey::organizeResultSuccess, {FormatArgument(static_cast<std::int64_t>(result->movedCount)),
                                                       FormatArgument(static_cast<std::int64_t>(targetFolderCount))}),
            result->failures.size(),
            result->failures.empty() ? std::string()
                                     : ToolErrorText::describe(result->failures.front().error, localization()),
            localization());
        // The history error is woven into the banner text, while the owner receives the plain
        // message and the error as separate arguments.
        setResultMessage(ToolErrorText::withHistoryError(message, result->historyError, localization()));
        setResultIsError(false);
        onDidComplete_(message, false, result->record, result->historyError);
    } else if (!result->failures.empty()) {
        const auto message = ToolErrorText::describe(result->failures.front().error, localization());
        setResultMessage(message);
        setResultIsError(true);
        onDidComplete_(message, true, std::nullopt, std::nullopt);
    }
    // The moves have made the plan outdated, so it is rebuilt from what the folder holds now.
    refreshPlan();
}

void FolderOrganizerViewModel::undoLastOrganize()
{
    if (!lastRecord_) return;
    // Copied because setLastRecord below empties lastRecord_, and the owner's callback should not
    // depend on that member staying put.
    const auto record = *lastRecord_;
    onRequestUndo_(record, {});
    // Dropped right after the request, so the same run cannot be sent for undo a second time from
    // here.
    setLastRecord(std::nullopt);
    setResultMessage(std::nullopt);
    if (desktop_.workspace) desktop_.workspace->noteFileSystemChanged(directoryURL_);
    refreshPlan();
}

void FolderOrganizerViewModel::revealDirectory()
{
    // Without a workspace the request is silently ignored.
    if (desktop_.workspace) desktop_.workspace->activateFileViewerSelecting({std::filesystem::path(directoryURL_)});
}

std::string FolderOrganizerViewModel::folderName(OrganizeFileCategory category) const
{
    // Reads the localization engine, so it belongs on the main thread; refreshPlan calls it before
    // handing work to the background.
    return localization().string(OrganizeFileCategories::localizationKey(category));
}

std::string FolderOrganizerViewModel::fileLine(const FolderOrganizeCategoryGroup& group)
{
    std::string line;
    // With 7 files, indexes 0 to 4 add five names with four separators between them, and the
    // suffix is "  (+2)". With exactly 5 files there is no suffix, and an empty group gives an
    // empty line.
    for (std::size_t index = 0; index < group.items.size() && index < namesInFileLine; ++index) {
        if (index > 0) line += "  \u2022  ";
        line += group.items[index].fileName;
    }
    if (group.items.size() > namesInFileLine)
        line += "  (+" + std::to_string(group.items.size() - namesInFileLine) + ")";
    return line;
}

void FolderOrganizerViewModel::setDirectoryURL(std::string value)
{
    // Compared first, so choosing the same folder again emits no signal. The caller still has to
    // start the scan, as this setter does not.
    if (directoryURL_ == value) return;
    directoryURL_ = std::move(value);
    emit directoryURLChanged();
}

void FolderOrganizerViewModel::setPlan(std::optional<FolderOrganizePlan> value)
{
    // Emits without comparing, so a rescan that finds the same files makes QML read the groups
    // again.
    plan_ = std::move(value);
    emit planChanged();
    emit canRunChanged();
}

void FolderOrganizerViewModel::setIsScanning(bool value)
{
    isScanning_ = value;
    emit isScanningChanged();
    emit canRunChanged();
}

void FolderOrganizerViewModel::setIsRunning(bool value)
{
    isRunning_ = value;
    emit isRunningChanged();
    emit canRunChanged();
}

void FolderOrganizerViewModel::setResultMessage(std::optional<std::string> value)
{
    // The optionals are compared as a whole: no message and an empty message count as different
    // here, though both reach QML as an empty string.
    if (resultMessage_ == value) return;
    resultMessage_ = std::move(value);
    emit resultMessageChanged();
}

void FolderOrganizerViewModel::setResultIsError(bool value)
{
    if (resultIsError_ == value) return;
    resultIsError_ = value;
    emit resultIsErrorChanged();
}

void FolderOrganizerViewModel::setLastRecord(std::optional<FileOperationRecord> value)
{
    // hasLastRecord is bound to this signal, so lastRecord_ should be changed through this setter
    // after construction.
    if (lastRecord_ == value) return;
    lastRecord_ = std::move(value);
    emit lastRecordChanged();
}

QString FolderOrganizerViewModel::directoryPathForView() const { return viewText(directoryURL_); }

// Uses the enumerator's number as the position, while setModeIndex picks by position in allCases.
// The two must keep the same order, or the window would select one mode and show another.
int FolderOrganizerViewModel::modeIndex() const { return static_cast<int>(mode_); }

void FolderOrganizerViewModel::setModeIndex(int index)
{
    const auto modes = allCases<FolderOrganizeMode>();
    // An index outside the list, such as the -1 of a QML control with no selection, leaves the
    // mode as it is and starts no scan.
    if (index < 0 || index >= static_cast<int>(modes.size())) return;
    setMode(modes[static_cast<std::size_t>(index)]);
}

QStringList FolderOrganizerViewModel::enabledCategoriesForView() const
{
    QStringList raw;
    // Follows the order of the set, not the order in which the user switched categories on.
    for (const auto category : enabledCategories_) raw << viewText(rawValue(category));
    return raw;
}

QVariantList FolderOrganizerViewModel::categoriesForView() const
{
    QVariantList list;
    for (const auto category : allCases<OrganizeFileCategory>()) {
        QVariantMap chip;
        // The raw value is the key that toggleCategory takes back from QML; the name is for
        // display and varies with the language.
        chip.insert(QStringLiteral("category"), viewText(rawValue(category)));
        chip.insert(QStringLiteral("name"), viewText(folderName(category)));
        chip.insert(QStringLiteral("symbol"), viewText(OrganizeFileCategories::symbolName(category)));
        list << chip;
    }
    return list;
}

QVariantList FolderOrganizerViewModel::planGroupsForView() const
{
    QVariantList list;
    // Without a plan the list is empty, so QML needs no separate check before it iterates.
    if (!plan_) return list;
    for (const auto& group : plan_->groups) {
        QVariantMap card;
        card.insert(QStringLiteral("id"), viewText(group.id));
        card.insert(QStringLiteral("folderName"), viewText(group.folderName));
        card.insert(QStringLiteral("symbolName"), viewText(group.symbolName));
        card.insert(QStringLiteral("itemCount"), group.itemCount());
        card.insert(QStringLiteral("totalBytesText"), viewText(localization().byteCount(group.totalBytes())));
        card.insert(QStringLiteral("fileLine"), viewText(fileLine(group)));
        list << card;
    }
    return list;
}

int FolderOrganizerViewModel::planFileCount() const { return plan_ ? plan_->totalFileCount() : 0; }

int FolderOrganizerViewModel::planGroupCount() const { return plan_ ? static_cast<int>(plan_->groups.size()) : 0; }

QString FolderOrganizerViewModel::planTotalBytesText() const
{
    // With no plan this formats 0 bytes, so the text is not blank.
    return viewText(localization().byteCount(plan_ ? plan_->totalBytes() : 0));
}

QString FolderOrganizerViewModel::resultMessageForView() const
{
    return resultMessage_ ? viewText(*resultMessage_) : QString();
}

}  // namespace quorvex
