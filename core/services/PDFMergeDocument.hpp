#pragma once

#include "core/base/QuorvexError.hpp"

#include <memory>
#include <optional>
#include <string>

namespace quorvex {

class RegularFile;

// A new PDF document assembled page by page from existing PDFs and images. An image's data is
// read (and, where needed, decoded) once when it is appended and waits compressed in an unnamed
// temporary file until the document is written, so no page is held in memory: memory stays
// within what one image's decoding needs, however many pages there are.
class PDFMergeDocument {
public:
    // The temporary files go into `spoolFolder` (a pinned folder's descriptor, normally the one
    // the PDF is written to), or the system's temporary folder where that can't hold them.
    explicit PDFMergeDocument(int spoolFolder);
    ~PDFMergeDocument();
    PDFMergeDocument(const PDFMergeDocument&) = delete;
    PDFMergeDocument& operator=(const PDFMergeDocument&) = delete;

    // Appends every page of the PDF at `path` in its order. Absent on success, else why none was
    // added (encrypted, unreadable or without pages).
    [[nodiscard]] std::optional<QuorvexError> appendPagesOf(const RegularFile& pdf, const std::string& path);

    // Appends one page holding the image upright at full size, one point per pixel. Absent on
    // success, else why not.
    [[nodiscard]] std::optional<QuorvexError> appendImage(const RegularFile& image, const std::string& path);

    [[nodiscard]] int pageCount() const;

    // Writes the document to the open descriptor; throws on failure.
    void write(int descriptor);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace quorvex
