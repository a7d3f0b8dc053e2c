#include "PdfOracle.hpp"

#include <sstream>

#include "MediaTestSupport.hpp"

namespace paperlyn_test {

std::vector<PdfImage> pdfImages(const std::filesystem::path& pdf) {
    std::string listing;
    if (outside::mediatest::runProgram({"pdfimages", "-list", pdf.string()}, &listing) != 0) return {};
    std::vector<PdfImage> images;
    std::istringstream lines(listing);
    std::string line;
    for (int n = 0; std::getline(lines, line); ++n) {
        if (n < 2) continue;  // the heading and its rule
        std::istringstream fields(line);
        PdfImage image;
        int number = 0;
        std::string type;
        if (fields >> image.page >> number >> type >> image.width >> image.height && type == "image") images.push_back(image);
    }
    return images;
}

std::string pdfPageText(const std::filesystem::path& pdf, int page) {
    std::string text;
    const std::string number = std::to_string(page);
    outside::mediatest::runProgram({"pdftotext", "-f", number, "-l", number, pdf.string(), "-"}, &text);
    return text;
}

}  // namespace paperlyn_test
