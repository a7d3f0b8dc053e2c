#pragma once
// Names as every report shows them. A name on disk may hold bytes that change
// how a report reads: a line feed or CR starts a forged line, a right-to-left
// override turns "rtl<RLO>vom.exe" into what reads as "rtlexe.mov", bytes that
// are no UTF-8 show as nothing at all. Reports show such characters visibly,
// in one form:
//   - a control byte (U+0000 to U+001F, U+007F) or a byte that is not part of
//     valid UTF-8: "\x" and two upper-case hex digits ("\x0A", "\xFF");
//   - a C1 control (U+0080 to U+009F), a bidirectional control (U+061C,
//     U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) or a line or
//     paragraph separator (U+2028, U+2029): "\u" and four upper-case hex
//     digits ("\u202E").
// Every other character, a backslash included, stays as it is.

#include <string>
#include <string_view>

namespace outside::Paperlyn {

std::string visibleText(std::string_view text);

// True when visibleText would change the text.
bool needsVisibleForm(std::string_view text);

}  // namespace outside::Paperlyn
