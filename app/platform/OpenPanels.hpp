#pragma once

#include "app/platform/PanelHost.hpp"

#include <functional>
#include <memory>

namespace quorvex {

// Every window of the application, made through one factory: which of them are shown, and a call
// each time one of them closes. Main thread only.
class OpenPanels {
public:
    explicit OpenPanels(PanelFactory factory);
    ~OpenPanels();
    OpenPanels(const OpenPanels&) = delete;
    OpenPanels& operator=(const OpenPanels&) = delete;

    // Makes panels through the given factory and counts them.
    [[nodiscard]] PanelFactory factory();
    // Some window of the application is on screen.
    [[nodiscard]] bool isAnyShown() const;
    // Runs after any of the panels went from shown to hidden (after its own onClosed).
    std::function<void()> onClosed;

private:
    class CountedPanel;
    struct Shared;
    PanelFactory factory_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace quorvex
