#include "app/platform/UserPrompts.hpp"

#include "app/platform/SymbolImages.hpp"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace quorvex {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QMessageBox::Icon iconOf(AlertStyle style)
{
    switch (style) {
    case AlertStyle::informational: return QMessageBox::Information;
    case AlertStyle::critical: return QMessageBox::Critical;
    case AlertStyle::warning: break;
    }
    return QMessageBox::Warning;
}

std::filesystem::path pathOf(const QString& file)
{
    const auto bytes = QFile::encodeName(file);
    return std::filesystem::path(bytes.toStdString());
}

}  // namespace

int QtUserPrompts::runAlert(const AlertRequest& request)
{
    QMessageBox box;
    box.setIcon(iconOf(request.style));
    if (!request.iconSymbol.empty()) {
        const auto icon = SymbolImages::icon(request.iconSymbol);
        if (!icon.isNull()) box.setIconPixmap(icon.pixmap(64, 64));
    }
    box.setText(qt(request.messageText));
    box.setInformativeText(qt(request.informativeText));
    if (request.floating) box.setWindowFlag(Qt::WindowStaysOnTopHint);
    std::vector<QPushButton*> buttons;
    for (std::size_t index = 0; index < request.buttons.size(); ++index) {
        const bool destructive = index == 1 && request.secondButtonIsDestructive;
        buttons.push_back(box.addButton(qt(request.buttons[index]),
                                        destructive ? QMessageBox::DestructiveRole
                                                    : (index == 0 ? QMessageBox::RejectRole : QMessageBox::AcceptRole)));
    }
    if (buttons.empty()) buttons.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(buttons.front());
    box.setEscapeButton(buttons.front());
    box.exec();
    for (std::size_t index = 0; index < buttons.size(); ++index)
        if (box.clickedButton() == buttons[index]) return firstButtonReturn + static_cast<int>(index);
    return firstButtonReturn;
}

std::optional<std::string> QtUserPrompts::promptText(const std::string& title, const std::string& message,
                                                     const std::string& initialText)
{
    bool accepted = false;
    const auto text = QInputDialog::getText(nullptr, qt(title), qt(message), QLineEdit::Normal, qt(initialText), &accepted);
    if (!accepted) return std::nullopt;
    return text.toStdString();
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
        for (auto* view : dialog.findChildren<QAbstractItemView*>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    std::vector<std::filesystem::path> chosen;
    if (dialog.exec() != QDialog::Accepted) return chosen;
    for (const auto& file : dialog.selectedFiles()) chosen.push_back(pathOf(file));
    return chosen;
}

std::optional<std::filesystem::path> QtUserPrompts::runSavePanel(const SavePanelRequest& request)
{
    QFileDialog dialog(nullptr, qt(request.message), QFile::decodeName(request.initialDirectory.c_str()));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.selectFile(qt(request.suggestedName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    return pathOf(dialog.selectedFiles().first());
}

}  // namespace quorvex
