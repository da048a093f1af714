#include "app/controls/DistinctNames.hpp"

#include <algorithm>
#include <numeric>

namespace quorvex::DistinctNames {

namespace {

qsizetype sharedStart(const QString& a, const QString& b)
{
    const auto length = std::min(a.size(), b.size());
    qsizetype shared = 0;
    while (shared < length && a.at(shared) == b.at(shared)) ++shared;
    return shared;
}

// For each name, the longest start it shares with any other: found between neighbours in order.
std::vector<qsizetype> longestSharedStarts(const QStringList& names)
{
    std::vector<qsizetype> order(static_cast<std::size_t>(names.size()));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return names.at(a) < names.at(b); });
    std::vector<qsizetype> shared(order.size(), 0);
    for (std::size_t index = 1; index < order.size(); ++index) {
        const auto length = sharedStart(names.at(order[index - 1]), names.at(order[index]));
        shared[static_cast<std::size_t>(order[index - 1])] =
            std::max(shared[static_cast<std::size_t>(order[index - 1])], length);
        shared[static_cast<std::size_t>(order[index])] =
            std::max(shared[static_cast<std::size_t>(order[index])], length);
    }
    return shared;
}

QString reversed(const QString& text)
{
    QString result = text;
    std::reverse(result.begin(), result.end());
    return result;
}

}  // namespace

std::vector<DistinctPart> of(const QStringList& names)
{
    QStringList backwards;
    for (const auto& name : names) backwards.append(reversed(name));
    const auto starts = longestSharedStarts(names);
    const auto ends = longestSharedStarts(backwards);
    std::vector<DistinctPart> parts;
    for (qsizetype index = 0; index < names.size(); ++index) {
        const auto& name = names.at(index);
        const auto length = name.size();
        auto start = std::min(starts[static_cast<std::size_t>(index)], length);
        // The end never reaches back past the start: a name inside another is distinct from there on.
        auto end = std::max(start, length - ends[static_cast<std::size_t>(index)]);
        if (start == end) end = length;
        // Whole words and numbers: "10" and "20" differ in "0" but read apart as "10" and "20".
        const auto joined = [&](qsizetype at) {
            return name.at(at - 1).isLetterOrNumber() && name.at(at).isLetterOrNumber();
        };
        while (start > 0 && start < length && joined(start)) --start;
        while (end > 0 && end < length && joined(end)) ++end;
        parts.push_back({start, end});
    }
    return parts;
}

}  // namespace quorvex::DistinctNames
