#pragma once

#include "app/platform/UserPrompts.hpp"

#include <deque>

namespace quorvex::testing {

// Answers each question at once from what the test queued (the first button, a cancel, nothing
// chosen when nothing is queued) and keeps the questions.
class FakeUserPrompts final : public UserPrompts {
public:
    std::vector<AlertRequest> alerts;
    std::vector<OpenPanelRequest> openPanels;
    std::vector<SavePanelRequest> savePanels;
    std::deque<int> alertAnswers;
    std::deque<std::optional<std::string>> textAnswers;
    std::deque<std::vector<std::filesystem::path>> openAnswers;
    std::deque<std::optional<std::filesystem::path>> saveAnswers;

    int runAlert(const AlertRequest& request) override
    {
        alerts.push_back(request);
        return take(alertAnswers, firstButtonReturn);
    }
    std::optional<std::string> promptText(const std::string&, const std::string&, const std::string&) override
    {
        return take(textAnswers, std::optional<std::string>());
    }
    std::vector<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) override
    {
        openPanels.push_back(request);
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
