#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QClipboard;

namespace quorvex {

// The desktop's general clipboard, as the commands that copy text or files use it.
class GeneralPasteboard {
public:
    virtual ~GeneralPasteboard() = default;
    virtual void setText(const std::string& text) = 0;
    [[nodiscard]] virtual std::optional<std::string> text() const = 0;
    // Files as "text/uri-list" (any byte of a name survives), as the file managers' own lists
    // flagged copy ("x-special/gnome-copied-files", "application/x-kde-cutselection") and their
    // paths as plain text, one a line.
    virtual void setFiles(const std::vector<std::filesystem::path>& files) = 0;
    // The same lists flagged cut ("cut" first in "x-special/gnome-copied-files", "1" in
    // "application/x-kde-cutselection"): the file manager's own Paste moves them.
    virtual void setCutFiles(const std::vector<std::filesystem::path>& files) = 0;
    [[nodiscard]] virtual std::vector<std::filesystem::path> files() const = 0;
    // The file manager that put the files there marked them cut: the first line of
    // "x-special/gnome-copied-files" is "cut", or "application/x-kde-cutselection" is "1".
    // Another program's list of that form is asked for only while one X11 transfer carries it
    // (GNOME Files writes it out on its main loop and hangs for good when it must go in parts);
    // a longer one is not read, and counts as not cut.
    [[nodiscard]] virtual bool filesAreCut() const = 0;
    // Whether filesAreCut can tell: false when the files of another program are marked only in a
    // list too long to be asked for.
    [[nodiscard]] virtual bool cutMarkReadable() const = 0;
    // Grows with every change of the contents, by us or anyone else: on X11 every new owner of
    // CLIPBOARD (XFixes reports it to Qt), the same owner taking it again too.
    [[nodiscard]] virtual long changeCount() const = 0;
    // This program put what the clipboard holds there.
    [[nodiscard]] virtual bool ownsContents() const = 0;
    // Leaves the clipboard empty.
    virtual void clear() = 0;
};

class QtGeneralPasteboard final : public GeneralPasteboard {
public:
    QtGeneralPasteboard();
    ~QtGeneralPasteboard() override;
    QtGeneralPasteboard(const QtGeneralPasteboard&) = delete;
    QtGeneralPasteboard& operator=(const QtGeneralPasteboard&) = delete;

    void setText(const std::string& text) override;
    [[nodiscard]] std::optional<std::string> text() const override;
    void setFiles(const std::vector<std::filesystem::path>& files) override;
    void setCutFiles(const std::vector<std::filesystem::path>& files) override;
    [[nodiscard]] std::vector<std::filesystem::path> files() const override;
    [[nodiscard]] bool filesAreCut() const override;
    [[nodiscard]] bool cutMarkReadable() const override;
    [[nodiscard]] long changeCount() const override { return changeCount_; }
    [[nodiscard]] bool ownsContents() const override;
    void clear() override;

private:
    void putFiles(const std::vector<std::filesystem::path>& files, bool cut);

    QPointer<QClipboard> clipboard_;
    QMetaObject::Connection watch_;
    long changeCount_ = 0;
};

}  // namespace quorvex
