#pragma once

#include "core/base/JsonCoding.hpp"

#include <string>

namespace quorvex::JsonCoding {

// The pretty text of a value that stands `depth` levels deep in a document, appended to `text`
// (its first line not indented): a large document can be written piece by piece, each piece
// exactly as pretty() writes it within the whole.
void appendPretty(std::string& text, const Json& json, unsigned depth);

}  // namespace quorvex::JsonCoding
