#pragma once
// What the file details pane shows of one file of a comparison: its name, its
// kind and the label and value rows (size, dates, folder, one checksum), and
// the height rule of a row whose value wraps.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compare/FileComparisonAttributes.hpp"

namespace sumwise {

inline constexpr const char* kFileDetailsLabelKey = "label";
inline constexpr const char* kFileDetailsValueKey = "value";
inline constexpr const char* kFileDetailsMinorDetailTableCellView = "FileDetailsMinorDetailTableCellView";
// The part of the table's width the label column takes from a value.
inline constexpr double kFileDetailsValueWidthInset = 115.0;
inline constexpr double kFileDetailsWrappedRowPadding = 6.0;

using FileDetailsRow = std::map<std::string, std::string>;

// A byte count the way file sizes read: decimal units, with the exact count
// ("1.5 MB (1,536,000 bytes)"; "512 bytes" below a kilobyte).
std::string fileByteCountText(std::uint64_t count);
// A date with the medium date style and the short time style of the current
// locale, in the local time zone.
std::string mediumDateShortTimeText(const Date& date);

class FileSystemFileDetailsViewModel {
public:
    // Fills every text from the attributes and keeps them as loadedAttributes.
    void loadAttributes(const FileComparisonAttributesPtr& attributes);

    FileComparisonAttributesPtr loadedAttributes;
    std::string fileName;
    std::string minorFileDetails;
    std::vector<FileDetailsRow> viewModels;
};

// The height of a row: the measured height of its wrapped value plus the
// padding when that exceeds the table's row height, else the row height.
double fileDetailsRowHeight(double rowHeight, double measuredValueHeight);

}  // namespace sumwise
