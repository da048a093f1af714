#pragma once

// Volumes of the kinds the hostile-world kit's fs-zoo makes, one kind per test:
// ext4 without birth times, an overlay, FAT and exFAT through FUSE, and the rest.

#include "tests/support/FsZoo.hpp"
#include "tests/support/MachineLimits.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/stat.h>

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
        if (!mountsOfOurOwn(whyNot)) return nullptr;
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

    // Unplugs the volume and plugs it back on another loop device, so that it comes back under
    // another device number, as a disk plugged into another port does. False, with the reason in
    // `whyNot`, where that cannot be done.
    bool unplugAndPlugBackElsewhere(std::string& whyNot)
    {
        struct stat before {};
        if (::stat(path_.c_str(), &before) != 0) {
            whyNot = "the volume cannot be read before it is unplugged";
            return false;
        }
        // The loop device just freed can still be detaching, or be taken and freed by another
        // test's volume meanwhile, so the volume may come back on it after all: then again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (!unplugAndPlugBack(whyNot)) return false;
            struct stat after {};
            if (::stat(path_.c_str(), &after) == 0 && after.st_dev != before.st_dev) return true;
        }
        whyNot = "the volume came back on its own loop device five times";
        return false;
    }

private:
    // One unplug and plug back, with the loop device the volume left held meanwhile.
    bool unplugAndPlugBack(std::string& whyNot)
    {
        const auto kind = path_.filename().string();
        const auto zoo = "'" + tool_.string() + "' ";
        const auto dir = " '" + folder_.string() + "' " + kind + " >/dev/null 2>&1";
        // The loop device the volume is on now; a FUSE volume has none.
        const auto device = readCommand("findmnt -n -o SOURCE --target '" + path_.string() + "' 2>/dev/null");
        if (std::system((zoo + "gone" + dir).c_str()) != 0) {
            whyNot = "fs-zoo cannot unplug " + kind;
            return false;
        }
        const auto holder = folder_ / ".held-loop";
        std::filesystem::resize_file(writeHolder(holder), 1 << 20);
        std::string held;
        if (device.starts_with("/dev/loop") &&
            std::system(("losetup '" + device + "' '" + holder.string() + "' >/dev/null 2>&1").c_str()) == 0)
            held = device;
        if (held.empty()) held = readCommand("losetup --find --show '" + holder.string() + "' 2>/dev/null");
        const bool back = std::system((zoo + "back" + dir).c_str()) == 0;
        if (!held.empty()) (void)std::system(("losetup -d '" + held + "' >/dev/null 2>&1").c_str());
        if (!back) whyNot = "fs-zoo cannot plug " + kind + " back";
        else if (held.empty()) whyNot = "no loop device could be held";
        return back && !held.empty();
    }

    static const std::filesystem::path& writeHolder(const std::filesystem::path& file)
    {
        if (std::FILE* out = std::fopen(file.c_str(), "w")) std::fclose(out);
        return file;
    }
    static std::string readCommand(const std::string& command)
    {
        std::string text;
        if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
            ::pclose(pipe);
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        return text;
    }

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
