/*
 * Holds the choices for an image conversion and offers them in two forms: typed values for C++,
 * and text, numbers and maps for QML. The ForView setters translate a raw value and pass it to the
 * typed setter, so both routes share one comparison and one change signal. options() gathers the
 * current fields into the record that describes a conversion; no image is touched here.
 */
#include "app/media/MediaConverterSettings.hpp"

#include <QVariantMap>

#include <string>

namespace quorvex {

namespace {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

MediaConverterSettings::MediaConverterSettings(const LocalizationEngine& localization, QObject* parent)
    : LocalizedViewModel(localization, parent)
{
}

void MediaConverterSettings::setOutputFormat(ImageOutputFormat format)
{
    // An equal value returns before the signal, so a view that writes back what it has just read
    // starts no further round of updates. The signal comes after the assignment because its
    // handlers may read the new value, also through supportsLossyQuality, which is notified by
    // this same signal.
    if (outputFormat_ == format) return;
    outputFormat_ = format;
    emit outputFormatChanged();
}

void MediaConverterSettings::setLossyQuality(double quality)
{
    if (lossyQuality_ == quality) return;
    lossyQuality_ = quality;
    emit lossyQualityChanged();
}

void MediaConverterSettings::setResizePreset(ImageResizePreset preset)
{
    if (resizePreset_ == preset) return;
    resizePreset_ = preset;
    emit resizePresetChanged();
}

void MediaConverterSettings::setStripMetadataOnConvert(bool strip)
{
    if (stripMetadataOnConvert_ == strip) return;
    stripMetadataOnConvert_ = strip;
    emit stripMetadataOnConvertChanged();
}

void MediaConverterSettings::setSaveIntoSubfolder(bool intoSubfolder)
{
    if (saveIntoSubfolder_ == intoSubfolder) return;
    saveIntoSubfolder_ = intoSubfolder;
    emit saveIntoSubfolderChanged();
}

bool MediaConverterSettings::supportsLossyQuality() const
{
    return ImageOutputFormats::supportsLossyQuality(outputFormat_);
}

ImageConversionOptions MediaConverterSettings::options() const
{
    // The last two arguments are both bool, so swapping them would still compile: metadata
    // stripping comes first, the subfolder second.
    return ImageConversionOptions(outputFormat_, lossyQuality_, resizePreset_, stripMetadataOnConvert_,
                                  saveIntoSubfolder_);
}

// --- QML adaptors ---

QString MediaConverterSettings::outputFormatForView() const { return qt(rawValue(outputFormat_)); }

void MediaConverterSettings::setOutputFormatForView(const QString& format)
{
    // Text that names no format is dropped: the former choice stays and no signal is sent.
    if (const auto found = fromRawValue<ImageOutputFormat>(format.toStdString())) setOutputFormat(*found);
}

int MediaConverterSettings::resizePresetForView() const { return ImageResizePresets::rawValue(resizePreset_); }

void MediaConverterSettings::setResizePresetForView(int pixels)
{
    if (const auto found = ImageResizePresets::fromRawValue(pixels)) setResizePreset(*found);
}

QVariantList MediaConverterSettings::outputFormatsForView() const
{
    QVariantList formats;
    for (const auto format : allCases<ImageOutputFormat>())
        formats.append(
            QVariantMap{{QStringLiteral("id"), qt(rawValue(format))},
                        {QStringLiteral("displayName"), qt(ImageOutputFormats::displayName(format))},
                        {QStringLiteral("supportsLossyQuality"), ImageOutputFormats::supportsLossyQuality(format)}});
    return formats;
}

QVariantList MediaConverterSettings::resizePresetsForView() const
{
    QVariantList presets;
    for (const auto preset : ImageResizePresets::allCases()) {
        const int pixels = ImageResizePresets::rawValue(preset);
        // The original size is told apart by its case, not its number, and gets a translated
        // title; a preset of 1920 reads "1920 px".
        const QString title = preset == ImageResizePreset::original ? t(QStringLiteral("convert.resize.original"))
                                                                    : QString::number(pixels) + QStringLiteral(" px");
        presets.append(QVariantMap{{QStringLiteral("id"), pixels}, {QStringLiteral("title"), title}});
    }
    return presets;
}

}  // namespace quorvex
