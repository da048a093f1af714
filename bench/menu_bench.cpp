// The file-manager extension's cost to the file manager: the context menu for a selection of
// many files (built in process, as the adapter asks for it on the file manager's main loop) and
// the loading of the extension module.
//
//   menu_bench menu [--repeat R] DIR N   makes N empty files in DIR (unless there), then builds the
//                                        items menu for 1 and for all N of them, R times each (default
//                                        10), with nothing staged and with all N staged, and for N
//                                        empty images in DIR/images (a photo folder); prints the best
//                                        times in milliseconds as one JSON line
//   menu_bench load MODULE               loads the module as the adapter does; prints the time and
//                                        the resident memory it added as one JSON line

#include "bench/BenchSupport.hpp"
#include "extension/ContextMenuBuilder.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace quorvex;

namespace {

[[noreturn]] void usage(const char* program)
{
    std::fprintf(stderr, "usage: %s menu [--repeat R] DIR N\n       %s load MODULE\n", program, program);
    std::exit(2);
}

long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0;
    long resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

std::vector<fs::path> filesIn(const fs::path& folder, int count, const std::string& extension)
{
    fs::create_directories(folder);
    std::vector<fs::path> files;
    files.reserve(static_cast<std::size_t>(count));
    for (int index = 0; index < count; ++index) {
        auto file = folder / ("file " + std::to_string(index) + extension);
        if (!fs::exists(file)) std::ofstream{file};
        files.push_back(std::move(file));
    }
    return files;
}

// The best time of `repeat` menus for `selection`; exits when a menu is missing.
double bestMenuTime(const ContextMenuBuilder& builder, const std::vector<fs::path>& selection,
                    const CutSession& session, const AppSettings& settings, int repeat)
{
    double best = 0;
    for (int run = 0; run < repeat; ++run) {
        const auto start = std::chrono::steady_clock::now();
        const auto menu = builder.buildMenu(0, selection, std::nullopt, session, false, settings);
        const double ms = bench::millisecondsSince(start);
        if (!menu) {
            std::fprintf(stderr, "no menu for %zu items\n", selection.size());
            std::exit(1);
        }
        if (run == 0 || ms < best) best = ms;
    }
    return best;
}

int menu(const fs::path& folder, int count, int repeat)
{
    const fs::path state = bench::temporaryStateFolder("menu-bench");
    const SharedContainerStore container(state, false, false);
    const ContextMenuBuilder builder{
        std::make_shared<LocalizationEngine>(container, "en", std::vector<std::string>{"en"})};
    const AppSettings settings;
    const auto files = filesIn(folder, count, ".txt");
    const auto images = filesIn(folder / "images", count, ".jpg");
    const std::vector<fs::path> one(files.begin(), files.begin() + 1);

    CutSession staged;
    staged.mode = TransferOperationMode::cut;
    for (const auto& file : files) staged.items.emplace_back(file.native());

    std::printf(
        "{\"files\":%d,\"oneMs\":%.3f,\"allMs\":%.3f,\"oneStagedMs\":%.3f,\"allStagedMs\":%.3f,"
        "\"allImagesMs\":%.3f}\n",
        count, bestMenuTime(builder, one, CutSession(), settings, repeat),
        bestMenuTime(builder, files, CutSession(), settings, repeat),
        bestMenuTime(builder, one, staged, settings, repeat), bestMenuTime(builder, files, staged, settings, repeat),
        bestMenuTime(builder, images, CutSession(), settings, repeat));
    std::error_code ignored;
    fs::remove_all(state, ignored);
    return 0;
}

int load(const char* module)
{
    const long before = residentKiB();
    const auto start = std::chrono::steady_clock::now();
    void* handle = ::dlopen(module, RTLD_NOW | RTLD_LOCAL);
    const double ms = bench::millisecondsSince(start);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", module, ::dlerror());
        return 1;
    }
    std::printf("{\"loadMs\":%.3f,\"residentKiB\":%ld}\n", ms, residentKiB() - before);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) usage(argv[0]);
    const std::string mode = argv[1];
    if (mode == "load" && argc == 3) return load(argv[2]);
    if (mode != "menu") usage(argv[0]);
    int next = 2;
    int repeat = 10;
    if (std::string(argv[next]) == "--repeat") {
        if (argc < next + 2) usage(argv[0]);
        repeat = std::max(1, std::atoi(argv[next + 1]));
        next += 2;
    }
    if (argc != next + 2) usage(argv[0]);
    return menu(argv[next], std::atoi(argv[next + 1]), repeat);
}
