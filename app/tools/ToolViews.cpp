/*
 * Gives QML two types it can create and one it can only refer to; views importing the module need
 * this call first.
 */
#include "app/tools/ToolViews.hpp"

#include "app/tools/BatchRenameViewModel.hpp"
#include "app/tools/FileIconItem.hpp"
#include "app/tools/MultiFileDragHandle.hpp"

#include <QtQml/qqml.h>

#include <mutex>

namespace quorvex::ToolViews {

void registerTypes()
{
    // A second thread calling meanwhile waits here until the registration is complete.
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterType<FileIconItem>("Quorvex.Tools", 1, 0, "FileIcon");
        qmlRegisterType<MultiFileDragHandle>("Quorvex.Tools", 1, 0, "MultiFileDragHandle");
        qmlRegisterUncreatableType<BatchRenamePreviewList>("Quorvex.Tools", 1, 0, "BatchRenamePreviewList",
                                                           "made by the batch rename model");
    });
}

}  // namespace quorvex::ToolViews
