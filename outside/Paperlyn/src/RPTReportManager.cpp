#include "outside/Paperlyn/RPTReportManager.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <unistd.h>
#include <memory>
#include <vector>

#include "Internal.hpp"
#include "outside/Paperlyn/RPTOutputFile.hpp"
#include "outside/Paperlyn/RPTVisibleText.hpp"
#include "outside/Paperlyn/RPTSettingsKeys.hpp"
#include "outside/foundation/FileSystem.hpp"
#include "outside/foundation/Log.hpp"
#include "outside/foundation/UserDefaults.hpp"

namespace outside::Paperlyn {

namespace fs = std::filesystem;
namespace QS = QuillonSecurity;
namespace log = foundation::log;

namespace {

// Display names and column order of the checksum algorithms.
const std::vector<std::pair<QS::ChecksumType, const char*>>& algorithmNames() {
    static const std::vector<std::pair<QS::ChecksumType, const char*>> names = {
        {QS::kChecksumTypeXXHash64, "xxHash64"}, {QS::kChecksumTypeMD5, "MD5"},
        {QS::kChecksumTypeSHA1, "SHA-1"},        {QS::kChecksumTypeSHA256, "SHA-2 256"},
        {QS::kChecksumTypeSHA512, "SHA-2 512"},
    };
    return names;
}

const char* algorithmName(QS::ChecksumType algorithm) {
    for (const auto& [number, name] : algorithmNames())
        if (number == algorithm) return name;
    return nullptr;
}

std::string localDateText(foundation::Date date) {
    const double seconds = date.timeIntervalSince1970();
    std::time_t t = static_cast<std::time_t>(seconds < 0 ? 0 : seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm);
    return text;
}

std::string byteCountText(std::uint64_t bytes) {
    static const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    std::string text = std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    if (bytes >= 1000) {
        double value = static_cast<double>(bytes);
        int unit = -1;
        while (value >= 1000 && unit < 4) {
            value /= 1000;
            ++unit;
        }
        char scaled[32];
        std::snprintf(scaled, sizeof scaled, " (%.2f %s)", value, units[unit]);
        text += scaled;
    }
    return text;
}

// A field quoted only when it needs it (comma, double quote, CR or LF).
std::string csvField(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string out = "\"";
    for (char c : text) {
        if (c == '"') out += "\"\"";
        else out.push_back(c);
    }
    return out + "\"";
}

// Pango needs valid UTF-8; names on disk need not be.
std::string displayable(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    std::string out = valid ? valid : "";
    g_free(valid);
    return out;
}

struct ReportContent {
    std::string title;
    std::string generated;
    std::vector<RPTReportFileRecord> records;
    std::uint64_t totalBytes = 0;
    std::optional<std::string> notes;
    std::optional<fs::path> logo;
    std::vector<QS::ChecksumType> algorithms;  // present in any record, in display order

    std::optional<std::string> checksumOf(const RPTReportFileRecord& r, QS::ChecksumType a) const {
        for (const auto& pair : r.checksums)
            if (pair.algorithm == a) return pair.value;
        return std::nullopt;
    }
};

std::string txtReport(const ReportContent& c) {
    const std::string title = visibleText(c.title);
    std::string out = title + "\n" + std::string(title.size(), '=') + "\n\n";
    out += "Generated: " + c.generated + "\n";
    out += "Files: " + std::to_string(c.records.size()) + "\n";
    out += "Total size: " + byteCountText(c.totalBytes) + "\n";
    if (c.notes) out += "\nNotes:\n" + *c.notes + "\n";
    out += "\n";
    for (const auto& r : c.records) {
        out += visibleText(r.filePath.native()) + "\n";
        out += "    Size: " + byteCountText(r.size) + "\n";
        if (r.modificationDate) out += "    Modified: " + localDateText(*r.modificationDate) + "\n";
        for (const auto a : c.algorithms)
            if (auto sum = c.checksumOf(r, a)) out += std::string("    ") + algorithmName(a) + ": " + *sum + "\n";
    }
    return out;
}

std::string csvReport(const ReportContent& c) {
    std::string out = "Path,Size,Modification Date";
    for (const auto a : c.algorithms) out += std::string(",") + algorithmName(a);
    out += "\n";
    for (const auto& r : c.records) {
        out += csvField(visibleText(r.filePath.native())) + "," + std::to_string(r.size) + "," +
               csvField(r.modificationDate ? localDateText(*r.modificationDate) : std::string());
        // Appended piece by piece: prefixing a literal to a temporary string
        // trips GCC 12's restrict warning at -O3 for no real overlap.
        for (const auto a : c.algorithms) {
            out += ',';
            if (auto sum = c.checksumOf(r, a)) out += *sum;
        }
        out += "\n";
    }
    return out;
}

cairo_status_t writeToDescriptor(void* closure, const unsigned char* data, unsigned int length) {
    const int fd = *static_cast<int*>(closure);
    return detail::writeAll(fd, std::string_view(reinterpret_cast<const char*>(data), length)) ? CAIRO_STATUS_SUCCESS
                                                                                           : CAIRO_STATUS_WRITE_ERROR;
}

// A4 in points.
constexpr double kPageWidth = 595.0, kPageHeight = 842.0, kMargin = 42.0;
// Thumbnails stand left of their entries, within a square of this side.
constexpr double kThumbnailBox = 64.0, kThumbnailGap = 10.0;
// A thumbnail is a small picture; a PNG claiming more pixels a side is not decoded.
constexpr std::uint32_t kLargestThumbnailSide = 4096;

struct PngCursor {
    const std::vector<std::uint8_t>* bytes;
    std::size_t offset = 0;
};

cairo_status_t readPng(void* closure, unsigned char* data, unsigned int length) {
    auto* cursor = static_cast<PngCursor*>(closure);
    if (length > cursor->bytes->size() - cursor->offset) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, cursor->bytes->data() + cursor->offset, length);
    cursor->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// A record's thumbnail as a cairo picture; empty when there is none or it does not decode.
class ThumbnailPicture {
public:
    explicit ThumbnailPicture(const std::shared_ptr<const std::vector<std::uint8_t>>& png) {
        if (!png || png->size() < 24) return;
        const auto side = [&](std::size_t at) {
            return (static_cast<std::uint32_t>((*png)[at]) << 24) | (static_cast<std::uint32_t>((*png)[at + 1]) << 16) |
                   (static_cast<std::uint32_t>((*png)[at + 2]) << 8) | static_cast<std::uint32_t>((*png)[at + 3]);
        };
        // The signature, then the header chunk's width and height.
        if (std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8) != 0 || std::memcmp(png->data() + 12, "IHDR", 4) != 0) return;
        if (side(16) == 0 || side(20) == 0 || side(16) > kLargestThumbnailSide || side(20) > kLargestThumbnailSide) return;
        PngCursor cursor{png.get()};
        surface_ = cairo_image_surface_create_from_png_stream(readPng, &cursor);
        if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(surface_) <= 0 ||
            cairo_image_surface_get_height(surface_) <= 0) {
            cairo_surface_destroy(surface_);
            surface_ = nullptr;
        }
    }
    ~ThumbnailPicture() {
        if (surface_) cairo_surface_destroy(surface_);
    }
    ThumbnailPicture(const ThumbnailPicture&) = delete;
    ThumbnailPicture& operator=(const ThumbnailPicture&) = delete;

    cairo_surface_t* surface() const { return surface_; }
    // The scale that fits the picture in the thumbnail square, never enlarging it past twice its size.
    double scale() const {
        if (!surface_) return 0;
        const double w = cairo_image_surface_get_width(surface_), h = cairo_image_surface_get_height(surface_);
        return std::min({kThumbnailBox / w, kThumbnailBox / h, 2.0});
    }
    double width() const { return surface_ ? cairo_image_surface_get_width(surface_) * scale() : 0; }
    double height() const { return surface_ ? cairo_image_surface_get_height(surface_) * scale() : 0; }

private:
    cairo_surface_t* surface_ = nullptr;
};

class PdfWriter {
public:
    explicit PdfWriter(int& fd) {
        surface_ = cairo_pdf_surface_create_for_stream(writeToDescriptor, &fd, kPageWidth, kPageHeight);
        cr_ = cairo_create(surface_);
        layout_ = pango_cairo_create_layout(cr_);
        y_ = kMargin;
    }
    ~PdfWriter() {
        if (layout_) g_object_unref(layout_);
        if (cr_) cairo_destroy(cr_);
        if (surface_) cairo_surface_destroy(surface_);
    }
    PdfWriter(const PdfWriter&) = delete;
    PdfWriter& operator=(const PdfWriter&) = delete;

    // Height the text takes in the font at the width.
    double measure(const std::string& text, const char* font, double width) {
        prepare(text, font, width);
        int w = 0, h = 0;
        pango_layout_get_size(layout_, &w, &h);
        return static_cast<double>(h) / PANGO_SCALE;
    }
    void draw(const std::string& text, const char* font, double x, double width, double gray = 0.0) {
        const double h = measure(text, font, width);
        cairo_set_source_rgb(cr_, gray, gray, gray);
        cairo_move_to(cr_, x, y_);
        pango_cairo_show_layout(cr_, layout_);
        y_ += h;
    }
    void space(double points) { y_ += points; }
    void setY(double y) { y_ = y; }
    // The picture with its top left corner at x and the current line, not moving on.
    void picture(const ThumbnailPicture& thumbnail, double x) {
        if (!thumbnail.surface()) return;
        const double scale = thumbnail.scale();
        cairo_save(cr_);
        cairo_translate(cr_, x, y_);
        cairo_scale(cr_, scale, scale);
        cairo_set_source_surface(cr_, thumbnail.surface(), 0, 0);
        cairo_paint(cr_);
        cairo_restore(cr_);
    }
    // Starts a new page when the block would not fit on this one.
    void keepTogether(double height) {
        if (y_ + height > kPageHeight - kMargin - 14 && y_ > kMargin) newPage();
    }
    void rule() {
        cairo_set_source_rgb(cr_, 0.7, 0.7, 0.7);
        cairo_set_line_width(cr_, 0.5);
        cairo_move_to(cr_, kMargin, y_);
        cairo_line_to(cr_, kPageWidth - kMargin, y_);
        cairo_stroke(cr_);
    }
    void newPage() {
        footer();
        cairo_show_page(cr_);
        ++page_;
        y_ = kMargin;
    }
    // A PNG logo in the top right corner of the first page, at most 160 x 60 points.
    bool logo(const fs::path& file) {
        cairo_surface_t* image = cairo_image_surface_create_from_png(file.c_str());
        const bool ok = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS;
        if (ok) {
            const double w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
            if (w > 0 && h > 0) {
                const double scale = std::min(160.0 / w, 60.0 / h);
                cairo_save(cr_);
                cairo_translate(cr_, kPageWidth - kMargin - w * scale, kMargin);
                cairo_scale(cr_, scale, scale);
                cairo_set_source_surface(cr_, image, 0, 0);
                cairo_paint(cr_);
                cairo_restore(cr_);
            }
        }
        cairo_surface_destroy(image);
        return ok;
    }
    bool finish() {
        footer();
        cairo_show_page(cr_);
        cairo_surface_finish(surface_);
        return cairo_status(cr_) == CAIRO_STATUS_SUCCESS && cairo_surface_status(surface_) == CAIRO_STATUS_SUCCESS;
    }
    double y() const { return y_; }

private:
    void prepare(const std::string& text, const char* font, double width) {
        PangoFontDescription* desc = pango_font_description_from_string(font);
        pango_layout_set_font_description(layout_, desc);
        pango_font_description_free(desc);
        pango_layout_set_width(layout_, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_wrap(layout_, PANGO_WRAP_WORD_CHAR);
        // Plain text, never markup: names from the disk are shown as they are.
        pango_layout_set_text(layout_, text.data(), static_cast<int>(text.size()));
    }
    void footer() {
        const double saved = y_;
        y_ = kPageHeight - kMargin + 4;
        draw("Page " + std::to_string(page_), "DejaVu Sans 7", kMargin, kPageWidth - 2 * kMargin, 0.4);
        y_ = saved;
    }

    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    PangoLayout* layout_ = nullptr;
    double y_ = 0;
    int page_ = 1;
};

bool pdfReport(const ReportContent& c, int fd) {
    int descriptor = fd;
    PdfWriter pdf(descriptor);
    const double width = kPageWidth - 2 * kMargin;
    double textWidth = width;
    if (c.logo) {
        if (pdf.logo(*c.logo)) textWidth = width - 170;
        else log::warning("The report logo '{}' is no readable PNG image; the PDF has none", c.logo->string());
    }
    pdf.draw(visibleText(c.title), "DejaVu Sans Bold 18", kMargin, textWidth);
    pdf.space(4);
    pdf.draw("Generated " + c.generated, "DejaVu Sans 9", kMargin, textWidth, 0.3);
    pdf.space(10);
    pdf.draw("Files: " + std::to_string(c.records.size()) + "    Total size: " + byteCountText(c.totalBytes),
             "DejaVu Sans Bold 10", kMargin, width);
    if (c.notes) {
        pdf.space(8);
        pdf.draw("Notes", "DejaVu Sans Bold 10", kMargin, width);
        pdf.draw(displayable(*c.notes), "DejaVu Sans 9", kMargin, width);
    }
    pdf.space(10);
    pdf.rule();
    pdf.space(6);
    // With any thumbnail in the report, every entry's text stands right of a thumbnail column.
    const bool thumbnails = std::any_of(c.records.begin(), c.records.end(), [](const RPTReportFileRecord& r) {
        return r.thumbnailPNG != nullptr;
    });
    const double entryX = thumbnails ? kMargin + kThumbnailBox + kThumbnailGap : kMargin;
    const double entryWidth = width - (entryX - kMargin);
    for (const auto& r : c.records) {
        const std::string path = visibleText(r.filePath.native());
        std::string detail = "Size: " + byteCountText(r.size);
        if (r.modificationDate) detail += "    Modified: " + localDateText(*r.modificationDate);
        std::string sums;
        for (const auto a : c.algorithms)
            if (auto sum = c.checksumOf(r, a)) {
                if (!sums.empty()) sums += '\n';
                sums += algorithmName(a);
                sums += ": ";
                sums += *sum;
            }
        const ThumbnailPicture thumbnail(r.thumbnailPNG);
        // Further pictures of the file stand in rows below its text, each in its own square.
        std::vector<std::unique_ptr<ThumbnailPicture>> more;
        for (const auto& png : r.moreThumbnailPNGs) {
            auto picture = std::make_unique<ThumbnailPicture>(png);
            if (picture->surface()) more.push_back(std::move(picture));
        }
        const std::size_t perRow =
            std::max<std::size_t>(1, static_cast<std::size_t>((entryWidth + kThumbnailGap) / (kThumbnailBox + kThumbnailGap)));
        // Each row as high as its highest picture.
        std::vector<double> rowHeights((more.size() + perRow - 1) / perRow, 0.0);
        for (std::size_t i = 0; i < more.size(); ++i)
            rowHeights[i / perRow] = std::max(rowHeights[i / perRow], more[i]->height());
        double strip = 0;
        for (const double h : rowHeights) strip += h + kThumbnailGap / 2;
        if (!more.empty()) strip += kThumbnailGap / 2;
        const double text = pdf.measure(path, "DejaVu Sans Bold 9", entryWidth) +
                            pdf.measure(detail, "DejaVu Sans 8", entryWidth - 12) +
                            (sums.empty() ? 0 : pdf.measure(sums, "DejaVu Sans Mono 7.5", entryWidth - 12));
        // The thumbnail and its entry move to the next page together.
        pdf.keepTogether(std::max(text + strip, thumbnail.height()) + 8);
        const double top = pdf.y();
        pdf.picture(thumbnail, kMargin + (kThumbnailBox - thumbnail.width()) / 2);
        pdf.draw(path, "DejaVu Sans Bold 9", entryX, entryWidth);
        pdf.draw(detail, "DejaVu Sans 8", entryX + 12, entryWidth - 12, 0.2);
        if (!sums.empty()) pdf.draw(sums, "DejaVu Sans Mono 7.5", entryX + 12, entryWidth - 12, 0.2);
        if (!more.empty()) pdf.space(kThumbnailGap / 2);
        for (std::size_t i = 0; i < more.size(); ++i) {
            if (i > 0 && i % perRow == 0) pdf.space(rowHeights[i / perRow - 1] + kThumbnailGap / 2);
            const double x = entryX + static_cast<double>(i % perRow) * (kThumbnailBox + kThumbnailGap);
            pdf.picture(*more[i], x + (kThumbnailBox - more[i]->width()) / 2);
        }
        if (!more.empty()) pdf.space(rowHeights.back() + kThumbnailGap / 2);
        pdf.setY(std::max(pdf.y(), top + thumbnail.height()));
        pdf.space(4);
        pdf.rule();
        pdf.space(4);
    }
    return pdf.finish();
}

struct Planned {
    RPTReportType type;
    const char* ext;
    std::optional<RPTOutputFile> file;
    fs::path path;
};

// Puts every written report at its name with one common suffix, the first
// under which no name is taken, none of them over an existing file. Should a
// name be taken in the meantime, that report moves on to the next free suffix.
void publishReports(const fs::path& folder, const std::string& base, const std::vector<Planned*>& ready,
                    const std::function<void(Planned&, const foundation::Error&)>& failed) {
    int first = 0;
    for (; first < 10000; ++first) {
        const std::string stem = first == 0 ? base : base + "-" + std::to_string(first);
        if (std::none_of(ready.begin(), ready.end(),
                         [&](const Planned* p) { return foundation::itemExists(folder / (stem + p->ext)); }))
            break;
    }
    for (Planned* p : ready) {
        const auto namer = RPTOutputFile::dashedNames(folder, base, p->ext);
        auto published = p->file->publish([&](int n) { return namer(first + n); });
        if (published.ok()) p->path = published.value();
        else failed(*p, published.error());
    }
}

}  // namespace

std::shared_ptr<RPTReportManager> RPTReportManager::sharedInstance() {
    static const std::shared_ptr<RPTReportManager> instance = std::make_shared<RPTReportManager>();
    return instance;
}

void RPTReportManager::generateReportsForReplicator(const RPTReportSource& replicator,
                                                    RPTReportTypeMask reportTypesToGenerate,
                                                    const UpdateBlock& updateBlock,
                                                    const ReportEnumerationBlock& reportEnumerationBlock,
                                                    const ReportFailureBlock& reportFailureBlock) {
    const auto update = [&](double f) {
        if (updateBlock) updateBlock(f < 0 ? 0 : (f > 1 ? 1 : f));
    };
    std::vector<Planned> planned;
    if (reportTypesContain(reportTypesToGenerate, RPTReportType::PDF)) planned.push_back({RPTReportType::PDF, ".pdf", {}, {}});
    if (reportTypesContain(reportTypesToGenerate, RPTReportType::TXT)) planned.push_back({RPTReportType::TXT, ".txt", {}, {}});
    if (reportTypesContain(reportTypesToGenerate, RPTReportType::CSV)) planned.push_back({RPTReportType::CSV, ".csv", {}, {}});
    if (planned.empty()) {
        update(1.0);
        return;
    }

    const fs::path folder = replicator.reportFolderLocation();
    std::string base = replicator.reportFileName();
    if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..") {
        log::warning("The report file name '{}' is no plain file name; 'Report' is used", base);
        base = "Report";
    }
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        log::error("Reports not written: '{}' is not a folder", folder.string());
        for (const auto& p : planned)
            if (reportFailureBlock)
                reportFailureBlock(p.type, folder / (base + p.ext),
                                   detail::paperlynError(kPaperlynErrorWriteFailed, "The report folder is not a folder",
                                                         folder.string()));
        update(1.0);
        return;
    }

    foundation::UserDefaults& defaults = defaults_ ? *defaults_ : foundation::UserDefaults::standard();
    ReportContent content;
    content.title = replicator.reportName().empty() ? base : replicator.reportName();
    content.generated = localDateText(detail::currentDate());
    content.records = replicator.reportFileRecords();
    for (const auto& r : content.records) content.totalBytes += r.size;
    if (defaults.boolForKey(kRPTAddNotesToReportKey)) {
        auto notes = defaults.stringForKey(kRPTNotesToAddToReportKey);
        if (notes && !notes->empty()) content.notes = *notes;
    }
    if (defaults.boolForKey(KRPTUsePDFCustomLogoKey)) {
        auto logo = defaults.stringForKey(KRPTPDFCustomLogoFileLocationKey);
        if (logo && !logo->empty()) content.logo = fs::path(*logo);
    }
    for (const auto& [number, name] : algorithmNames()) {
        (void)name;
        for (const auto& r : content.records)
            if (content.checksumOf(r, number)) {
                content.algorithms.push_back(number);
                break;
            }
    }

    std::vector<Planned*> ready;
    std::size_t done = 0;
    const auto failed = [&](Planned& p, const foundation::Error& error) {
        log::error("Could not write the {} report '{}' in '{}': {}", p.ext + 1, base, folder.string(), error.message());
        if (reportFailureBlock) reportFailureBlock(p.type, folder / (base + p.ext), error);
    };
    for (auto& p : planned) {
        auto file = RPTOutputFile::begin(folder);
        if (!file.ok()) {
            failed(p, file.error());
            continue;
        }
        p.file = std::move(file.value());
        if (p.type == RPTReportType::PDF) {
            int fd = p.file->fd();
            if (!pdfReport(content, fd))
                p.file->fail(detail::paperlynError(kPaperlynErrorWriteFailed, "The PDF could not be rendered or written",
                                                   std::strerror(errno)));
        } else {
            (void)p.file->write(p.type == RPTReportType::TXT ? txtReport(content) : csvReport(content));
        }
        update(static_cast<double>(++done) / static_cast<double>(planned.size() + 1));
        ready.push_back(&p);
    }
    publishReports(folder, base, ready, failed);
    for (Planned* p : ready)
        if (!p->path.empty() && reportEnumerationBlock) reportEnumerationBlock(p->type, p->path);
    update(1.0);
}

}  // namespace outside::Paperlyn
