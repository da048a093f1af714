// Computes both digests of one file through the checksum service, in one pass, as the checksum
// inspector does, and prints them with the wall time:
//
//   checksum_bench FILE
//   sha256 <hex>
//   md5 <hex>
//   seconds <F>
//
// Exit status 0 on success, 1 when the file cannot be hashed, 2 for a wrong call.

#include "bench/BenchSupport.hpp"
#include "core/base/QuorvexError.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/sharedstate/SharedContainerStore.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

using namespace quorvex;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    // A shared state folder of its own, with no folder authorized in it, removed afterwards.
    const std::filesystem::path stateFolder = bench::temporaryStateFolder("quorvex-checksum-bench");
    struct RemoveAtExit {
        std::filesystem::path folder;
        ~RemoveAtExit()
        {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removeAtExit{stateFolder};
    const ChecksumService service{SecurityBookmarkManager(SharedContainerStore(stateFolder, false, false))};
    try {
        const auto started = std::chrono::steady_clock::now();
        const auto result = service.computeChecksums(argv[1]);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("sha256 %s\nmd5 %s\nseconds %.3f\n", result.sha256->c_str(), result.md5->c_str(), seconds);
    } catch (const QuorvexException& error) {
        const auto* failure = error.error().as<QuorvexError::UnderlyingFailure>();
        std::fprintf(stderr, "%s: %s\n", argv[1], failure != nullptr ? failure->message.c_str() : error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error.what());
        return 1;
    }
    return 0;
}
