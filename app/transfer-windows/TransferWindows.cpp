/*
 * Registers the throughput sparkline as a QML type, with a once flag so that repeated or
 * simultaneous calls register it a single time.
 */
#include "app/transfer-windows/TransferWindows.hpp"

#include "app/transfer-windows/ThroughputSparkline.hpp"

#include <QtQml/qqml.h>

#include <mutex>

namespace quorvex::TransferWindows {

void registerTypes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        qmlRegisterType<ThroughputSparklineItem>("Quorvex.TransferWindows", 1, 0, "ThroughputSparklineView");
    });
}

}  // namespace quorvex::TransferWindows
