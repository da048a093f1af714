#pragma once

#include <filesystem>
#include <memory>

namespace quorvex {

// A new PDF document assembled page by page from existing PDFs and images.
class PDFMergeDocument {
public:
    PDFMergeDocument();
    ~PDFMergeDocument();
    PDFMergeDocument(const PDFMergeDocument&) = delete;
    PDFMergeDocument& operator=(const PDFMergeDocument&) = delete;

    // Appends every page of the PDF in its order; returns how many. A file that cannot be read
    // as a PDF adds none.
    int appendPagesOf(const std::filesystem::path& pdf);

    // Appends one page holding the image upright at full size, one point per pixel; false when
    // the image cannot be decoded.
    bool appendImage(const std::filesystem::path& image);

    [[nodiscard]] int pageCount() const;

    // Writes the document into a new file at `path`; throws on failure (a partly written file may remain).
    void write(const std::filesystem::path& path);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvex
