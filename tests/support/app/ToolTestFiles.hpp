#pragma once

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace quorvex::testing {

// A small PNG of one colour at `path`.
inline std::filesystem::path writeSolidPNG(const std::filesystem::path& path, Qt::GlobalColor colour = Qt::red)
{
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(colour);
    EXPECT_TRUE(picture.save(QString::fromStdString(path.string()), "PNG"));
    return path;
}

// The files a PDF merge wrote in `folder` (named "Merged…").
inline std::vector<std::filesystem::path> mergedPDFsIn(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("Merged")) found.push_back(entry.path());
    return found;
}

}  // namespace quorvex::testing
