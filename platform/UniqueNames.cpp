/*
 * Builds numbered variants of a file name and looks for one that is free. The number goes before
 * the extension, so the split into base and extension decides every result. Nothing here reserves
 * a name.
 */
#include "platform/UniqueNames.hpp"

#include <sys/stat.h>

#include <utility>

namespace quorvex::UniqueNames {

namespace {

struct NameParts {
    std::string base;
    std::string ext;
};

NameParts splitFileName(const std::string& name, bool isFolder)
{
    if (isFolder) return {name, ""};
    // A hidden file's leading dot starts its name, not its extension.
    const bool hidden = !name.empty() && name.front() == '.';
    const auto dot = name.rfind('.');
    // ".bashrc" has no extension, while "archive.tar.gz" splits at its last dot into "archive.tar"
    // and "gz".
    if (dot == std::string::npos || (hidden && dot == 0)) return {name, ""};
    if (hidden) return {name.substr(0, dot), name.substr(dot + 1)};
    std::string ext = name.substr(dot + 1);
    if (ext.empty()) return {name, ""};
    return {name.substr(0, dot), std::move(ext)};
}

}  // namespace

std::string candidate(const std::string& name, bool isFolder, long long n)
{
    if (n == 1) return name;
    const auto [base, ext] = splitFileName(name, isFolder);
    std::string text = base + " (" + std::to_string(n) + ")";
    if (!ext.empty()) text += "." + ext;
    return text;
}

std::string candidateWithin(const std::string& name, bool isFolder, long long n, std::size_t maximumBytes)
{
    std::string whole = candidate(name, isFolder, n);
    if (whole.size() <= maximumBytes) return whole;
    const auto [base, ext] = splitFileName(name, isFolder);
    const std::string tail = (n == 1 ? "" : " (" + std::to_string(n) + ")") + (ext.empty() ? "" : "." + ext);
    // An extension too long to keep is treated as part of the base, so the cut can fall inside it.
    if (tail.size() >= maximumBytes) return candidateWithin(name, true, n, maximumBytes);
    // The cut moves back to the start of a UTF-8 character: "Grüße.txt" as number 2 within 13
    // bytes keeps 5, then 4, giving "Grü (2).txt".
    std::size_t keep = maximumBytes - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
    return base.substr(0, keep) + tail;
}

bool isOccupied(const std::filesystem::path& path)
{
    struct stat status {};
    // lstat also finds a link whose target is gone.
    return ::lstat(path.c_str(), &status) == 0;
}

std::filesystem::path firstFree(const std::filesystem::path& folder, const std::string& name, bool isFolder,
                                const Taken& taken)
{
    // Starts at 2, so the plain name is never tried.
    for (long long n = 2;; ++n) {
        auto url = folder / candidate(name, isFolder, n);
        if (!taken(url)) return url;
    }
}

}  // namespace quorvex::UniqueNames
