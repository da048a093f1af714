/*
 * Fixes one Qt Quick Controls style for the whole application.
 */
#include "app/platform/ViewStyle.hpp"

#include <QQuickStyle>

namespace quorvex::ViewStyle {

QString name() { return QStringLiteral("Fusion"); }

void apply() { QQuickStyle::setStyle(name()); }

}  // namespace quorvex::ViewStyle
