#include "app/platform/OpenPanels.hpp"

#include <algorithm>
#include <vector>

namespace quorvex {

// The panels alive and the owner's close call; held by every panel, so a panel outliving the
// owner (or the owner outliving a panel) touches nothing gone.
struct OpenPanels::Shared {
    std::vector<const Panel*> panels;
    OpenPanels* owner = nullptr;
};

class OpenPanels::CountedPanel final : public Panel {
public:
    CountedPanel(std::unique_ptr<Panel> panel, std::shared_ptr<Shared> shared)
        : panel_(std::move(panel)), shared_(std::move(shared))
    {
        shared_->panels.push_back(this);
        panel_->onClosed = [this] {
            // The owner's call comes last: by then the controller has seen its own close.
            if (onClosed) onClosed();
            if (shared_->owner != nullptr && shared_->owner->onClosed) shared_->owner->onClosed();
        };
    }
    ~CountedPanel() override { std::erase(shared_->panels, this); }

    void show() override { panel_->show(); }
    void showBeside(const QRect& anchor) override { panel_->showBeside(anchor); }
    void close() override { panel_->close(); }
    [[nodiscard]] bool isVisible() const override { return panel_->isVisible(); }
    void setTitle(const QString& title) override { panel_->setTitle(title); }
    void setModel(QObject* model) override { panel_->setModel(model); }

private:
    std::unique_ptr<Panel> panel_;
    std::shared_ptr<Shared> shared_;
};

OpenPanels::OpenPanels(PanelFactory factory) : factory_(std::move(factory)), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
}

OpenPanels::~OpenPanels() { shared_->owner = nullptr; }

PanelFactory OpenPanels::factory()
{
    return [factory = factory_, shared = shared_](const QUrl& view, QObject* model,
                                                  PanelOptions options) -> std::unique_ptr<Panel> {
        auto panel = factory(view, model, std::move(options));
        if (!panel) return panel;
        return std::make_unique<CountedPanel>(std::move(panel), shared);
    };
}

bool OpenPanels::isAnyShown() const
{
    return std::ranges::any_of(shared_->panels, [](const Panel* panel) { return panel->isVisible(); });
}

}  // namespace quorvex
