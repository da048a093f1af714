import QtQuick
import Quorvex

// The job's accent gradient along the reading direction.
Gradient {
    id: gradient
    required property TransferProgressViewModel model
    orientation: Gradient.Horizontal
    GradientStop {
        position: 0
        color: gradient.model.isRTL ? gradient.model.status.accentGradientEnd : gradient.model.status.accentGradientStart
    }
    GradientStop {
        position: 1
        color: gradient.model.isRTL ? gradient.model.status.accentGradientStart : gradient.model.status.accentGradientEnd
    }
}
