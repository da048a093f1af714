#pragma once

// Volumes of the kinds the hostile-world kit's fs-zoo makes, one kind per test:
// ext4 without birth times, an overlay, FAT and exFAT through FUSE, and the rest.

#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvex::testing {

class ZooVolume {
public:
    // One volume of `kind` under `folder` (which must not hold a zoo yet); null, with the reason
    // in `whyNot`, where this machine cannot make it (no root, a tool or /dev/fuse missing). For
    // an overlay, `folder/overlay-lower` is its lower layer: fill it first.
    static std::unique_ptr<ZooVolume> up(const std::filesystem::path& folder, const std::string& kind,
                                         std::string& whyNot)
    {
        const auto tool = hostileKitTool("fs-zoo");
        const auto log = folder / ".fs-zoo.log";
        const auto command =
            "'" + tool.string() + "' up '" + folder.string() + "' --kinds " + kind + " >'" + log.string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) {
            whyNot = "fs-zoo cannot make a " + kind + " volume here: " + firstLine(log);
            (void)std::system(("'" + tool.string() + "' down '" + folder.string() + "' >/dev/null 2>&1").c_str());
            return nullptr;
        }
        auto volume = std::unique_ptr<ZooVolume>(new ZooVolume(tool, folder, folder / kind));
        volume->features_ = readAll(log);
        return volume;
    }

    ~ZooVolume()
    {
        (void)std::system(("'" + tool_.string() + "' down '" + folder_.string() + "' >/dev/null 2>&1").c_str());
    }
    ZooVolume(const ZooVolume&) = delete;
    ZooVolume& operator=(const ZooVolume&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // The features fs-zoo found on it ("nobtime", "no-noreplace-rename", ...).
    [[nodiscard]] bool has(const std::string& feature) const
    {
        return features_.find("," + feature + ",") != std::string::npos ||
               features_.find("," + feature + "\n") != std::string::npos ||
               features_.find("=" + feature + ",") != std::string::npos;
    }

private:
    ZooVolume(std::filesystem::path tool, std::filesystem::path folder, std::filesystem::path path)
        : tool_(std::move(tool)), folder_(std::move(folder)), path_(std::move(path))
    {
    }

    static std::string readAll(const std::filesystem::path& file)
    {
        std::string text;
        if (std::FILE* in = std::fopen(file.c_str(), "r")) {
            char buffer[4096];
            while (const auto read = std::fread(buffer, 1, sizeof buffer, in)) text.append(buffer, read);
            std::fclose(in);
        }
        return text;
    }
    static std::string firstLine(const std::filesystem::path& file)
    {
        const auto text = readAll(file);
        return text.substr(0, text.find('\n'));
    }

    std::filesystem::path tool_;
    std::filesystem::path folder_;
    std::filesystem::path path_;
    std::string features_;
};

}  // namespace quorvex::testing
