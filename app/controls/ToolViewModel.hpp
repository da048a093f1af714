#pragma once

#include "app/platform/LocalizedViewModel.hpp"

#include <QtQml/qqmlregistration.h>

namespace quorvex {

// The model of one tool window (batch rename, checksum inspector, folder organizer, media tools):
// the object its view binds to as "model". Main thread only. It adds nothing the view sees; its
// meta-object links the tool models to their base in the views' type descriptions.
class ToolViewModel : public quorvex::LocalizedViewModel {
    Q_OBJECT
    QML_ANONYMOUS
public:
    using LocalizedViewModel::LocalizedViewModel;
};

}  // namespace quorvex
