#pragma once

#include "app/tools/ChecksumInspectorViewModel.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/sharedstate/SecurityBookmarkManager.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/support/app/FakeGeneralPasteboard.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace quorvex::testing {

// The text in capitals, as a hash is often pasted.
inline std::string upper(std::string text)
{
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The checksum service on a temporary shared container, the shipped texts and a fake pasteboard.
class ChecksumSetup {
public:
    explicit ChecksumSetup(std::int64_t chunkSize = ChecksumService::defaultChunkSize)
        : service(SecurityBookmarkManager(container), chunkSize)
    {
    }

    // The inspector's model of the file, its work run by background.
    [[nodiscard]] std::unique_ptr<ChecksumViewModel> open(const std::filesystem::path& file, std::string expected = {},
                                                          Executor background = {})
    {
        return std::make_unique<ChecksumViewModel>(file, std::move(expected), service, texts.localization(), pasteboard,
                                                   std::move(background));
    }

    TemporaryFolder folder;
    SharedContainerStore container{folder / "shared", true, true};
    ChecksumService service;
    TransferWindowTexts texts;
    std::shared_ptr<FakeGeneralPasteboard> pasteboard = std::make_shared<FakeGeneralPasteboard>();
};

}  // namespace quorvex::testing
