/*
 * Copies the text byte for byte, without checking its encoding.
 */
#include "platform/ansi_text.h"

namespace flashdesk {

std::string AnsiTextToUtf8(const std::string& text) { return text; }

}  // namespace flashdesk
