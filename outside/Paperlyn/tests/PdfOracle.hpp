#pragma once
// What poppler's tools read from a PDF: the pictures pdfimages lists and the text of one
// page as pdftotext gives it. The tools run with an argument vector, never a shell.

#include <filesystem>
#include <string>
#include <vector>

namespace paperlyn_test {

struct PdfImage {
    int page = 0;
    int width = 0;   // pixels
    int height = 0;
};

// The pictures (soft masks left out) in page order; empty when pdfimages fails.
std::vector<PdfImage> pdfImages(const std::filesystem::path& pdf);
// The text of the page (counted from 1).
std::string pdfPageText(const std::filesystem::path& pdf, int page);

}  // namespace paperlyn_test
