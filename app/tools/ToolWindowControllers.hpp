#pragma once

#include "app/platform/PanelHost.hpp"
#include "app/ports/DropShelfViewModel.hpp"
#include "app/ports/ToolModels.hpp"
#include "app/ports/ToolWindows.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QUrl>

#include <memory>

namespace quorvex {

// What a tool's panel shows now: the tool's view and the model it binds to. The panel's own view
// (ToolPanelView.qml) loads the tool's view anew whenever this changes, so one window serves every
// model the tool is given and keeps its size and position.
class ToolPanelContent : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the tool window")
    Q_PROPERTY(QUrl view READ view NOTIFY contentChanged)
    Q_PROPERTY(QObject* viewModel READ viewModel NOTIFY contentChanged)
public:
    using QObject::QObject;
    [[nodiscard]] QUrl view() const { return view_; }
    [[nodiscard]] QObject* viewModel() const { return viewModel_; }
    void setContent(const QUrl& view, QObject* viewModel);

signals:
    void contentChanged();

private:
    QUrl view_;
    QPointer<QObject> viewModel_;
};

// How one tool's panel looks.
struct ToolPanelSpec {
    const char* viewFile;
    int width;
    int height;
    bool resizable;
    QSize minimumSize;  // empty: no limit
    LocalizationKey titleKey;
    // The title is set again on every present, else only when the panel is made.
    bool retitlesOnPresent;

    static const ToolPanelSpec batchRename;
    static const ToolPanelSpec checksum;
    static const ToolPanelSpec folderOrganizer;
    static const ToolPanelSpec mediaTools;
};

// Puts one tool's view into a floating panel, made on first use and reused for every later model.
// Main thread only.
class ToolWindowController {
public:
    ToolWindowController(ToolPanelSpec spec, PanelFactory factory);
    ~ToolWindowController();
    ToolWindowController(const ToolWindowController&) = delete;
    ToolWindowController& operator=(const ToolWindowController&) = delete;

    // Shows the tool for this model, replacing what the panel showed; the model is kept until the
    // next present, also while the panel is closed. A view that does not load shows nothing.
    void present(std::unique_ptr<ToolViewModel> viewModel);
    [[nodiscard]] ToolViewModel* currentViewModel() const { return currentViewModel_.get(); }
    [[nodiscard]] Panel* panel() const { return panel_.get(); }

private:
    ToolPanelSpec spec_;
    PanelFactory factory_;
    ToolPanelContent content_;
    std::unique_ptr<ToolViewModel> currentViewModel_;
    std::unique_ptr<Panel> panel_;
};

// The drop shelf's floating panel: shown without taking the focus, titled by its model but showing
// no title text, placed at the middle of the screen's right edge the first time, then wherever the
// user leaves it. It never owns its model; when the model goes, the panel goes with it.
class DropShelfWindowController {
public:
    explicit DropShelfWindowController(PanelFactory factory);
    ~DropShelfWindowController();
    DropShelfWindowController(const DropShelfWindowController&) = delete;
    DropShelfWindowController& operator=(const DropShelfWindowController&) = delete;

    // Items whose files are gone leave the shelf first. The panel is made with the first model
    // shown; later shows bring that panel back as it was.
    void show(DropShelfViewModel& viewModel);
    // Shows the model it was shown with last, while that still exists.
    void showAgain();
    void hide();
    // Shows it when there is no panel or it is hidden, else hides it.
    void toggle(DropShelfViewModel& viewModel);
    [[nodiscard]] bool isVisible() const;
    [[nodiscard]] Panel* panel() const { return panel_.get(); }

private:
    PanelFactory factory_;
    std::unique_ptr<Panel> panel_;
    // The model's object, watched so a gone model is never touched; `model_` is valid while it lives.
    QPointer<QObject> viewObject_;
    QMetaObject::Connection modelGone_;
    DropShelfViewModel* model_ = nullptr;
};

// The coordinator's tool windows: the four tool panels and the drop shelf.
class ToolWindowControllers final : public ToolWindows {
public:
    explicit ToolWindowControllers(const PanelFactory& factory);

    void showDropShelf() override { dropShelf.showAgain(); }
    void presentBatchRename(std::unique_ptr<ToolViewModel> model) override { batchRename.present(std::move(model)); }
    void presentChecksum(std::unique_ptr<ToolViewModel> model) override { checksum.present(std::move(model)); }
    void presentFolderOrganizer(std::unique_ptr<ToolViewModel> model) override
    {
        folderOrganizer.present(std::move(model));
    }
    void presentMediaTools(std::unique_ptr<ToolViewModel> model) override { mediaTools.present(std::move(model)); }
    void showDropShelf(DropShelfViewModel& model) override { dropShelf.show(model); }
    void hideDropShelf() override { dropShelf.hide(); }
    void toggleDropShelf(DropShelfViewModel& model) override { dropShelf.toggle(model); }
    [[nodiscard]] bool isDropShelfVisible() const override { return dropShelf.isVisible(); }

    ToolWindowController batchRename;
    ToolWindowController checksum;
    ToolWindowController folderOrganizer;
    ToolWindowController mediaTools;
    DropShelfWindowController dropShelf;
};

}  // namespace quorvex
