#include "core/base/JsonCoding.hpp"

namespace quorvex {

void to_json(Json& json, const Uuid& uuid)
{
    json = uuid.uuidString();
}

void from_json(const Json& json, Uuid& uuid)
{
    if (!json.is_string()) throw DecodingError("expected a UUID string");
    const auto parsed = Uuid::parse(json.get_ref<const std::string&>());
    if (!parsed) throw DecodingError("invalid UUID \"" + json.get<std::string>() + "\"");
    uuid = *parsed;
}

namespace JsonCoding {

Json parse(std::string_view text)
{
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(error.what());
    }
}

namespace {
std::string dump(const Json& json, int indent)
{
    try {
        return json.dump(indent, ' ', false, Json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        throw EncodingError(error.what());
    }
}
}  // namespace

std::string pretty(const Json& json) { return dump(json, 2); }
std::string compact(const Json& json) { return dump(json, -1); }

void requireObject(const Json& json)
{
    if (!json.is_object()) throw DecodingError("expected a JSON object");
}

}  // namespace JsonCoding

}  // namespace quorvex
