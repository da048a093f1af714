#pragma once

#include "app/shell/CoordinatorServices.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/model/AppSettings.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "platform/Executor.hpp"
#include "tests/support/ChannelTestSupport.hpp"
#include "tests/support/app/AppTestEnvironment.hpp"
#include "tests/support/app/FakeCoordinatorParts.hpp"
#include "tests/support/app/FakeUserFeedback.hpp"

namespace quorvex::testing {

// What a test builds one of the coordinator's operation classes from: the real services on a
// shared folder of its own, the English texts, fakes of the desktop and a main loop it pumps.
class OperationTestEnvironment : public AppTestEnvironment {
protected:
    SharedContainerStore container{folder / "shared", true, true};
    CoordinatorServices services{container, threadPerWork()};
    AppSettings settings;
    LocalizationEngine localization{container, "en", {"en"}};
    FakeUserFeedback feedback;
    FakeCoordinatorParts fakes;
    PumpedExecutor mainThread;
};

}  // namespace quorvex::testing
