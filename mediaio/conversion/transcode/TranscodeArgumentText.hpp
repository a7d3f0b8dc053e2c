#pragma once
// Reading the words and numbers of a transcode command line. Numbers are read the way
// the command line has always read them: the whole or decimal number at the start of
// the text (after blanks, with an optional sign), the rest ignored. What cannot be read
// is told apart from what was read, so that a caller can keep its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mediorb::transcode_arguments {

enum class NumberStatus { read, noNumber, outOfRange };

struct WholeNumber {
    NumberStatus status = NumberStatus::noNumber;
    std::int64_t value = 0;
};

struct DecimalNumber {
    NumberStatus status = NumberStatus::noNumber;
    double value = 0.0;  // finite whenever status is read
};

WholeNumber readLeadingWholeNumber(std::string_view text);
DecimalNumber readLeadingDecimalNumber(std::string_view text);

// The number when it was read and lies within [minimum, maximum].
std::optional<std::int64_t> wholeNumberWithin(std::string_view text, std::int64_t minimum, std::int64_t maximum);

// Why the text gives no whole (or decimal) number within [minimum, maximum], for a message.
std::string wholeNumberProblem(std::string_view text, std::int64_t minimum, std::int64_t maximum);

std::string lowercased(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The text in double quotes for a message: control and non-ASCII bytes escaped as \xNN,
// long texts cut short, so that an argument can never forge a line of a log.
std::string quoted(std::string_view text);

// "HH:MM:SS:FF" or "HH:MM:SS;FF" with hours below 24 and minutes and seconds below 60.
bool isTimecodeText(std::string_view text);

}  // namespace mediorb::transcode_arguments
