#pragma once

#include "app/platform/UserPrompts.hpp"

#include <deque>
#include <functional>
#include <utility>

namespace quorvex::testing {

// Answers each question at once from what the test queued (the first button, a cancel, nothing
// chosen when nothing is queued) and keeps the questions.
class FakeUserPrompts final : public UserPrompts {
public:
    std::vector<AlertRequest> alerts;
    std::vector<OpenPanelRequest> openPanels;
    std::vector<SavePanelRequest> savePanels;
    std::vector<std::pair<AlertRequest, AlertTextField>> textAlerts;
    std::deque<int> alertAnswers;
    std::deque<std::optional<std::string>> textAnswers;
    // Absent is a cancel; without answers the field's text is taken as it stands.
    std::deque<std::optional<std::string>> textAlertAnswers;
    // Runs while an open panel is up, before its answer is taken (a test reads the state shown
    // meanwhile, or changes access as the user would in another program).
    std::function<void(const OpenPanelRequest&)> onOpenPanel;
    // Runs while an alert is up, before its answer is taken (a test quits meanwhile).
    std::function<void(const AlertRequest&)> onAlert;
    // The same for a question with a text field.
    std::function<void(const AlertRequest&)> onTextAlert;
    std::deque<std::vector<std::filesystem::path>> openAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;

    int runAlert(const AlertRequest& request) override
    {
        alerts.push_back(request);
        if (onAlert) onAlert(request);
        return take(alertAnswers, firstButtonReturn);
    }
    std::optional<std::string> promptText(const std::string&, const std::string&, const std::string&) override
    {
        return take(textAnswers, std::optional<std::string>());
    }
    std::optional<std::string> runTextAlert(const AlertRequest& request, const AlertTextField& field) override
    {
        textAlerts.emplace_back(request, field);
        if (onTextAlert) onTextAlert(request);
        return take(textAlertAnswers, std::optional<std::string>(field.text));
    }
    std::vector<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) override
    {
        openPanels.push_back(request);
        if (onOpenPanel) onOpenPanel(request);
        return take(openAnswers, std::vector<std::filesystem::path>());
    }
    std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest& request) override
    {
        savePanels.push_back(request);
        return take(saveAnswers, std::optional<std::filesystem::path>());
    }

private:
    template <typename T>
    static T take(std::deque<T>& answers, T fallback)
    {
        if (answers.empty()) return fallback;
        auto answer = std::move(answers.front());
        answers.pop_front();
        return answer;
    }
};

}  // namespace quorvex::testing
