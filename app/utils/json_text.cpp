/*
 * Parses outside JSON with a callback that refuses nesting at kMaxJsonDepth. Any library parse
 * failure becomes JsonFormatError with the library's message appended.
 */
#include "app/utils/json_text.h"

#include "app/utils/errors.h"

namespace quorv::app {

Json parseJsonLimited(const std::string& text) {
    const Json::parser_callback_t limitDepth = [](int depth, Json::parse_event_t event, Json&) {
        // Only object and array openings are checked, since scalars add no depth, so deep nesting
        // is refused at its opening bracket.
        if ((event == Json::parse_event_t::object_start ||
             event == Json::parse_event_t::array_start) &&
            depth >= kMaxJsonDepth) {
            throw JsonFormatError(QStringLiteral("JSON嵌套过深"));
        }
        return true;
    };
    try {
        return Json::parse(text, limitDepth);
    } catch (const Json::exception& error) {
        throw JsonFormatError(QStringLiteral("JSON格式错误: ") + QString::fromUtf8(error.what()));
    }
}

}  // namespace quorv::app
