#pragma once

#include "platform/Executor.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

class QObject;

namespace quorvex {

enum class AlertStyle { warning, informational, critical };

// A modal alert. Its answer is 1000 for the first button, 1001 for the second and so on. The
// first button changes nothing and answers Escape; the second may be marked destructive.
struct AlertRequest {
    AlertStyle style = AlertStyle::warning;
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    bool secondButtonIsDestructive = false;
    bool floating = false;   // above ordinary windows
    std::string iconSymbol;  // a symbol name; empty for the style's own icon
};

inline constexpr int firstButtonReturn = 1000;

// A text field under an alert's texts, shown with its text fully selected.
struct AlertTextField {
    std::string text;
    std::string placeholder;
    int width = 290;
};

struct OpenPanelRequest {
    std::string message;
    std::filesystem::path initialDirectory;
    bool chooseFolders = false;  // folders, else files
    bool multiple = false;
};

struct SavePanelRequest {
    std::string message;
    std::filesystem::path initialDirectory;
    std::string suggestedName;
};

// The questions the application asks people. Each call runs modally and returns the answer.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    virtual int runAlert(const AlertRequest& request) = 0;
    // The text typed, or absent when cancelled.
    virtual std::optional<std::string> promptText(const std::string& title, const std::string& message,
                                                  const std::string& initialText) = 0;
    // An alert with a text field whose first button is the action and whose second cancels
    // (Escape too): the field's text when the first button was chosen, else absent.
    virtual std::optional<std::string> runTextAlert(const AlertRequest& request, const AlertTextField& field) = 0;
    // The items chosen; empty when cancelled.
    virtual std::vector<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) = 0;
    virtual std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest& request) = 0;
};

// One prompt at a time, process-wide, on the main thread. A prompt runs a nested event loop,
// and work that comes in through it (a command, a URL) may ask the user in turn: a prompt
// inside the prompt, without end while commands keep coming. Such work waits here instead and
// runs in the order it came once no prompt is up; the rest of the application goes on.
namespace PromptQueue {

// A prompt is up, or work still waits for one that was (and the caller is not that work).
[[nodiscard]] bool isBusy();
// Runs `work` at once when the queue is not busy, else after the prompt and the work queued
// before it. As the executor of MainThread::callbackTo it makes every way in that may end in a
// prompt (a hot key, the file manager's shortcuts, the Services entries, a tool window's
// question, a background result) wait its turn.
void runWhenNoPromptIsShown(std::function<void()> work);
// Queues `work` on a later turn of the main loop, from any thread; there it waits as above. An
// answer to a call is then given once the call is handed on, never after a prompt it opens.
void runOnMainLoopInTurn(std::function<void()> work);
// runOnMainLoopInTurn for the work of one receiver: work that reaches the main loop after its
// receiver is gone takes no turn, so it holds up nothing behind it.
[[nodiscard]] Executor inTurnOf(QObject& receiver);

// Marks a prompt as up for as long as it lives; every dialog of QtUserPrompts holds one.
class ShownPrompt {
public:
    ShownPrompt();
    ~ShownPrompt();
    ShownPrompt(const ShownPrompt&) = delete;
    ShownPrompt& operator=(const ShownPrompt&) = delete;
};

}  // namespace PromptQueue

// Message boxes and file dialogs of Qt Widgets, each shown as a ShownPrompt.
class QtUserPrompts final : public UserPrompts {
public:
    int runAlert(const AlertRequest& request) override;
    std::optional<std::string> promptText(const std::string& title, const std::string& message,
                                          const std::string& initialText) override;
    std::optional<std::string> runTextAlert(const AlertRequest& request, const AlertTextField& field) override;
    std::vector<std::filesystem::path> runOpenPanel(const OpenPanelRequest& request) override;
    std::optional<std::filesystem::path> runSavePanel(const SavePanelRequest& request) override;
};

}  // namespace quorvex
