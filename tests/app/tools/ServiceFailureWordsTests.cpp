// What the file services report when an item is left as it was reaches the user in the user's
// language: each reason is produced by a real run on real files, then worded in English and German.
#include "app/tools/ToolErrorText.hpp"

#include "core/base/TestSeam.hpp"
#include "core/localization/LocalizationEngine.hpp"
#include "core/services/BatchRenameService.hpp"
#include "core/services/ChecksumService.hpp"
#include "core/services/FinderQuickUtilitiesService.hpp"
#include "core/services/FolderOrganizerService.hpp"
#include "core/services/MediaPrivacyService.hpp"
#include "core/services/PermanentDeleteService.hpp"
#include "core/services/RenameJournal.hpp"
#include "core/services/UndoOperationService.hpp"
#include "core/transfer/DirectoryScanner.hpp"
#include "core/transfer/TransferValidation.hpp"
#include "tests/support/FileServiceFixture.hpp"
#include "tests/support/app/TransferWindowsTestSupport.hpp"

#include <gtest/gtest.h>

#include <QImage>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::errorOf;
using testing::writeFile;

// Provokes failures in the real services and hands back the error value, not its text, so that one
// error can be worded in two languages. The inherited fixture supplies the work folder, the
// bookmarks, the history and the Trash. The rename, undo and organize helpers return nothing
// unless exactly one item failed, which the test then reports as a case that did not go as
// planned.
class ServiceFailureWordsTest : public testing::FileServiceFixture {
protected:
    testing::TransferWindowTexts texts{"en"};

    // The one failure a renaming of `names` in `work` with the suffix "-1" reports; `meanwhile`
    // runs after each of its renames.
    std::optional<QuorvexError> renameFailure(const std::vector<std::string>& names,
                                              const std::function<void()>& meanwhile)
    {
        std::vector<fs::path> urls;
        for (const auto& name : names) {
            writeFile(work / name, name);
            urls.push_back(work / name);
        }
        // The seam is tied to this scope, so the hook belongs to this one renaming and does not
        // reach into the cases that follow.
        const ScopedTestSeam seam(RenameJournal::afterEachRename, meanwhile);
        const auto result = BatchRenameService{bookmarks, history}.execute(urls, BatchRenameOptions({.suffix = "-1"}));
        // No failure and several failures are treated alike: in either case there is no single
        // error to word.
        if (result.failures.size() != 1) return std::nullopt;
        return result.failures[0].error;
    }

    // The one failure of undoing the renaming of a.txt to a-1.txt; `meanwhile` runs after each of
    // the undo's renames, `before` before the undo.
    std::optional<QuorvexError> undoFailure(const std::function<void()>& before, const std::function<void()>& meanwhile)
    {
        writeFile(work / "a.txt", "mine");
        const auto result =
            BatchRenameService{bookmarks, history}.execute({work / "a.txt"}, BatchRenameOptions({.suffix = "-1"}));
        // Without a record the renaming left nothing to undo, and the case ends as one with no
        // error.
        if (!result.record) return std::nullopt;
        // Runs when a.txt has already become a-1.txt, so the old name is free and a case can give
        // it to another file.
        before();
        // Set after the first renaming on purpose: were it set earlier, the hook would also fire
        // for the rename from a.txt to a-1.txt and not just for the undo.
        const ScopedTestSeam seam(RenameJournal::afterEachRename, meanwhile);
        const auto report = UndoOperationService{history, bookmarks}.undo(*result.record);
        if (report.failures.size() != 1) return std::nullopt;
        return report.failures[0].error;
    }

    // The plan is built while both files exist, and b.jpg is swapped for a folder before it is
    // carried out. The plan still names b.jpg as a file, so execute has to notice the change
    // itself. a.jpg stays as it was, which leaves one failure.
    std::optional<QuorvexError> organizeFailure()
    {
        writeFile(work / "a.jpg", "a");
        writeFile(work / "b.jpg", "b");
        const FolderOrganizerService service{bookmarks, history};
        const auto plan = service.buildPlan(work, FolderOrganizeOptions(FolderOrganizeMode::byExtension, false),
                                            [](auto) { return "Other"; });
        // A folder takes a planned file's name: it is no file to sort.
        fs::remove(work / "b.jpg");
        fs::create_directory(work / "b.jpg");
        const auto result = service.execute(plan);
        if (result.failures.size() != 1) return std::nullopt;
        return result.failures[0].error;
    }

    // A PNG whose header is whole and whose pixel data is cut short.
    static void writeCutPNG(const fs::path& path)
    {
        QImage image(64, 48, QImage::Format_RGB32);
        // Uneven colours keep PNG's compression from shrinking the pixels to almost nothing, so
        // that half the file's size falls inside their data. Pixel (1, 2), for example, gets red
        // 37 + 182 = 219, green 2 and blue 7 times 3 = 21.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb((x * 37 + y * 91) % 256, x * y % 256, 7 * (x ^ y) % 256));
        // ASSERT_TRUE needs a function that returns void, and on failure it leaves this helper
        // only, not the test that called it.
        ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG"));
        fs::resize_file(path, fs::file_size(path) / 2);
    }

    // Takes the first failure however many there are, unlike the helpers above; the cases here
    // pass a single file anyway.
    std::optional<QuorvexError> firstMediaFailure(const MediaBatchResult& result)
    {
        if (result.failures.empty()) return std::nullopt;
        return result.failures[0].error;
    }
};

TEST_F(ServiceFailureWordsTest, EachReasonOfARealRunIsWordedInTheUsersLanguage)
{
    // One byte more than the 255 that common Linux file systems allow for a single name.
    const std::string longName(256, 'n');
    struct Case {
        std::string title;
        std::function<std::optional<QuorvexError>()> run;
        std::string english;
        std::string german;
    };
    // The table holds functions, so building it touches no file. They capture the fixture and
    // longName by reference and do their work when the loop calls them, in a folder just emptied.
    const std::vector<Case> cases{
        {"an undone rename whose old and new names were both taken meanwhile",
         [&] {
             return undoFailure([] {},
                                [&] {
                                    // The hook fires after each rename of the undo. Once a-1.txt
                                    // has left its name, other files take both a.txt and a-1.txt,
                                    // so the item can neither go back nor return to where it was.
                                    // The check keeps a later call from writing the two files
                                    // again.
                                    if (fs::exists(work / "a-1.txt")) return;
                                    writeFile(work / "a.txt", "theirs");
                                    writeFile(work / "a-1.txt", "theirs too");
                                });
         },
         "“a-1.txt” couldn’t take its name and is kept as “a-1 (2).txt”.",
         "„a-1.txt“ konnte seinen Namen nicht erhalten und liegt jetzt als „a-1 (2).txt“ vor."},
        {"an undone rename whose old name is taken",
         [&] { return undoFailure([&] { writeFile(work / "a.txt", "theirs"); }, [] {}); },
         "Couldn’t put “a.txt” back: another item now has its place.",
         "„a.txt“ konnte nicht zurückgelegt werden: Ein anderes Objekt belegt jetzt seinen Platz."},
        {"a rename whose new name was taken meanwhile",
         [&] {
             // The first call comes after a.txt has been renamed and puts a foreign b-1.txt in the
             // way before b.txt gets there. a.txt succeeds, so b.txt is the one failure. The check
             // leaves an existing b-1.txt alone.
             return renameFailure({"a.txt", "b.txt"}, [&] {
                 if (!fs::exists(work / "b-1.txt")) writeFile(work / "b-1.txt", "theirs");
             });
         },
         "Couldn’t rename “b.txt”: another item has the name “b-1.txt”.",
         "„b.txt“ konnte nicht umbenannt werden: Ein anderes Objekt heißt bereits „b-1.txt“."},
        {"an organized file that became a folder since the plan", [&] { return organizeFailure(); },
         "“b.jpg” changed since it was planned and was left where it is.",
         "„b.jpg“ hat sich seit der Planung geändert und blieb, wo es war."},
        {"a group folder named “..”",
         [&] {
             // This service reports a bad name by throwing rather than in a list of failures, so
             // errorOf is what fetches the error.
             writeFile(work / "a.txt", "a");
             return errorOf([&] {
                 (void)FinderQuickUtilitiesService{bookmarks, history}.groupItemsIntoNewFolder({work / "a.txt"}, "..");
             });
         },
         "“..” can’t be used as a name.", "„..“ kann nicht als Name verwendet werden."},
        {"a group folder name of 256 bytes",
         [&] {
             writeFile(work / "a.txt", "a");
             return errorOf([&] {
                 (void)FinderQuickUtilitiesService{bookmarks, history}.groupItemsIntoNewFolder({work / "a.txt"},
                                                                                               longName);
             });
         },
         "The name “" + longName + "” is too long.", "Der Name „" + longName + "“ ist zu lang."},
        {"a checksum of a folder",
         [&] {
             fs::create_directory(work / "Photos");
             return errorOf([&] { (void)ChecksumService(bookmarks).computeChecksums(work / "Photos"); });
         },
         "Checksums apply to files, not folders (Photos).",
         "Prüfsummen gibt es nur für Dateien, nicht für Ordner (Photos)."},
        {"a checksum of a pipe",
         [&] {
             // An ordinary open of a pipe for reading blocks until a writer comes, and none comes
             // here, so the refusal has to rest on the kind of file and not on an attempt to read
             // it.
             EXPECT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
             return errorOf([&] { (void)ChecksumService(bookmarks).computeChecksums(work / "pipe"); });
         },
         "Not a regular file: pipe", "Keine normale Datei: pipe"},
        {"a checksum text that holds no checksum",
         [&] {
             writeFile(work / "a.txt", "a");
             return errorOf([&] { (void)ChecksumService(bookmarks).verify(work / "a.txt", "no hash here"); });
         },
         "Expected a valid 64-character SHA-256 or 32-character MD5 hex string.",
         "Erwartet wurde eine gültige SHA-256-Prüfsumme aus 64 oder eine MD5-Prüfsumme aus 32 Hexadezimalzeichen."},
        {"a permanent delete the system refuses",
         [&]() -> std::optional<QuorvexError> {
             // A name of 300 bytes can't exist on disk, so nothing is created first and the system
             // itself refuses the path. Its reason, the text of strerror, is expected unchanged in
             // both languages; the pack words just the sentence around it.
             const std::string tooLong(300, 'n');
             const auto report = PermanentDeleteService{bookmarks, history}.deletePermanently({work / tooLong}, 50);
             if (report.failures.size() != 1) return std::nullopt;
             return report.failures[0].error;
         },
         "“" + std::string(300, 'n') + "” couldn’t be deleted: " + std::strerror(ENAMETOOLONG),
         "„" + std::string(300, 'n') + "“ konnte nicht gelöscht werden: " + std::strerror(ENAMETOOLONG)},
        {"a copy of a folder holding a pipe",
         [&] {
             fs::create_directory(work / "folder");
             EXPECT_EQ(::mkfifo((work / "folder/pipe").c_str(), 0600), 0);
             // The scan collects the pipe as a failure in its result instead of throwing. The
             // target path is merely passed in; no copy is made here.
             const auto tree = FastDirectoryScanner::scan(work / "folder", (work / "copy").native());
             return tree.scanFailures.size() == 1 ? std::optional(tree.scanFailures[0].error) : std::nullopt;
         },
         "Named pipe not copied (pipe)", "Named Pipe nicht kopiert (pipe)"},
        {"an item a replacement sends to a Trash that refuses",
         [&] {
             writeFile(work / "kept", "keep");
             // Makes the Trash answer with a read-only error, so the move fails although the file
             // itself is fine. The loop renews the work folder between cases but does not touch
             // this setting.
             trash->refuse(EROFS);
             return errorOf([&] { TransferValidation::trashOrRemoveExisting(work / "kept"); });
         },
         "Could not move to Trash (kept)", "Konnte nicht in den Papierkorb gelegt werden (kept)"},
        {"cleaning a file that is no image",
         [&] {
             writeFile(work / "broken.jpg", "no image at all");
             return firstMediaFailure(MediaPrivacyService(bookmarks).stripMetadata({work / "broken.jpg"}, false));
         },
         "Unable to decode image: broken.jpg", "Das Bild kann nicht gelesen werden: broken.jpg"},
        {"cleaning a PNG cut short in its pixels",
         [&] {
             // The whole header sets this apart from the case above: the file is recognised as an
             // image and fails later, in its pixels, so the user reads that it is damaged and not
             // that it can't be decoded.
             writeCutPNG(work / "cut.png");
             return firstMediaFailure(MediaPrivacyService(bookmarks).stripMetadata({work / "cut.png"}, false));
         },
         "“cut.png” is damaged or ends early.", "„cut.png“ ist beschädigt oder endet vorzeitig."},
        {"merging only a file that is no image",
         [&] {
             // With its one file unreadable the merge has no page to write. The message joins two
             // sentences, the general one and the reason of the file, and both have to be in the
             // user's language.
             writeFile(work / "broken.png", "no image at all");
             return errorOf([&] { (void)MediaPrivacyService(bookmarks).mergeToPDF({work / "broken.png"}); });
         },
         "Could not render any pages into PDF. Unable to decode image: broken.png",
         "Es konnten keine Seiten in das PDF übernommen werden. Das Bild kann nicht gelesen werden: broken.png"},
        {"a SHA-256 manifest of a file whose SHA-256 was not computed",
         [&] {
             writeFile(work / "a.txt", "a");
             const ChecksumService service(bookmarks);
             // Only MD5 is asked for, so the result reaches the manifest writer without the
             // SHA-256 digest it needs.
             const auto result = service.computeChecksums(work / "a.txt", {ChecksumAlgorithm::md5});
             return errorOf([&] { (void)service.writeSHA256Manifest(result); });
         },
         "SHA-256 digest unavailable for a.txt.", "SHA-256-Prüfsumme für a.txt nicht verfügbar."},
        {"merging nothing that is an image or a PDF",
         [&] {
             // Unlike broken.png above, a text file is not taken for an image at all, so the merge
             // stops before any decoding and gives a different reason.
             writeFile(work / "notes.txt", "text");
             return errorOf([&] { (void)MediaPrivacyService(bookmarks).mergeToPDF({work / "notes.txt"}); });
         },
         "No supported images or PDFs selected.", "Keine unterstützten Bilder oder PDFs ausgewählt."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Cases reuse names such as a.txt and pipe, so leftovers would change what a later run
        // meets; mkfifo, for one, fails on a name that exists.
        fs::remove_all(work);
        fs::create_directories(work);
        const auto error = c.run();
        // Stops the whole test, since the error is dereferenced right below.
        ASSERT_TRUE(error) << "the run reported no single failure";
        // The language has to be switched before describe is called, because the same error is
        // worded anew from whichever pack is current.
        texts.use("en");
        EXPECT_EQ(ToolErrorText::describe(*error, texts.localization()), c.english);
        texts.use("de");
        EXPECT_EQ(ToolErrorText::describe(*error, texts.localization()), c.german);
    }
}

// Why an item of the rename preview can't take its new name, from a real preview, in English and
// German.
TEST_F(ServiceFailureWordsTest, EachConflictOfARealPreviewIsWordedInTheUsersLanguage)
{
    struct Case {
        std::string title;
        std::vector<std::string> names;
        BatchRenameOptions options;
        BatchRenameConflict conflict;
        std::string english;
        std::string german;
    };
    // The patterns are worked out on the names. Replacing ^[ab] by x turns a.txt and b.txt both
    // into x.txt. Replacing a by c turns a.txt into c.txt, which is already on disk. The last one
    // makes a name of 256 bytes out of a single letter.
    const std::vector<Case> cases{
        {"a new name of two full stops",
         {"a"},
         BatchRenameOptions({.findText = "a", .replaceText = ".."}),
         BatchRenameConflict::invalidFilename,
         "Invalid filename",
         "Ungültiger Dateiname"},
        {"two items given one name",
         {"a.txt", "b.txt"},
         BatchRenameOptions({.findText = "^[ab]", .replaceText = "x", .useRegex = true}),
         BatchRenameConflict::duplicateTarget,
         "Duplicate target name",
         "Doppelter Zielname"},
        {"a name another file has",
         {"a.txt", "c.txt"},
         BatchRenameOptions({.findText = "a", .replaceText = "c"}),
         BatchRenameConflict::alreadyExists,
         "Already exists",
         "Existiert bereits"},
        {"a name of 256 bytes",
         {"a"},
         BatchRenameOptions({.findText = "a", .replaceText = std::string(256, 'n')}),
         BatchRenameConflict::nameTooLong,
         "Name too long",
         "Name zu lang"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove_all(work);
        fs::create_directories(work);
        std::vector<fs::path> urls;
        for (const auto& name : c.names) {
            writeFile(work / name, name);
            // c.txt is written but not handed to the preview: it has to be a bystander that owns
            // the name, not an item being renamed itself.
            if (name != "c.txt") urls.push_back(work / name);
        }
        const auto items = BatchRenameService{bookmarks, history}.preview(urls, c.options);
        // Guards the access to the first item below. Where two items are previewed, the first
        // one's conflict stands for the case.
        ASSERT_FALSE(items.empty());
        // The wording below is asked for the expected conflict, so this check is what ties it to
        // the one the preview really found.
        ASSERT_EQ(items[0].conflictReason, c.conflict);
        texts.use("en");
        EXPECT_EQ(ToolErrorText::describe(c.conflict, texts.localization()), c.english);
        texts.use("de");
        EXPECT_EQ(ToolErrorText::describe(c.conflict, texts.localization()), c.german);
    }
    // The one a run never meets on so few names, worded alike.
    texts.use("de");
    // Asked for directly, without a preview, so this covers the wording alone.
    EXPECT_EQ(ToolErrorText::describe(BatchRenameConflict::tooComplex, texts.localization()),
              "Regulärer Ausdruck zu komplex");
}

}  // namespace
}  // namespace quorvex
