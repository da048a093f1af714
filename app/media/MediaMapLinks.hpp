#pragma once

#include "core/model/MediaToolRecords.hpp"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

namespace quorvex {

class MediaSelection;
class Workspace;

// The map of an image's position: its page addresses, its loading state, and the links that
// leave it for the browser. Main thread only.
class MediaMapLinks final : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool isMapLoading READ isMapLoading WRITE setMapLoading NOTIFY isMapLoadingChanged)

public:
    // An absent workspace opens nothing.
    MediaMapLinks(const MediaSelection& selection, std::shared_ptr<Workspace> workspace, QObject* parent = nullptr);

    [[nodiscard]] bool isMapLoading() const { return isMapLoading_; }
    // Notifies, also when the value stays the same.
    void setMapLoading(bool loading);
    // Opens the position in the web map; a summary without one opens nothing.
    void openLocationInMaps(const ImageMetadataSummary& summary);

    // --- for QML ---
    // A listed summary (map or path).
    Q_INVOKABLE void openLocationInMaps(const QVariant& summary);
    // The map page addresses of a position (empty when none can be made).
    Q_INVOKABLE QString embedURL(double latitude, double longitude, int zoom = 13) const;
    Q_INVOKABLE QString externalGoogleMapsURL(double latitude, double longitude, int zoom = 15) const;
    // A link followed inside the map, opened in the browser; only web addresses (http, https) are
    // handed on, so page content cannot start other programs or open local files.
    Q_INVOKABLE void openExternalLink(const QString& url);

signals:
    void isMapLoadingChanged();

private:
    const MediaSelection& selection_;
    std::shared_ptr<Workspace> workspace_;
    bool isMapLoading_ = false;
};

}  // namespace quorvex
