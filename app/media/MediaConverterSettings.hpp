#pragma once

#include "app/platform/LocalizedViewModel.hpp"
#include "core/model/MediaToolRecords.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace quorvex {

class LocalizationEngine;

// The converter tab's choices: output format, quality, size, and where the copies go. Main thread
// only.
class MediaConverterSettings final : public quorvex::LocalizedViewModel {
    Q_OBJECT
    QML_ANONYMOUS
    // "jpeg", "png", "heic" or "tiff".
    Q_PROPERTY(QString outputFormat READ outputFormatForView WRITE setOutputFormatForView NOTIFY outputFormatChanged)
    Q_PROPERTY(double lossyQuality READ lossyQuality WRITE setLossyQuality NOTIFY lossyQualityChanged)
    // The preset's pixel limit: 0 (original), 2560, 1920, 1280 or 800.
    Q_PROPERTY(int resizePreset READ resizePresetForView WRITE setResizePresetForView NOTIFY resizePresetChanged)
    Q_PROPERTY(bool stripMetadataOnConvert READ stripMetadataOnConvert WRITE setStripMetadataOnConvert NOTIFY
                   stripMetadataOnConvertChanged)
    Q_PROPERTY(bool saveIntoSubfolder READ saveIntoSubfolder WRITE setSaveIntoSubfolder NOTIFY saveIntoSubfolderChanged)
    // Whether the quality row applies to `outputFormat`.
    Q_PROPERTY(bool supportsLossyQuality READ supportsLossyQuality NOTIFY outputFormatChanged)
    // The pickers' options, in order: [{id, displayName, supportsLossyQuality}] and [{id, title}]
    // (title: the "convert.resize.original" text, or "2560 px" ...).
    Q_PROPERTY(QVariantList outputFormats READ outputFormatsForView CONSTANT)
    Q_PROPERTY(QVariantList resizePresets READ resizePresetsForView CONSTANT)

public:
    explicit MediaConverterSettings(const LocalizationEngine& localization, QObject* parent = nullptr);

    // Each setter notifies, also when the value stays the same.
    [[nodiscard]] ImageOutputFormat outputFormat() const { return outputFormat_; }
    void setOutputFormat(ImageOutputFormat format);
    [[nodiscard]] double lossyQuality() const { return lossyQuality_; }
    void setLossyQuality(double quality);
    [[nodiscard]] ImageResizePreset resizePreset() const { return resizePreset_; }
    void setResizePreset(ImageResizePreset preset);
    [[nodiscard]] bool stripMetadataOnConvert() const { return stripMetadataOnConvert_; }
    void setStripMetadataOnConvert(bool strip);
    [[nodiscard]] bool saveIntoSubfolder() const { return saveIntoSubfolder_; }
    void setSaveIntoSubfolder(bool intoSubfolder);
    [[nodiscard]] bool supportsLossyQuality() const;
    // The choices as the conversion takes them.
    [[nodiscard]] ImageConversionOptions options() const;

    // --- QML adaptors ---
    [[nodiscard]] QString outputFormatForView() const;
    void setOutputFormatForView(const QString& format);
    [[nodiscard]] int resizePresetForView() const;
    void setResizePresetForView(int pixels);
    [[nodiscard]] QVariantList outputFormatsForView() const;
    [[nodiscard]] QVariantList resizePresetsForView() const;

signals:
    void outputFormatChanged();
    void lossyQualityChanged();
    void resizePresetChanged();
    void stripMetadataOnConvertChanged();
    void saveIntoSubfolderChanged();

private:
    ImageOutputFormat outputFormat_ = ImageOutputFormat::jpeg;
    double lossyQuality_ = ImageConversionOptions::defaultQuality;
    ImageResizePreset resizePreset_ = ImageResizePreset::original;
    bool stripMetadataOnConvert_ = true;
    bool saveIntoSubfolder_ = false;
};

}  // namespace quorvex
