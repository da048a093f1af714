#pragma once

#include "core/model/CutSession.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvex {

class GeneralPasteboard;

// Keeps the desktop clipboard to what is staged, so a file manager's own Paste moves only what
// our Paste would. A cut goes there in the file managers' own form, flagged cut; a cut of more
// than `maximumListedItems` goes there only as its paths in plain text, since GNOME Files reads
// again every file a clipboard cut names at each start and in each new window, and beyond that
// size it stays busy longer than a user waits. A copy, an empty session or a quit take back a
// cut of ours; whatever another program put there since is never touched. Main thread.
class StagedClipboard {
public:
    // GNOME Files 43 stays busy about 3 s at each start with this many files cut on the clipboard
    // (bench/files_cut).
    static constexpr std::size_t maximumListedItems = 200;

    explicit StagedClipboard(GeneralPasteboard& pasteboard) : pasteboard_(pasteboard) {}

    // Follows the session: called at start and after every change of it.
    void show(const CutSession& session);
    // Takes back what we put there, on quit.
    void release();

private:
    enum class Shown { cutFiles, paths };

    [[nodiscard]] bool stillOurs() const;

    GeneralPasteboard& pasteboard_;
    // What we put there last, and the clipboard's change count right after.
    std::optional<Shown> shown_;
    // Its paths, each ended by a NUL (which no path holds): a cut of 100,000 items kept as
    // paths of their own would cost four times as much.
    std::string shownPaths_;
    long shownChangeCount_ = 0;
};

}  // namespace quorvex
