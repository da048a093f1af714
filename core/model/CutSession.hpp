#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/model/TransferOperationMode.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex {

// One staged file or folder.
struct CutItem {
    Uuid id;
    std::string path;
    std::string fileName;
    bool isDirectory = false;
    Date cutAt{};

    // An empty item, filled by decoding.
    CutItem() = default;
    // The path is stored standardized; without a file name the item takes the path's last component.
    // Decoding keeps path and name as found.
    explicit CutItem(std::string_view path, std::optional<std::string> fileName = std::nullopt,
                     bool isDirectory = false, Date cutAt = Dates::now(), Uuid id = Uuid::random());

    // The item's path, with a trailing slash for a folder.
    [[nodiscard]] std::filesystem::path url() const;

    bool operator==(const CutItem&) const = default;
};

// The staged items and whether a paste moves or copies them.
struct CutSession {
    TransferOperationMode mode = TransferOperationMode::cut;
    std::vector<CutItem> items;
    // Readers keep the newer of two copies by this time.
    Date updatedAt = Dates::now();

    // The most a session holds: a staging beyond either is refused before anything is written,
    // and readers take a stored session up to `maximumStoredBytes`, so whatever was staged reads
    // back (110,000 items of usual paths take about 23 MB).
    static constexpr std::size_t maximumItemCount = 200'000;
    static constexpr std::size_t maximumStoredBytes = 64 * 1024 * 1024;

    [[nodiscard]] bool isEmpty() const { return items.empty(); }
    [[nodiscard]] std::size_t count() const { return items.size(); }
    // The items' paths exactly as stored.
    [[nodiscard]] std::set<std::string> itemPaths() const;
    // Whether the standardized path is one of the stored paths; stored paths are not standardized
    // again, so only ones already standard can match.
    [[nodiscard]] bool contains(std::string_view url) const;

    bool operator==(const CutSession&) const = default;
};

// Items are strict (every key required). A session is lenient: a missing or null "mode" is cut,
// "items" empty and "updatedAt" the time of decoding.
void to_json(Json& json, const CutItem& item);
void from_json(const Json& json, CutItem& item);
void to_json(Json& json, const CutSession& session);
void from_json(const Json& json, CutSession& session);

}  // namespace quorvex
