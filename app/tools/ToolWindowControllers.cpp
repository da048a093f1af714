#include "app/tools/ToolWindowControllers.hpp"

#include "app/platform/ViewFiles.hpp"
#include "platform/Log.hpp"

#include <utility>

namespace quorvex {

namespace {

constexpr auto logCategory = "tool-windows";

// Every tool panel loads this view, which shows the tool's own view for the current model.
constexpr auto toolPanelViewFile = "ToolPanelView.qml";
constexpr auto dropShelfViewFile = "DropShelfView.qml";

// The shelf floats at the right edge of the screen, a little away from it.
constexpr int dropShelfWidth = 296;
constexpr int dropShelfHeight = 430;
constexpr QSize dropShelfMinimumSize(280, 340);
constexpr QSize dropShelfMaximumSize(420, 720);
constexpr int dropShelfScreenInset = 18;

}  // namespace

void ToolPanelContent::setContent(const QUrl& view, QObject* viewModel)
{
    view_ = view;
    viewModel_ = viewModel;
    emit contentChanged();
}

const ToolPanelSpec ToolPanelSpec::batchRename{
    "BatchRenameView.qml", 780, 600, true, QSize(720, 540), LocalizationKey::renameWindowTitle, true};
// Height 0: the checksum panel follows its view's height as the digests and verdicts come and go.
const ToolPanelSpec ToolPanelSpec::checksum{"ChecksumInspectorView.qml",          500,  0, false, QSize(),
                                            LocalizationKey::checksumWindowTitle, false};
const ToolPanelSpec ToolPanelSpec::folderOrganizer{
    "FolderOrganizerView.qml", 720, 580, true, QSize(660, 520), LocalizationKey::organizeWindowTitle, true};
const ToolPanelSpec ToolPanelSpec::mediaTools{
    "MediaToolsView.qml", 780, 600, true, QSize(700, 520), LocalizationKey::mediaWindowTitle, true};

ToolWindowController::ToolWindowController(ToolPanelSpec spec, PanelFactory factory)
    : spec_(spec), factory_(std::move(factory))
{
}

// The panel goes before the model its view still binds to.
ToolWindowController::~ToolWindowController() { panel_.reset(); }

void ToolWindowController::present(std::unique_ptr<ToolViewModel> viewModel)
{
    if (!viewModel) return;
    // The previous model goes only after its view did: both are deleted later, in that order.
    std::unique_ptr<ToolViewModel> previous = std::exchange(currentViewModel_, std::move(viewModel));
    const auto releasePrevious = [&previous] {
        if (previous) previous.release()->deleteLater();
    };
    const auto title = QString::fromStdString(currentViewModel_->t(spec_.titleKey));
    if (panel_) {
        // The panel keeps its size and place; only what it shows changes.
        if (spec_.retitlesOnPresent) panel_->setTitle(title);
        content_.setContent(ViewFiles::url(QString::fromUtf8(spec_.viewFile)), currentViewModel_.get());
        releasePrevious();
    } else {
        content_.setContent(ViewFiles::url(QString::fromUtf8(spec_.viewFile)), currentViewModel_.get());
        PanelOptions options;
        options.title = title;
        options.floating = true;
        options.width = spec_.width;
        options.height = spec_.height;
        options.resizable = spec_.resizable;
        options.minimumSize = spec_.minimumSize;
        options.placement = PanelOptions::Placement::centred;
        try {
            panel_ = factory_(ViewFiles::url(QString::fromUtf8(toolPanelViewFile)), &content_, std::move(options));
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("a tool window cannot be shown: ") + error.what());
            return;
        }
    }
    // An activating panel comes to the front and takes the focus as it shows.
    panel_->show();
}

DropShelfWindowController::DropShelfWindowController(PanelFactory factory) : factory_(std::move(factory)) {}

DropShelfWindowController::~DropShelfWindowController()
{
    QObject::disconnect(modelGone_);
    panel_.reset();
}

void DropShelfWindowController::show(DropShelfViewModel& viewModel)
{
    if (viewObject_ != viewModel.viewObject()) {
        QObject::disconnect(modelGone_);
        viewObject_ = viewModel.viewObject();
        // The view binds to the model: a model that goes takes its panel along first.
        if (viewObject_)
            modelGone_ = QObject::connect(viewObject_.data(), &QObject::destroyed, [this] { panel_.reset(); });
    }
    model_ = &viewModel;
    viewModel.pruneMissingFiles();
    const auto title = QString::fromStdString(viewModel.windowTitle());
    if (panel_) {
        panel_->setTitle(title);
    } else {
        if (viewObject_.isNull()) {
            Log::info(logCategory, "the drop shelf has no view model yet; not shown");
            return;
        }
        PanelOptions options;
        options.title = title;
        options.floating = true;
        options.nonActivating = true;
        options.width = dropShelfWidth;
        options.height = dropShelfHeight;
        options.resizable = true;
        options.minimumSize = dropShelfMinimumSize;
        options.maximumSize = dropShelfMaximumSize;
        // The shelf's own view says what it is; the title bar stays empty.
        options.titleHidden = true;
        // Placed once, at the first show; later shows keep where the user moved it.
        options.placement = PanelOptions::Placement::rightCentre;
        options.screenInset = dropShelfScreenInset;
        try {
            panel_ =
                factory_(ViewFiles::url(QString::fromUtf8(dropShelfViewFile)), viewObject_.data(), std::move(options));
        } catch (const std::exception& error) {
            Log::error(logCategory, std::string("the drop shelf cannot be shown: ") + error.what());
            return;
        }
    }
    panel_->show();
}

void DropShelfWindowController::showAgain()
{
    if (viewObject_.isNull() || model_ == nullptr) {
        Log::info(logCategory, "the drop shelf has no view model; not shown");
        return;
    }
    show(*model_);
}

void DropShelfWindowController::hide()
{
    if (panel_) panel_->close();
}

void DropShelfWindowController::toggle(DropShelfViewModel& viewModel)
{
    if (panel_ && panel_->isVisible()) panel_->close();
    else show(viewModel);
}

bool DropShelfWindowController::isVisible() const { return panel_ && panel_->isVisible(); }

ToolWindowControllers::ToolWindowControllers(const PanelFactory& factory)
    : batchRename(ToolPanelSpec::batchRename, factory), checksum(ToolPanelSpec::checksum, factory),
      folderOrganizer(ToolPanelSpec::folderOrganizer, factory), mediaTools(ToolPanelSpec::mediaTools, factory),
      dropShelf(factory)
{
}

}  // namespace quorvex
