/*
 * Builds the records that describe how a folder's files are to be sorted into subfolders, and adds
 * up their counts and sizes. Paths are standardized as plan items and plans are constructed, so
 * later code can compare them as plain strings. Totals are worked out on demand from plan to
 * groups to items, so they follow any change to those lists.
 */
#include "core/model/FolderOrganizerRecords.hpp"

#include "core/base/FilePath.hpp"

#include <type_traits>
#include <utility>

namespace quorvex {

namespace {

// Built from the enum's list of cases, so a category added there is enabled by default without a
// change here.
std::set<OrganizeFileCategory> everyCategory()
{
    const auto all = allCases<OrganizeFileCategory>();
    return {all.begin(), all.end()};
}

}  // namespace

namespace OrganizeFileCategories {

std::string_view symbolName(OrganizeFileCategory category)
{
    switch (category) {
    case OrganizeFileCategory::screenshots: return "camera.viewfinder";
    case OrganizeFileCategory::images: return "photo.fill";
    case OrganizeFileCategory::pdfs: return "doc.richtext.fill";
    case OrganizeFileCategory::text: return "doc.text.fill";
    case OrganizeFileCategory::documents: return "doc.fill";
    case OrganizeFileCategory::archives: return "doc.zipper";
    case OrganizeFileCategory::videos: return "film.fill";
    case OrganizeFileCategory::audio: return "music.note";
    case OrganizeFileCategory::code: return "chevron.left.forwardslash.chevron.right";
    case OrganizeFileCategory::installers: return "shippingbox.fill";
    case OrganizeFileCategory::other: return "folder.fill";
    }
    // Reached only by a value that is no enumerator, such as one made by a cast. The switch has no
    // default label, so compilers can warn when a new category lacks a symbol.
    return "folder.fill";
}

}  // namespace OrganizeFileCategories

FolderOrganizeOptions::FolderOrganizeOptions(FolderOrganizeMode mode, bool separateScreenshots)
    : FolderOrganizeOptions(mode, everyCategory(), separateScreenshots)
{
}

FolderOrganizeOptions::FolderOrganizeOptions(FolderOrganizeMode mode, std::set<OrganizeFileCategory> enabledCategories,
                                             bool separateScreenshots)
    : mode(mode), enabledCategories(std::move(enabledCategories)), separateScreenshots(separateScreenshots)
{
}

// Members are initialised in declaration order, so id is ready when sourceURL copies it. Declaring
// sourceURL before id would read a string that doesn't exist yet.
FolderOrganizePlanItem::FolderOrganizePlanItem(const std::string& sourceURL, std::string fileName,
                                               std::string targetFolderName, const std::string& destinationURL,
                                               OrganizeFileCategory category, std::int64_t fileSize)
    : id(FilePath::standardized(sourceURL)), sourceURL(id), fileName(std::move(fileName)),
      targetFolderName(std::move(targetFolderName)), destinationURL(FilePath::standardized(destinationURL)),
      category(category), fileSize(fileSize)
{
}

// The id copies the folder name before the name is moved on. This relies on id being declared
// first; the other way round it would copy a moved-from string.
FolderOrganizeCategoryGroup::FolderOrganizeCategoryGroup(std::string folderName, OrganizeFileCategory category,
                                                         std::string symbolName,
                                                         std::vector<FolderOrganizePlanItem> items)
    : id(folderName), folderName(std::move(folderName)), category(category), symbolName(std::move(symbolName)),
      items(std::move(items))
{
}

// Sums in 64 bits, as a few large files exceed the range of int. A group without items gives 0.
std::int64_t FolderOrganizeCategoryGroup::totalBytes() const
{
    std::int64_t total = 0;
    for (const auto& item : items) total += item.fileSize;
    return total;
}

FolderOrganizePlan::FolderOrganizePlan(const std::string& directoryURL, std::vector<FolderOrganizeCategoryGroup> groups)
    : directoryURL(FilePath::standardized(directoryURL)), groups(std::move(groups))
{
}

// Adds the group sizes without looking for repeats, so a file listed in two groups counts twice.
int FolderOrganizePlan::totalFileCount() const
{
    int count = 0;
    for (const auto& group : groups) count += group.itemCount();
    return count;
}

std::int64_t FolderOrganizePlan::totalBytes() const
{
    std::int64_t total = 0;
    for (const auto& group : groups) total += group.totalBytes();
    return total;
}

}  // namespace quorvex
