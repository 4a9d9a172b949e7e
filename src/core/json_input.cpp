/*
 * Finds the nesting depth in one flat scan and hands the text to the recursive-valued JSON type
 * only when it is within the limit.
 */
#include "core/json_input.h"

#include <string>

namespace velotide {

size_t json_depth(std::string_view text, size_t stop_at) {
    size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) {
                    deepest = depth;
                    // One past the limit is enough for parse_json: at 512, the scan ends on the
                    // 513th open bracket.
                    if (deepest > stop_at) return deepest;
                }
                break;
            case ']':
            case '}':
                // A stray closer must not wrap depth below zero; json::parse reports the malformed
                // text.
                if (depth) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

json parse_json(std::string_view text, size_t max_depth) {
    if (json_depth(text, max_depth) > max_depth)
        throw JsonRefused("JSON nested deeper than " + std::to_string(max_depth) + " levels");
    return json::parse(text.begin(), text.end());
}

}  // namespace velotide
