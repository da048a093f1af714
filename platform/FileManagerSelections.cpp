/*
 * Turns the selections of file-manager windows into one NUL-separated text and back, and looks up
 * one folder in the stored text. The text is a header, the writer's process id, then for each
 * folder its path, an item count and that many items. `read` loads the file, decodes it, and gives
 * an answer only while the writer's process exists. An unreadable file, malformed text and an
 * unknown folder all end in no selection.
 */
#include "platform/FileManagerSelections.hpp"

#include "platform/FileCoordination.hpp"
#include "platform/LexicalPath.hpp"
#include "platform/RuntimeDirectory.hpp"

#include <signal.h>

#include <cerrno>
#include <charconv>
#include <exception>

namespace quorvex::FileManagerSelections {

namespace {

constexpr std::string_view header = "quorvex-file-manager-selections 1";

// The next NUL-ended field at `at`; none when the text ends first.
std::optional<std::string_view> field(std::string_view bytes, std::size_t& at)
{
    const auto end = bytes.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    const auto text = bytes.substr(at, end - at);
    at = end + 1;
    return text;
}

std::optional<long long> number(std::optional<std::string_view> text)
{
    if (!text) return std::nullopt;
    long long value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole field must be digits: "12x" stops the parse before its end and is refused, as are
    // "" and "-1".
    if (error != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
    return value;
}

// Signal 0 only probes, and EPERM still proves the process exists. `kill` takes ids of 0 and below
// as process groups, hence the first test.
bool running(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

std::filesystem::path file() { return RuntimeDirectory::path() / "file-manager-selections"; }

std::string encode(pid_t writer, const std::vector<FolderSelection>& selections)
{
    std::string bytes(header);
    bytes += '\0';
    (bytes += std::to_string(writer)) += '\0';
    // "/a" with "x" and "y" selected becomes the fields "/a", "2", "x", "y".
    for (const auto& selection : selections) {
        (bytes += selection.folder) += '\0';
        (bytes += std::to_string(selection.items.size())) += '\0';
        for (const auto& item : selection.items) (bytes += item) += '\0';
    }
    return bytes;
}

std::vector<FolderSelection> decode(std::string_view bytes, pid_t* writer)
{
    std::size_t at = 0;
    if (field(bytes, at) != header) return {};
    const auto pid = number(field(bytes, at));
    if (!pid) return {};
    std::vector<FolderSelection> selections;
    while (at < bytes.size()) {
        const auto folder = field(bytes, at);
        const auto count = number(field(bytes, at));
        if (!folder || !count) return {};
        FolderSelection selection{std::string(*folder), {}};
        for (long long index = 0; index < *count; ++index) {
            const auto item = field(bytes, at);
            // A count larger than the fields left ends here and discards the folders already
            // decoded.
            if (!item) return {};
            selection.items.emplace_back(*item);
        }
        selections.push_back(std::move(selection));
    }
    // Set only on success, so after a refused text `read` still holds 0, which `running` rejects.
    if (writer != nullptr) *writer = pid_t(*pid);
    return selections;
}

std::optional<FolderSelection> read(const std::filesystem::path& folder)
{
    std::string bytes;
    try {
        bytes = AtomicFile::read(file());
    } catch (const std::exception&) {
        return std::nullopt;
    }
    pid_t writer = 0;
    auto selections = decode(bytes, &writer);
    if (!running(writer)) return std::nullopt;
    const auto wanted = LexicalPath::standardized(folder.native());
    for (auto& selection : selections)
        if (LexicalPath::standardized(selection.folder) == wanted) return std::move(selection);
    return std::nullopt;
}

}  // namespace quorvex::FileManagerSelections
