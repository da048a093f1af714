#pragma once

#include "app/platform/LocalizedViewModel.hpp"
#include "app/transfer-windows/TransferWindowGadgets.hpp"
#include "core/model/ConflictPrompt.hpp"

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>

namespace quorvex {

class LocalizationEngine;

// The model of one conflict dialog: the clash, the apply-to-all choice, a preview of each side,
// and the answer handed to the host. Main thread only; one per prompt, never reused.
class ConflictPromptViewModel final : public quorvex::LocalizedViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the conflict prompt")
    Q_PROPERTY(bool applyToAll READ applyToAll WRITE setApplyToAll NOTIFY applyToAllChanged)
    // Read again when the language changes (the dates follow its locale).
    Q_PROPERTY(quorvex::ConflictPromptGadget prompt READ promptForView NOTIFY textsChanged)
    // An image URL for each side: the decoded picture, else the file's icon.
    Q_PROPERTY(QString sourcePreviewUrl READ sourcePreviewUrl CONSTANT)
    Q_PROPERTY(QString destinationPreviewUrl READ destinationPreviewUrl CONSTANT)

public:
    using DecisionHandler = std::function<void(const TransferConflictResponse&)>;

    // Loads both previews (source first) before returning.
    ConflictPromptViewModel(TransferConflictPrompt prompt, const LocalizationEngine& localization,
                            DecisionHandler onDecision, QObject* parent = nullptr);
    ~ConflictPromptViewModel() override;

    [[nodiscard]] bool applyToAll() const { return applyToAll_; }
    void setApplyToAll(bool applyToAll);
    [[nodiscard]] const TransferConflictPrompt& prompt() const { return prompt_; }
    [[nodiscard]] ConflictPromptGadget promptForView() const;

    // Null when the side shows its icon instead.
    [[nodiscard]] const QImage& sourcePreviewImage() const { return sourcePreview_; }
    [[nodiscard]] const QImage& destinationPreviewImage() const { return destinationPreview_; }
    [[nodiscard]] QString sourcePreviewUrl() const { return sourcePreviewUrl_; }
    [[nodiscard]] QString destinationPreviewUrl() const { return destinationPreviewUrl_; }

    // Sends the response every time; cancelling never applies to all.
    void choose(TransferConflictDecision decision);
    // The decision by its raw name ("autoRename"); an unknown name is ignored.
    Q_INVOKABLE void choose(const QString& decision);

    // A byte count in file style ("52 KB").
    Q_INVOKABLE QString formatBytes(double byteCount) const;

signals:
    void applyToAllChanged();

private:
    bool applyToAll_ = true;
    TransferConflictPrompt prompt_;
    QImage sourcePreview_;
    QImage destinationPreview_;
    QString sourcePreviewUrl_;
    QString destinationPreviewUrl_;
    DecisionHandler onDecision_;
};

}  // namespace quorvex
