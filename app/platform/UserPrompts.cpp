/*
 * Shows modal Qt dialogs, returns the user's answers, and holds other work back while a dialog is
 * up. A dialog's exec runs an event loop of its own, so posted work could otherwise start in the
 * middle of a prompt. Each dialog is therefore counted by a ShownPrompt, and work given to
 * PromptQueue waits until the count is 0. The count, the queue and the draining flag have no lock
 * and belong to the main thread.
 */
#include "app/platform/UserPrompts.hpp"

#include "app/platform/MainThread.hpp"
#include "app/platform/SymbolImages.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <deque>

namespace quorvex {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The prompt's symbol, a symbolic one in the palette's text colour; null without one.
QPixmap symbolPixmap(const std::string& symbol)
{
    if (symbol.empty()) return {};
    const auto icon = SymbolImages::icon(symbol);
    if (icon.isNull()) return {};
    return SymbolImages::inked(icon.pixmap(64, 64), QApplication::palette().color(QPalette::WindowText));
}

QMessageBox::Icon iconOf(AlertStyle style)
{
    switch (style) {
    case AlertStyle::informational: return QMessageBox::Information;
    case AlertStyle::critical: return QMessageBox::Critical;
    // Leaves the switch for the return below, which also covers a value outside the enumeration.
    case AlertStyle::warning: break;
    }
    return QMessageBox::Warning;
}

// The style's own picture for the alert's kind, as a message box shows it.
QPixmap standardPixmap(AlertStyle style)
{
    const auto which = style == AlertStyle::informational ? QStyle::SP_MessageBoxInformation
                       : style == AlertStyle::critical    ? QStyle::SP_MessageBoxCritical
                                                          : QStyle::SP_MessageBoxWarning;
    return QApplication::style()->standardIcon(which).pixmap(64, 64);
}

std::filesystem::path pathOf(const QString& file)
{
    // Converts to the byte form the file system uses, the reverse of the decodeName calls in the
    // file panels.
    const auto bytes = QFile::encodeName(file);
    return std::filesystem::path(bytes.toStdString());
}

// A count and not a flag, since prompts can nest: with two open, closing the inner one must not
// release the waiting work.
int shownPrompts = 0;
std::deque<std::function<void()>> waitingWork;
bool isDraining = false;

// Runs the waiting work in order until a prompt comes up; the end of that prompt posts the
// next turn. Called from the event loop, never inside a prompt's caller.
void drainWaitingWork()
{
    // Work that shows a prompt runs an event loop in which another posted drain can fire. It must
    // return here, or the next work would start inside the first.
    if (isDraining) return;
    isDraining = true;
    while (shownPrompts == 0 && !waitingWork.empty()) {
        // Taken off the queue before it runs, because the work may itself add to the queue.
        auto work = std::move(waitingWork.front());
        waitingWork.pop_front();
        work();
    }
    isDraining = false;
}

// The zero timer fires only after control is back in an event loop. Posting more than once does no
// harm, as a later drain finds the queue empty.
void postDrain() { QTimer::singleShot(0, QCoreApplication::instance(), drainWaitingWork); }

}  // namespace

namespace PromptQueue {

// Waiting work counts as busy even with no prompt up. Otherwise new work could overtake it between
// the end of a prompt and the posted drain.
bool isBusy()
{
    // The work being drained runs as if nothing waited behind it.
    return shownPrompts > 0 || (!waitingWork.empty() && !isDraining);
}

void runWhenNoPromptIsShown(std::function<void()> work)
{
    // When nothing is in the way the work runs right here, before the call returns; otherwise it
    // runs later from the event loop.
    if (!isBusy()) {
        work();
        return;
    }
    waitingWork.push_back(std::move(work));
    // While a prompt is up, its ShownPrompt posts the drain when it ends. Without one, the drain
    // must be posted here.
    if (shownPrompts == 0) postDrain();
}

void runOnMainLoopInTurn(std::function<void()> work)
{
    // Posted first, so whether a prompt is in the way is decided when the main loop gets to it,
    // not at the time of the call.
    MainThread::post([work = std::move(work)]() mutable { runWhenNoPromptIsShown(std::move(work)); });
}

Executor inTurnOf(QObject& receiver)
{
    // QPointer turns null when the receiver is destroyed; work whose receiver is gone when the
    // posted call runs is dropped.
    return [receiver = QPointer<QObject>(&receiver)](std::function<void()> work) {
        MainThread::post([receiver, work = std::move(work)]() mutable {
            if (receiver) runWhenNoPromptIsShown(std::move(work));
        });
    };
}

ShownPrompt::ShownPrompt() { ++shownPrompts; }

ShownPrompt::~ShownPrompt()
{
    // After the prompt's caller has finished with the answer.
    if (--shownPrompts == 0 && !waitingWork.empty()) postDrain();
}

}  // namespace PromptQueue

// The answer is firstButtonReturn plus the index in request.buttons: with {"Cancel", "Delete"}, a
// click on Delete returns firstButtonReturn + 1.
int QtUserPrompts::runAlert(const AlertRequest& request)
{
    QMessageBox box;
    box.setIcon(iconOf(request.style));
    // Comes after setIcon, because the later of the two calls decides the picture.
    if (const auto symbol = symbolPixmap(request.iconSymbol); !symbol.isNull()) box.setIconPixmap(symbol);
    box.setText(qt(request.messageText));
    box.setInformativeText(qt(request.informativeText));
    if (request.floating) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    std::vector<QPushButton*> buttons;
    for (std::size_t index = 0; index < request.buttons.size(); ++index) {
        // Roles only guide the style in arranging the buttons. The answer is found by comparing
        // button pointers, so their order on screen does not matter.
        const bool destructive = index == 1 && request.secondButtonIsDestructive;
        buttons.push_back(box.addButton(qt(request.buttons[index]),
                                        destructive
                                            ? QMessageBox::DestructiveRole
                                            : (index == 0 ? QMessageBox::RejectRole : QMessageBox::AcceptRole)));
    }
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    // Return and Escape both choose the first button, so callers should put the choice that is
    // right for a dismissed alert there.
    box.setEscapeButton(buttons.front());
    {
        const PromptQueue::ShownPrompt shown;
        box.exec();
    }
    for (std::size_t index = 0; index < buttons.size(); ++index)
        if (box.clickedButton() == buttons[index]) return firstButtonReturn + static_cast<int>(index);
    return firstButtonReturn;
}

std::optional<std::string> QtUserPrompts::promptText(const std::string& title, const std::string& message,
                                                     const std::string& initialText)
{
    // Tells a cancelled prompt from an empty text that was accepted: the first gives nullopt, the
    // second an empty string.
    bool accepted = false;
    const PromptQueue::ShownPrompt shown;
    const auto text =
        QInputDialog::getText(nullptr, qt(title), qt(message), QLineEdit::Normal, qt(initialText), &accepted);
    if (!accepted) return std::nullopt;
    return text.toStdString();
}

// Unlike in runAlert, the first button accepts and the others reject. Only the first returns the
// text; another button, Escape or closing the window returns nullopt.
std::optional<std::string> QtUserPrompts::runTextAlert(const AlertRequest& request, const AlertTextField& field)
{
    QDialog dialog;
    dialog.setWindowTitle(qt(request.messageText));
    if (request.floating) dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QGridLayout(&dialog);
    auto* icon = new QLabel(&dialog);
    const auto symbol = symbolPixmap(request.iconSymbol);
    icon->setPixmap(symbol.isNull() ? standardPixmap(request.style) : symbol);
    icon->setAlignment(Qt::AlignTop);
    // The picture spans the three rows of message, informative text and field; the buttons take
    // row 3 across both columns.
    layout->addWidget(icon, 0, 0, 3, 1);
    auto* message = new QLabel(qt(request.messageText), &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    layout->addWidget(message, 0, 1);
    auto* informative = new QLabel(qt(request.informativeText), &dialog);
    informative->setWordWrap(true);
    layout->addWidget(informative, 1, 1);
    auto* edit = new QLineEdit(qt(field.text), &dialog);
    edit->setObjectName("alertTextField");
    edit->setPlaceholderText(qt(field.placeholder));
    edit->setFixedWidth(field.width);
    layout->addWidget(edit, 2, 1);

    auto* buttons = new QDialogButtonBox(&dialog);
    // Never empty, so titles[0] below is valid.
    const auto titles = request.buttons.empty() ? std::vector<std::string>{"OK"} : request.buttons;
    QPushButton* action = buttons->addButton(qt(titles[0]), QDialogButtonBox::AcceptRole);
    action->setDefault(true);
    for (std::size_t index = 1; index < titles.size(); ++index)
        buttons->addButton(qt(titles[index]), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons, 3, 0, 1, 2);

    edit->setFocus();
    // Selected once the dialog is up, so typing replaces the suggestion.
    QTimer::singleShot(0, edit, [edit] { edit->selectAll(); });
    const PromptQueue::ShownPrompt shown;
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The field is a child of the dialog, so its text is copied out before the dialog goes out of
    // scope.
    return edit->text().toStdString();
}

std::vector<std::filesystem::path> QtUserPrompts::runOpenPanel(const OpenPanelRequest& request)
{
    QFileDialog dialog(nullptr, qt(request.message), QFile::decodeName(request.initialDirectory.c_str()));
    if (request.chooseFolders) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // The platform's folder chooser takes one folder; ours takes several.
        if (request.multiple) dialog.setOption(QFileDialog::DontUseNativeDialog);
    } else {
        dialog.setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (request.multiple && request.chooseFolders) {
        // In directory mode the views allow a single selection, so it is widened here. That needs
        // Qt's own dialog, chosen above, since a native one is not made of these views.
        for (auto* view : dialog.findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    std::vector<std::filesystem::path> chosen;
    const PromptQueue::ShownPrompt shown;
    // Cancelling gives an empty list, not an error.
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const auto& file : dialog.selectedFiles()) chosen.push_back(pathOf(file));
    return chosen;
}

std::optional<std::filesystem::path> QtUserPrompts::runSavePanel(const SavePanelRequest& request)
{
    QFileDialog dialog(nullptr, qt(request.message), QFile::decodeName(request.initialDirectory.c_str()));
    // In save mode Qt itself asks before an existing file is chosen.
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(qt(request.suggestedName));
    const PromptQueue::ShownPrompt shown;
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return pathOf(dialog.selectedFiles().first());
}

}  // namespace quorvex
