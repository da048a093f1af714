#pragma once

namespace quorvex {
class RegularFile;
}

// Whether a picture is whole before anything is written from it.
namespace quorvex::ImageIntegrity {

// Checks the container's lengths, a PNG's checksums and a GIF's codes, then decodes every page of
// the file once on the calling thread with the decoder's warnings taken as errors (the image
// library's own worker threads drop them); a WebP through its own library, which reports what
// the image library passes over. Throws ImageContainers::ImageFailure(damaged) for a picture that
// is damaged or ends early. A changed byte that the format's coding cannot notice passes, and so
// does a file of no kind we know (it is no picture).
void requireIntact(const RegularFile& file);

}  // namespace quorvex::ImageIntegrity
