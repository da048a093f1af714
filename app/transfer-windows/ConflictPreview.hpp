#pragma once

#include "core/model/ConflictPrompt.hpp"

#include <QImage>
#include <QString>

#include <cstdint>

namespace quorvex::ConflictPreview {

// Larger files keep their icon: decoding happens on the main thread before the dialog shows.
inline constexpr std::int64_t maximumBytes = 26'214'400;
// Pixels of the longer side of a decoded preview (the card shows 44 points at up to 2x).
inline constexpr int edgePixels = 88;

// Whether the item may be decoded at all: a file of 1 byte to the limit, with local data, in one
// of the picture formats. A placeholder is never opened, so showing the dialog downloads nothing.
[[nodiscard]] bool isPreviewCandidate(const ConflictItemMetadata& item);

// The decoded picture scaled to fit edgePixels, or a null image when the item keeps its icon.
[[nodiscard]] QImage load(const ConflictItemMetadata& item);

// An image URL QML can show: the picture as PNG data, else the item's icon file, else the
// generic symbol.
[[nodiscard]] QString imageURL(const ConflictItemMetadata& item, const QImage& preview);

}  // namespace quorvex::ConflictPreview
