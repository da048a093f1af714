// The module's entry: finds the module's own bundle, starts the controller and keeps every
// exception on this side of the boundary.

#include "extension/FinderSyncController.hpp"
#include "extension/FinderSyncHost.hpp"
#include "platform/Bundle.hpp"
#include "platform/Log.hpp"

#include <dlfcn.h>

#include <exception>
#include <filesystem>
#include <memory>

namespace quorvex {

namespace {

constexpr std::string_view logCategory = "FinderSync";

// Runs the call and turns an exception into a logged line plus the fallback, which defaults to an
// empty value: false, a null pointer, an empty string or no menu. The current exception is read
// inside the handler because it exists only there. Being noexcept, it ends the process if the
// logging itself throws.
template <typename Result, typename Call>
Result guarded(std::string_view what, Call&& call, Result fallback = {}) noexcept
{
    try {
        return call();
    } catch (...) {
        Log::currentException(logCategory, what);
        return fallback;
    }
}

// The host's calls into the controller, none of which may throw back into the host.
class GuardedExtension final : public FinderSyncExtension {
public:
    explicit GuardedExtension(std::unique_ptr<FinderSyncController> controller) : controller_(std::move(controller)) {}
    ~GuardedExtension() override
    {
        guarded<bool>("stopping", [&] {
            controller_.reset();
            return true;
        });
    }

    void beginObservingDirectory(const std::string& path) override
    {
        // The lambda returns true only because the helper needs a value type: a void result could
        // have neither a fallback parameter nor a default for one. The value is dropped here.
        guarded<bool>("beginObservingDirectory", [&] {
            controller_->beginObservingDirectory(path);
            return true;
        });
    }
    void requestBadgeIdentifier(const std::string& path) override
    {
        guarded<bool>("requestBadgeIdentifier", [&] {
            controller_->requestBadgeIdentifier(path);
            return true;
        });
    }
    std::optional<ContextMenu> menu(int kind) override
    {
        // A failure yields no menu, which the host can't tell from a menu that would be empty.
        return guarded<std::optional<ContextMenu>>("menu", [&] { return controller_->menu(kind); });
    }
    void perform(const std::string& selector, int tag, std::uint64_t menuGeneration) override
    {
        guarded<bool>("perform", [&] {
            controller_->perform(selector, tag, menuGeneration);
            return true;
        });
    }
    std::string toolbarItemName() override
    {
        return guarded<std::string>("toolbarItemName", [&] { return controller_->toolbarItemName(); });
    }
    std::string toolbarItemToolTip() override
    {
        return guarded<std::string>("toolbarItemToolTip", [&] { return controller_->toolbarItemToolTip(); });
    }
    std::string toolbarItemIconName() override
    {
        return guarded<std::string>("toolbarItemIconName", [&] { return controller_->toolbarItemIconName(); });
    }

private:
    std::unique_ptr<FinderSyncController> controller_;
};

// "<name>.appex/Contents/MacOS/<module>.so" → "<name>.appex". The host's own program
// (/proc/self/exe) is the file manager, so the bundle comes from this file.
std::optional<std::filesystem::path> moduleBundle()
{
    Dl_info info{};
    // The address of a function in this module makes dladdr name the file that holds it; a return
    // of 0 means that no loaded object matched.
    if (::dladdr(reinterpret_cast<const void*>(&moduleBundle), &info) == 0 || info.dli_fname == nullptr)
        return std::nullopt;
    std::error_code error;
    // Symbolic links are resolved first, so the folder names are checked where the file really
    // lies. If that fails, the loader's own spelling is used.
    auto file = std::filesystem::weakly_canonical(info.dli_fname, error);
    if (error) file = info.dli_fname;
    const auto folder = file.parent_path();
    if (folder.filename() != "MacOS" || folder.parent_path().filename() != "Contents") return std::nullopt;
    return folder.parent_path().parent_path();
}

}  // namespace

}  // namespace quorvex

extern "C" quorvex::FinderSyncExtension* quorvex_finder_extension_main(quorvex::FinderSyncHost* host)
{
    using namespace quorvex;
    // Checked before the lambda dereferences the pointer.
    if (host == nullptr) return nullptr;
    return guarded<FinderSyncExtension*>("starting", [&]() -> FinderSyncExtension* {
        // The override comes first, so the controller's constructor already runs with it in place.
        // Without a bundle the start goes on and only the log tells.
        if (const auto bundle = moduleBundle()) Bundle::overrideMain(*bundle);
        else Log::error(logCategory, "the module lies outside an extension bundle");
        // Ownership leaves as a raw pointer. If the controller's constructor throws, the caller
        // gets null.
        return new GuardedExtension(std::make_unique<FinderSyncController>(*host));
    });
}
