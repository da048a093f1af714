/*
 * Converts commands to and from JSON with one generic walk over the variant rather than code per
 * case. Encoding visits the held case, writes its labelled values into an object and stores that
 * object under the case name. Decoding looks for the key that is a case name and calls the decoder
 * at the same index. Both lookup tables are built at compile time from the variant's order, so an
 * index means the same case in either.
 */
#include "core/model/FinderCommand.hpp"

#include <array>
#include <cstddef>

namespace quorvex {

namespace {

using Case = FinderCommandAction::Case;
constexpr std::size_t caseCount = std::variant_size_v<Case>;

// Calls visit(label, field) for each labelled value the case has. Every case is made of these
// eight labels, so coding one case is coding the labels it holds.
template <typename C, typename Visit>
void forEachValue(C& payload, Visit&& visit)
{
    // The test is made at compile time for C, so a label whose member C lacks produces no call. A
    // case member with a new name needs its own line here: without one it would be left out of the
    // JSON in both directions, with no compile error.
    if constexpr (requires { payload.paths; }) visit("paths", payload.paths);
    if constexpr (requires { payload.path; }) visit("path", payload.path);
    if constexpr (requires { payload.directoryPath; }) visit("directoryPath", payload.directoryPath);
    if constexpr (requires { payload.templateId; }) visit("templateId", payload.templateId);
    if constexpr (requires { payload.algorithm; }) visit("algorithm", payload.algorithm);
    if constexpr (requires { payload.destinationDirectoryPath; })
        visit("destinationDirectoryPath", payload.destinationDirectoryPath);
    if constexpr (requires { payload.sourcePaths; }) visit("sourcePaths", payload.sourcePaths);
    if constexpr (requires { payload.mode; }) visit("mode", payload.mode);
}

template <typename T>
void writeValue(Json& values, const char* label, const T& field)
{
    values[label] = field;
}

// Overload resolution prefers this more specialised template for optional members, so PasteInto's
// sources and mode come here while plain members use the one above.
template <typename T>
void writeValue(Json& values, const char* label, const std::optional<T>& field)
{
    JsonCoding::putOptional(values, label, field);
}

template <typename T>
void readValue(const Json& values, const char* label, T& field)
{
    field = JsonCoding::require<T>(values, label);
}

template <typename T>
void readValue(const Json& values, const char* label, std::optional<T>& field)
{
    field = JsonCoding::optional<T>(values, label);
}

template <std::size_t I>
FinderCommandAction decodeCase(const Json& values)
{
    // Any object will do for the cases without values; its content is ignored.
    JsonCoding::requireObject(values);
    std::variant_alternative_t<I, Case> payload;
    forEachValue(payload, [&](const char* label, auto& field) { readValue(values, label, field); });
    return {std::move(payload)};
}

using CaseDecoder = FinderCommandAction (*)(const Json&);

// Expands to one name per alternative in variant order: PasteInto is the fifth, so caseNames[4] is
// "pasteInto".
template <std::size_t... I>
constexpr std::array<std::string_view, caseCount> makeCaseNames(std::index_sequence<I...>)
{
    return {std::variant_alternative_t<I, Case>::name...};
}

template <std::size_t... I>
constexpr std::array<CaseDecoder, caseCount> makeCaseDecoders(std::index_sequence<I...>)
{
    return {&decodeCase<I>...};
}

constexpr auto caseNames = makeCaseNames(std::make_index_sequence<caseCount>{});
constexpr auto caseDecoders = makeCaseDecoders(std::make_index_sequence<caseCount>{});

}  // namespace

std::string_view FinderCommandAction::caseName() const { return caseNames[value.index()]; }

void to_json(Json& json, const FinderCommandAction& action)
{
    Json values = Json::object();
    std::visit(
        [&](const auto& payload) {
            forEachValue(payload, [&](const char* label, const auto& field) { writeValue(values, label, field); });
        },
        action.value);
    json = Json::object();
    json[std::string(action.caseName())] = std::move(values);
}

void from_json(const Json& json, FinderCommandAction& action)
{
    JsonCoding::requireObject(json);
    std::optional<std::size_t> found;
    std::size_t matches = 0;
    // Counts every match instead of stopping at the first. An object with both "cutItems" and
    // "copyItems" gives 2 and is refused; one with "cutItems" and an unknown key gives 1 and is
    // decoded.
    for (const auto& [key, values] : json.items()) {
        for (std::size_t index = 0; index < caseCount; ++index) {
            if (caseNames[index] != key) continue;
            found = index;
            ++matches;
        }
    }
    if (matches != 1) throw DecodingError(std::string(invalidActionKeysMessage));
    const auto& name = caseNames[*found];
    // Puts the case name in front of the message, so the error tells which case's values failed.
    // The assignment happens after the decoder has returned, so a failure leaves action as it was.
    try {
        action = JsonCoding::decoding([&] { return caseDecoders[*found](json.at(std::string(name))); });
    } catch (const DecodingError& error) {
        throw DecodingError(std::string(name) + ": " + error.what());
    }
}

void to_json(Json& json, const PendingFinderCommand& command)
{
    json = Json::object();
    json["id"] = command.id;
    json["action"] = command.action;
    json["createdAt"] = command.createdAt;
}

void from_json(const Json& json, PendingFinderCommand& command)
{
    // Decodes into a local first, so a failure in a later field can't leave the caller's command
    // half filled.
    PendingFinderCommand decoded;
    decoded.id = JsonCoding::require<Uuid>(json, "id");
    decoded.action = JsonCoding::require<FinderCommandAction>(json, "action");
    decoded.createdAt = JsonCoding::require<Date>(json, "createdAt");
    command = std::move(decoded);
}

}  // namespace quorvex
