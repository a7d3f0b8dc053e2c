#pragma once
// The CinemaDNG cases of the raw benchmark (Negvault's decode queues against dcraw_emu).

namespace bench::raw {

// Runs the cases and prints their RESULT lines; 0 on success.
int runCinemaDngCases(unsigned workers);

}  // namespace bench::raw
