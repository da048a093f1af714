/*
 * Checks that choices made on the converter settings end up in the options a conversion gets, and
 * that the string and number setters meant for the view ignore values they do not know. One
 * settings object runs through the whole test, so each later expectation builds on the values set
 * before it.
 */
#include "app/media/MediaConverterSettings.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorvex {
namespace {

using namespace quorvex::testing;

TEST(MediaConverterSettingsTests, TheChoicesReachTheConversionAndTheViewsFormsRefuseUnknownValues)
{
    TransferWindowTexts texts;
    MediaConverterSettings settings(texts.localization());
    const ImageConversionOptions defaults = settings.options();
    EXPECT_EQ(defaults, ImageConversionOptions(ImageOutputFormat::jpeg, ImageConversionOptions::defaultQuality,
                                               ImageResizePreset::original, true, false));

    QSignalSpy format(&settings, &MediaConverterSettings::outputFormatChanged);
    settings.setOutputFormatForView(QStringLiteral("png"));
    EXPECT_FALSE(settings.supportsLossyQuality());
    // An unknown id leaves png in place and emits no signal, so the spy still counts only the
    // change from jpeg to png.
    settings.setOutputFormatForView(QStringLiteral("gif"));
    EXPECT_EQ(settings.outputFormatForView(), QStringLiteral("png"));
    EXPECT_EQ(format.count(), 1);
    // 1920 matches a preset and 1000 does not, so the second call changes nothing and the options
    // below carry px1920.
    settings.setResizePresetForView(1920);
    settings.setResizePresetForView(1000);
    EXPECT_EQ(settings.resizePresetForView(), 1920);
    settings.setLossyQuality(0.5);
    settings.setStripMetadataOnConvert(false);
    settings.setSaveIntoSubfolder(true);
    EXPECT_EQ(settings.options(),
              ImageConversionOptions(ImageOutputFormat::png, 0.5, ImageResizePreset::px1920, false, true));

    // The pickers' options, in order, each format saying whether quality applies.
    const auto formats = settings.outputFormatsForView();
    ASSERT_EQ(formats.size(), 4);
    EXPECT_EQ(formats.front().toMap().value("id").toString(), QStringLiteral("jpeg"));
    EXPECT_TRUE(formats.front().toMap().value("supportsLossyQuality").toBool());
    const auto presets = settings.resizePresetsForView();
    ASSERT_EQ(presets.size(), 5);
    EXPECT_EQ(presets.front().toMap().value("title").toString(), settings.t(QStringLiteral("convert.resize.original")));
    // Index 0 is the original size with a localized title; the pixel sizes come after it.
    EXPECT_EQ(presets.at(1).toMap().value("title").toString(), QStringLiteral("2560 px"));
}

}  // namespace
}  // namespace quorvex
