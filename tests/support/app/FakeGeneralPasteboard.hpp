#pragma once

#include "app/platform/GeneralPasteboard.hpp"

namespace quorvex::testing {

// A clipboard in memory; "someone else" changes it through the same calls.
class FakeGeneralPasteboard final : public GeneralPasteboard {
public:
    void setText(const std::string& text) override
    {
        text_ = text;
        files_.clear();
        cut = false;
        markReadable = true;
        owned = true;
        ++changeCount_;
    }
    [[nodiscard]] std::optional<std::string> text() const override { return text_; }
    void setFiles(const std::vector<std::filesystem::path>& files) override
    {
        files_ = files;
        cut = false;
        markReadable = true;
        std::string paths;
        for (const auto& file : files) paths += (paths.empty() ? "" : "\n") + file.string();
        text_ = paths;
        owned = true;
        ++changeCount_;
    }
    void setCutFiles(const std::vector<std::filesystem::path>& files) override
    {
        setFiles(files);
        cut = true;
    }
    [[nodiscard]] std::vector<std::filesystem::path> files() const override { return files_; }
    [[nodiscard]] bool filesAreCut() const override { return cut && markReadable; }
    [[nodiscard]] bool cutMarkReadable() const override { return markReadable; }
    [[nodiscard]] long changeCount() const override { return changeCount_; }
    [[nodiscard]] bool ownsContents() const override { return owned; }
    void clear() override
    {
        text_.reset();
        files_.clear();
        cut = false;
        markReadable = true;
        owned = false;
        ++changeCount_;
    }
    // Another program takes the clipboard with these files.
    void takenByAnotherProgram(const std::vector<std::filesystem::path>& files, bool isCut)
    {
        setFiles(files);
        cut = isCut;
        owned = false;
    }
    // What filesAreCut answers; setFiles, like ours, writes a copy, setCutFiles a cut.
    bool cut = false;
    // Whether the cut mark can be read (another program's list is short enough to be asked for).
    bool markReadable = true;
    // Whether this program put the contents there.
    bool owned = false;

private:
    std::optional<std::string> text_;
    std::vector<std::filesystem::path> files_;
    long changeCount_ = 0;
};

}  // namespace quorvex::testing
