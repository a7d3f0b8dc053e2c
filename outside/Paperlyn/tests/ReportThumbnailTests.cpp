// Thumbnails in the PDF report: one picture per record that has a readable one, on the
// same page as its entry however the pages break, and nothing drawn (and nothing
// broken) for a damaged or hostile picture.

#include <cairo.h>

#include <gtest/gtest.h>

#include "PdfOracle.hpp"
#include "TestSupport.hpp"
#include "outside/Paperlyn/RPTReportManager.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace {

using namespace outside::Paperlyn;
using namespace paperlyn_test;
namespace fs = std::filesystem;

class ThumbnailSource : public RPTReportSource {
public:
    fs::path folder;
    std::vector<RPTReportFileRecord> records;

    std::string reportName() const override { return "Thumbnails"; }
    fs::path reportFolderLocation() const override { return folder; }
    std::string reportFileName() const override { return "Report"; }
    std::vector<RPTReportFileRecord> reportFileRecords() const override { return records; }
};

cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::vector<std::uint8_t>*>(closure)->insert(static_cast<std::vector<std::uint8_t>*>(closure)->end(), data,
                                                            data + length);
    return CAIRO_STATUS_SUCCESS;
}

// A flat-coloured PNG of the size.
std::shared_ptr<const std::vector<std::uint8_t>> png(int width, int height, double red) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, red, 0.4, 0.2);
    cairo_paint(cr);
    cairo_destroy(cr);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    cairo_surface_write_to_png_stream(surface, appendBytes, bytes.get());
    cairo_surface_destroy(surface);
    return bytes;
}

TEST(ReportThumbnails, EachPictureStaysOnItsEntrysPage) {
    TempDir temp;
    ThumbnailSource source;
    source.folder = temp.path();
    // Enough entries for several pages; every fifth has no picture, and two carry
    // pictures that must not be drawn: cut short, and claiming 100000 x 100000 pixels.
    // Every third pictured entry has further pictures (a movie's later frames), one of
    // them cut short, and one entry more of them than a row holds.
    std::vector<std::pair<std::string, int>> pictured;  // name, picture width
    for (int i = 0; i < 60; ++i) {
        RPTReportFileRecord record;
        record.filePath = temp.path() / "CARD" / ("clip_" + std::to_string(i) + ".mov");
        record.rootPath = temp.path() / "CARD";
        record.size = 1000 + static_cast<std::uint64_t>(i);
        if (i % 5 != 4) {
            record.thumbnailPNG = png(i % 2 ? 128 : 96, i % 2 ? 72 : 128, i / 60.0);
            pictured.emplace_back(record.filePath.filename().string(), i % 2 ? 128 : 96);
        }
        if (i % 5 != 4 && i % 3 == 0) {
            const int more = i == 30 ? 12 : 3;
            for (int m = 0; m < more; ++m) {
                record.moreThumbnailPNGs.push_back(png(112, 63, m / 12.0));
                pictured.emplace_back(record.filePath.filename().string(), 112);
            }
            auto broken = std::make_shared<std::vector<std::uint8_t>>(*png(112, 63, 0.5));
            broken->resize(broken->size() / 2);
            record.moreThumbnailPNGs.insert(record.moreThumbnailPNGs.begin() + 1, broken);
        }
        source.records.push_back(record);
    }
    auto cut = std::make_shared<std::vector<std::uint8_t>>(*png(128, 72, 1.0));
    cut->resize(cut->size() / 2);
    source.records[4].thumbnailPNG = cut;
    auto hostile = std::make_shared<std::vector<std::uint8_t>>(*png(128, 72, 1.0));
    for (int at : {16, 20}) (*hostile)[at + 1] = 0x01, (*hostile)[at + 2] = 0x86, (*hostile)[at + 3] = 0xA0;
    source.records[9].thumbnailPNG = hostile;

    outside::foundation::UserDefaults defaults(temp.path() / "defaults.json", "test.paperlyn");
    RPTReportManager manager;
    manager.setUserDefaults(&defaults);
    std::vector<fs::path> written;
    manager.generateReportsForReplicator(source, static_cast<RPTReportTypeMask>(RPTReportType::PDF), {},
                                         [&](RPTReportType, const fs::path& url) { written.push_back(url); });
    ASSERT_EQ(written.size(), 1u);

    const auto images = pdfImages(written.front());
    ASSERT_EQ(images.size(), pictured.size());
    EXPECT_GT(images.back().page, 2) << "the entries fill several pages";
    for (std::size_t k = 0; k < images.size(); ++k) {
        const auto& [name, width] = pictured[k];
        EXPECT_EQ(images[k].width, width);
        EXPECT_NE(pdfPageText(written.front(), images[k].page).find(name), std::string::npos)
            << name << " is not on page " << images[k].page << " with its picture";
    }
}

}  // namespace
