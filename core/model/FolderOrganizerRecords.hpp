#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/model/FileOperationRecord.hpp"
#include "core/model/TransferRecords.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quorvex {

// How the organizer groups a folder's files into subfolders.
enum class FolderOrganizeMode { byType, byExtension, byYearMonth };

template <>
struct RawValues<FolderOrganizeMode> {
    static constexpr std::array<std::pair<FolderOrganizeMode, std::string_view>, 3> table{{
        {FolderOrganizeMode::byType, "byType"},
        {FolderOrganizeMode::byExtension, "byExtension"},
        {FolderOrganizeMode::byYearMonth, "byYearMonth"},
    }};
};

// The kind of a file. The order matches the "organize.folder." keys, which are found by position.
enum class OrganizeFileCategory {
    screenshots,
    images,
    pdfs,
    text,
    documents,
    archives,
    videos,
    audio,
    code,
    installers,
    other
};

template <>
struct RawValues<OrganizeFileCategory> {
    static constexpr std::array<std::pair<OrganizeFileCategory, std::string_view>, 11> table{{
        {OrganizeFileCategory::screenshots, "screenshots"},
        {OrganizeFileCategory::images, "images"},
        {OrganizeFileCategory::pdfs, "pdfs"},
        {OrganizeFileCategory::text, "text"},
        {OrganizeFileCategory::documents, "documents"},
        {OrganizeFileCategory::archives, "archives"},
        {OrganizeFileCategory::videos, "videos"},
        {OrganizeFileCategory::audio, "audio"},
        {OrganizeFileCategory::code, "code"},
        {OrganizeFileCategory::installers, "installers"},
        {OrganizeFileCategory::other, "other"},
    }};
};

namespace OrganizeFileCategories {

// The symbol name of the category's rows and folders.
[[nodiscard]] std::string_view symbolName(OrganizeFileCategory category);

}  // namespace OrganizeFileCategories

struct FolderOrganizeOptions {
    // Every category is enabled.
    FolderOrganizeOptions(FolderOrganizeMode mode, bool separateScreenshots);
    FolderOrganizeOptions(FolderOrganizeMode mode, std::set<OrganizeFileCategory> enabledCategories,
                          bool separateScreenshots);

    FolderOrganizeMode mode;
    // Only used by the byType mode; an empty set plans nothing.
    std::set<OrganizeFileCategory> enabledCategories;
    bool separateScreenshots;

    bool operator==(const FolderOrganizeOptions&) const = default;
};

struct FolderOrganizePlanItem {
    // Standardizes both paths; `id` is the standardized source path.
    FolderOrganizePlanItem(const std::string& sourceURL, std::string fileName, std::string targetFolderName,
                           const std::string& destinationURL, OrganizeFileCategory category, std::int64_t fileSize);

    std::string id;
    std::string sourceURL;
    std::string fileName;
    std::string targetFolderName;
    // The intended path; the move may pick a unique name when this one is taken.
    std::string destinationURL;
    OrganizeFileCategory category;
    std::int64_t fileSize;
    // Of the file the folder's listing showed (its inode number there) and its identity read
    // then; absent in a plan not read from a folder.
    std::uint64_t listedInode = 0;
    std::optional<RecordedIdentity> identity;

    bool operator==(const FolderOrganizePlanItem&) const = default;
};

// The files going into one subfolder.
struct FolderOrganizeCategoryGroup {
    // `id` is the folder name.
    FolderOrganizeCategoryGroup(std::string folderName, OrganizeFileCategory category, std::string symbolName,
                                std::vector<FolderOrganizePlanItem> items);

    std::string id;
    std::string folderName;
    OrganizeFileCategory category;
    std::string symbolName;
    std::vector<FolderOrganizePlanItem> items;

    [[nodiscard]] int itemCount() const { return static_cast<int>(items.size()); }
    [[nodiscard]] std::int64_t totalBytes() const;

    bool operator==(const FolderOrganizeCategoryGroup&) const = default;
};

struct FolderOrganizePlan {
    // Standardizes the folder's path.
    FolderOrganizePlan(const std::string& directoryURL, std::vector<FolderOrganizeCategoryGroup> groups);

    std::string directoryURL;
    std::vector<FolderOrganizeCategoryGroup> groups;
    // Of the folder that was listed, so that the plan is carried out in that folder only; absent
    // in a plan not read from a folder.
    std::optional<RecordedIdentity> directoryIdentity;
    // The folder's modification time (nanoseconds since 1970) when its listing began, where it was
    // old enough then that any later change of its entries shows as another time.
    std::optional<std::int64_t> settledModification;

    [[nodiscard]] int totalFileCount() const;
    [[nodiscard]] std::int64_t totalBytes() const;

    bool operator==(const FolderOrganizePlan&) const = default;
};

struct FolderOrganizeExecutionResult {
    int movedCount = 0;
    // Folders that already existed are not counted.
    int createdFoldersCount = 0;
    // One per folder or file left as it was, with why.
    std::vector<MoveItemFailure> failures;
    std::optional<FileOperationRecord> record;
    // Why the record could not be written to the history: the run can't be undone.
    std::optional<QuorvexError> historyError;

    bool operator==(const FolderOrganizeExecutionResult&) const = default;
};

}  // namespace quorvex
