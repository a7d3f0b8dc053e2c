/*
 * Builds a scrub request with its target filled in before any other code can hold it; the progress
 * flags and scrub frame keep their defaults.
 */
#include "playback/window/HDPScrubAction.hpp"

namespace mediorb {

std::shared_ptr<HDPScrubAction> HDPScrubAction::scrubActionWithTimeStamp(std::int64_t timeStamp, double location,
                                                                         std::uint64_t frameNumber) {
    auto action = std::make_shared<HDPScrubAction>();
    action->setTimeStamp(timeStamp);
    action->setScrubLocation(location);
    action->setScrubFrameNumber(frameNumber);
    return action;
}

}  // namespace mediorb
