/*
 * Holds one conflict prompt for its dialog and passes the user's answer to the handler. Pictures
 * and URLs are made once in the constructor, while the prompt gadget and byte texts are built on
 * each call in the current language. Both choose overloads end in the same handler call.
 */
#include "app/transfer-windows/ConflictPromptViewModel.hpp"

#include "app/transfer-windows/ConflictPreview.hpp"
#include "core/base/JsonCoding.hpp"
#include "core/base/ValueText.hpp"
#include "core/localization/LocalizationEngine.hpp"

namespace quorvex {

// Fields are initialised in the order the class declares them: prompt_ must come before the
// previews that read it, and each preview before its URL. Reordering the declarations would break
// this.
ConflictPromptViewModel::ConflictPromptViewModel(TransferConflictPrompt prompt, const LocalizationEngine& localization,
                                                 DecisionHandler onDecision, QObject* parent)
    : LocalizedViewModel(localization, parent), prompt_(std::move(prompt)),
      sourcePreview_(ConflictPreview::load(prompt_.source())),
      destinationPreview_(ConflictPreview::load(prompt_.destination())),
      sourcePreviewUrl_(ConflictPreview::imageURL(prompt_.source(), sourcePreview_)),
      destinationPreviewUrl_(ConflictPreview::imageURL(prompt_.destination(), destinationPreview_)),
      onDecision_(std::move(onDecision))
{
}

ConflictPromptViewModel::~ConflictPromptViewModel() = default;

ConflictPromptGadget ConflictPromptViewModel::promptForView() const
{
    return ConflictPromptGadget(prompt_, localization().currentLanguageCode());
}

void ConflictPromptViewModel::setApplyToAll(bool applyToAll)
{
    if (applyToAll_ == applyToAll) return;
    applyToAll_ = applyToAll;
    emit applyToAllChanged();
}

void ConflictPromptViewModel::choose(TransferConflictDecision decision)
{
    // The flag is dropped for a cancel even though applyToAll_ starts out true.
    const bool applies = decision != TransferConflictDecision::cancelTransfer && applyToAll_;
    if (onDecision_) onDecision_(TransferConflictResponse{decision, applies});
}

void ConflictPromptViewModel::choose(const QString& decision)
{
    // The found value is the enum, so this calls the other overload and does not recurse.
    if (const auto found = fromRawValue<TransferConflictDecision>(decision.toStdString())) choose(*found);
}

}  // namespace quorvex

namespace quorvex {

QString ConflictPromptViewModel::formatBytes(double byteCount) const
{
    return QString::fromStdString(
        ValueText::byteCount(static_cast<std::int64_t>(byteCount), localization().currentLanguageCode()));
}

}  // namespace quorvex
