#pragma once
// Two short texts that count what a comparison compares on each side
// ("1 file", "3 folders"), for progress rows and the compare view's labels.

#include <memory>
#include <string>

#include "activity/SumwiseActivity.hpp"

namespace sumwise {

class FileSystemComparisonActivityViewModel {
public:
    // Any activity; one that is no comparison leaves both texts empty.
    explicit FileSystemComparisonActivityViewModel(const std::shared_ptr<SumwiseActivity>& activity);

    std::string sourceDescription;
    std::string compareDescription;
};

}  // namespace sumwise
