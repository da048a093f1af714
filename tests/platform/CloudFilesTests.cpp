/*
 * Checks the answers about cloud placeholders, first with no provider and then with a scripted
 * TestCloudProvider installed for the length of a block. The provider also records what it was
 * asked, which shows when it was left alone.
 */
#include "platform/CloudFiles.hpp"

#include "tests/support/TestCloudProvider.hpp"
#include "tests/support/TestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvex {
namespace {

namespace fs = std::filesystem;

TEST(CloudFilesTest, WithoutAProviderEveryFileIsLocal)
{
    testing::TemporaryFolder folder;
    testing::writeFile(folder / "file.txt", "x");
    EXPECT_FALSE(CloudFiles::isDataless(folder / "file.txt"));
    const auto errors = CloudFiles::itemErrors(folder / "file.txt");
    ASSERT_TRUE(errors.has_value());
    EXPECT_FALSE(errors->downloading || errors->uploading);
    EXPECT_FALSE(CloudFiles::hasFileProviderDomain(folder.path()));
}

TEST(CloudFilesTest, TestProviderMarksPlaceholdersUntilTheyArrive)
{
    testing::TemporaryFolder folder;
    const auto file = folder / "file.txt";
    const auto missing = folder / "missing.txt";
    testing::writeFile(file, "x");
    auto provider = std::make_shared<TestCloudProvider>();
    {
        CloudFiles::ScopedProvider installed(provider);
        // The count is the number of looks that still find a placeholder: the first two calls
        // below say true, the third says false.
        provider->makeDataless(file, 2);
        provider->makeDataless(missing);
        EXPECT_TRUE(CloudFiles::isDataless(file));
        EXPECT_TRUE(CloudFiles::isDataless(file));
        EXPECT_FALSE(CloudFiles::isDataless(file));
        // Nothing exists there: no placeholder either, and the provider is not asked.
        EXPECT_FALSE(CloudFiles::isDataless(missing));
        EXPECT_EQ(provider->looks(missing), 0);

        // Without a count the file stays a placeholder until makeLocal(). The refused download is
        // still recorded as a request.
        provider->makeDataless(file);
        provider->refuseDownloads(true);
        EXPECT_FALSE(CloudFiles::startDownloading(file));
        EXPECT_EQ(provider->downloadRequests(), std::vector<fs::path>{file});
        provider->makeLocal(file);
        EXPECT_FALSE(CloudFiles::isDataless(file));
        provider->setUnreadable(file);
        EXPECT_EQ(CloudFiles::itemErrors(file), std::nullopt);
        // Marked once more just before the provider goes, so that the final check can say local
        // only because the provider is no longer asked.
        provider->makeDataless(file);
    }
    // Removing the provider brings back the local answer.
    EXPECT_FALSE(CloudFiles::isDataless(file));
}

}  // namespace
}  // namespace quorvex
