#pragma once

#include "app/main-window/DashboardViewModel.hpp"
#include "app/platform/PanelHost.hpp"

#include <functional>
#include <memory>

namespace quorvex {

class AppCoordinatorViewModel;

// The application's one regular window: the dashboard view bound to its own model, which reads the
// coordinator. The model lives as long as the window and the banner in the coordinator, so
// closing and showing it again keeps the tab, the forms and the banner.
class DashboardWindow {
public:
    static constexpr int defaultWidth = 820;
    static constexpr int defaultHeight = 580;
    // What the dashboard's content needs, so nothing of it is clipped.
    static constexpr int minimumWidth = 780;
    static constexpr int minimumHeight = 520;

    // Throws std::runtime_error when the view does not load.
    DashboardWindow(AppCoordinatorViewModel& coordinator, MainWindowOperations operations, const PanelFactory& panels);
    ~DashboardWindow();
    DashboardWindow(const DashboardWindow&) = delete;
    DashboardWindow& operator=(const DashboardWindow&) = delete;

    // Brings the window to the front; once it is up, the coordinator reloads everything.
    void show();
    void close();
    [[nodiscard]] bool isVisible() const { return panel_->isVisible(); }
    [[nodiscard]] Panel& panel() { return *panel_; }
    [[nodiscard]] DashboardViewModel& model() { return model_; }

    // Called each time the window goes from shown to hidden.
    std::function<void()> onClosed;

    [[nodiscard]] static PanelOptions panelOptions();

private:
    AppCoordinatorViewModel& coordinator_;
    DashboardViewModel model_;
    std::unique_ptr<Panel> panel_;
};

}  // namespace quorvex
