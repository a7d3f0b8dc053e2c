/*
 * Turns one file's attributes into display text: a name, a kind and an ordered list of label and
 * value rows. loadAttributes rebuilds all of it on each call, leaves out the size and date rows
 * that have no value, and relies on the helpers for byte counts and dates. The row height rule
 * stands apart and uses none of that state.
 */
#include "tabs/compare/FileDetailsViewModel.hpp"

#include <cmath>
#include <cstdio>
#include <memory>

#include "activity/ActivityTypes.hpp"
#include "support/DateText.hpp"

namespace sumwise {

namespace {

std::string groupedDigits(std::uint64_t count) {
    std::string digits = std::to_string(count);
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // A comma goes in where the number of digits left is a multiple of three: 1536000 has
        // seven, so commas fall before the second and the fifth, giving 1,536,000.
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

FileDetailsRow row(std::string label, std::string value) {
    return FileDetailsRow{{kFileDetailsLabelKey, std::move(label)}, {kFileDetailsValueKey, std::move(value)}};
}

}  // namespace

std::string fileByteCountText(std::uint64_t count) {
    if (count == 0) return "Zero KB";
    if (count == 1) return "1 byte";
    if (count < 1000) return std::to_string(count) + " bytes";
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(count) / 1000.0;
    std::size_t unit = 0;
    // Kilobytes in whole numbers, megabytes with one decimal, larger with two;
    // a value that rounds up to 1000 moves on to the next unit.
    auto decimals = [](std::size_t u) { return u == 0 ? 0 : (u == 1 ? 1 : 2); };
    auto rounded = [&](double v, std::size_t u) {
        const double scale = std::pow(10.0, decimals(u));
        return std::round(v * scale) / scale;
    };
    // The test uses the rounded value, so 999,500 bytes (999.5 KB, rounding to 1000) moves on and
    // reads 1 MB.
    while (unit + 1 < std::size(units) && rounded(value, unit) >= 1000.0) {
        value /= 1000.0;
        ++unit;
    }
    char number[64];
    std::snprintf(number, sizeof number, "%.*f", decimals(unit), rounded(value, unit));
    // A whole number of kilobytes prints without a point and so skips the trimming, which would
    // otherwise turn 100 into 1.
    std::string text = number;
    // "1.0 MB" reads "1 MB".
    if (const auto dot = text.find('.'); dot != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text + " " + units[unit] + " (" + groupedDigits(count) + " bytes)";
}

std::string mediumDateShortTimeText(const Date& date) {
    return dateText(date, DateTextStyle::mediumStyle, DateTextStyle::shortStyle);
}

void FileSystemFileDetailsViewModel::loadAttributes(const FileComparisonAttributesPtr& attributes) {
    loadedAttributes = attributes;
    // Emptied first, because the rows below are appended and would otherwise follow those of the
    // file shown before.
    viewModels.clear();
    if (!attributes) {
        fileName.clear();
        minorFileDetails.clear();
        return;
    }
    auto& f = *attributes;
    fileName = f.url().filename().string();
    minorFileDetails = f.finderFileType().value_or("");

    if (const auto size = f.size()) viewModels.push_back(row("Size:", fileByteCountText(*size)));
    if (const auto created = f.dateCreated()) viewModels.push_back(row("Created:", mediumDateShortTimeText(*created)));
    if (const auto modified = f.dateModified())
        viewModels.push_back(row("Modified:", mediumDateShortTimeText(*modified)));
    viewModels.push_back(row("Where:", f.url().parent_path().string()));
    // One checksum: the first algorithm in display order that the file has.
    for (const ChecksumType type : orderedChecksumTypes()) {
        // A file without any checksum runs through the whole loop and gets neither row.
        const auto it = f.checksumLookup.find(type);
        if (it == f.checksumLookup.end()) continue;
        viewModels.push_back(row("Type:", checksumTypeName(type).value_or("Unknown checksum type")));
        viewModels.push_back(row("Value:", it->second));
        break;
    }
}

double fileDetailsRowHeight(double rowHeight, double measuredValueHeight) {
    // With a row height of 17, a value measured at 34 gives 40 with the padding, while one
    // measured at 17 keeps 17.
    return measuredValueHeight > rowHeight ? measuredValueHeight + kFileDetailsWrappedRowPadding : rowHeight;
}

}  // namespace sumwise
