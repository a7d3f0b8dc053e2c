/*
 * Ties each task tab to its table row and derives from it the button images. The enum value serves
 * as the array index throughout, so the rows must stay in enum order.
 */
#include "shell/SumwiseTabs.hpp"

namespace sumwise {

const std::array<SumwiseTabDescriptor, 5>& sumwiseTabTable() {
    // Built on the first call and shared afterwards, so returned references stay valid until the
    // program exits.
    static const std::array<SumwiseTabDescriptor, 5> table{{
        {SumwiseTab::compare, "Compare", "Compare blue-1", "Compare gray-1", "FileSystemCompareViewController",
         ActivityType::compare},
        {SumwiseTab::reports, "Reports", "Generate blue-1", "Generate gray-1", "GenerateReportsView",
         ActivityType::report},
        {SumwiseTab::search, "Search", "Search blue-1", "Search gray-1", "FileCriteriaView", ActivityType::search},
        {SumwiseTab::checksum, "Checksum", "View blue-1", "View gray-1", "ChecksumUtilityView", ActivityType::checksum},
        {SumwiseTab::verify, "Verify", "Verify blue-1", "Verify gray-1", "VerifyFileView", ActivityType::verify},
    }};
    return table;
}

// Does no range check; tab must be one of the five enum values.
const SumwiseTabDescriptor& descriptor(SumwiseTab tab) { return sumwiseTabTable()[static_cast<std::size_t>(tab)]; }

SumwiseTab tabForStoredIndex(std::int64_t index) {
    switch (index) {
        case 1: return SumwiseTab::reports;
        case 2: return SumwiseTab::search;
        case 3: return SumwiseTab::checksum;
        case 4: return SumwiseTab::verify;
        // Takes 0 and any unknown number, such as -1 or 9, so a stored value cannot lead outside
        // the table.
        default: return SumwiseTab::compare;
    }
}

std::array<std::string, 5> tabButtonImages(std::optional<SumwiseTab> selected) {
    std::array<std::string, 5> images;
    for (const auto& d : sumwiseTabTable()) {
        // With search selected, slot 2 gets "Search blue-1" and the other four their gray images.
        images[static_cast<std::size_t>(d.tab)] = (selected && *selected == d.tab) ? d.selectedImage : d.image;
    }
    return images;
}

}  // namespace sumwise
