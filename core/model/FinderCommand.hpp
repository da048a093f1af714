/*
 * Defines the commands as a closed set of small value types held in one variant, plus an envelope
 * that adds an id and a creation time. A command is made by a static factory, wrapped in the
 * envelope, turned into JSON and rebuilt on the other side, where is() and as() tell which case
 * arrived and give its values. Each case type carries its own JSON key, and its member names
 * double as the labels of its values. Adding a case therefore takes a type with a name and an
 * entry in the variant; the coding tables follow from those.
 */
#pragma once

#include "core/base/JsonCoding.hpp"
#include "core/model/TransferOperationMode.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvex {

// A request from the file-manager extension to the application. In JSON it is an object whose
// only key is the case name and whose value holds the case's values under their labels.
// The cases keep their fixed order (the variant's index).
struct FinderCommandAction {
    using Paths = std::vector<std::string>;

    // The case types are aggregates: the static name takes no part in brace initialisation or
    // comparison, so CutItems{paths} fills the first real member. That member's name is what the
    // JSON code looks for, so renaming it changes the format.
    struct CutItems {
        static constexpr std::string_view name = "cutItems";
        Paths paths;
        bool operator==(const CutItems&) const = default;
    };
    // Has the same members as CutItems but is a type of its own. Variant equality compares the
    // index first, so a cut and a copy of the same paths are unequal.
    struct CopyItems {
        static constexpr std::string_view name = "copyItems";
        Paths paths;
        bool operator==(const CopyItems&) const = default;
    };
    // Encoded as {"appendCutItems": {"paths": [...]}}; the key alone tells it from the other cases
    // that hold just paths.
    struct AppendCutItems {
        static constexpr std::string_view name = "appendCutItems";
        Paths paths;
        bool operator==(const AppendCutItems&) const = default;
    };
    struct AppendCopyItems {
        static constexpr std::string_view name = "appendCopyItems";
        Paths paths;
        bool operator==(const AppendCopyItems&) const = default;
    };
    // Absent (or empty) sources and an absent mode come from the staged cut session.
    struct PasteInto {
        static constexpr std::string_view name = "pasteInto";
        std::string destinationDirectoryPath;
        // An absent list and an empty one compare unequal here, although both stand for the staged
        // sources.
        std::optional<Paths> sourcePaths;
        std::optional<TransferOperationMode> mode;
        bool operator==(const PasteInto&) const = default;
    };
    // A case without members still needs an object as its JSON value: {"cancelCut": {}} decodes,
    // while a null in place of the braces is refused. Two values of this type are always equal.
    struct CancelCut {
        static constexpr std::string_view name = "cancelCut";
        bool operator==(const CancelCut&) const = default;
    };
    // Both members are strings, so swapping the arguments of the brace initialisation would
    // compile. The declaration order has to stay in step with the factory below.
    struct CreateNewFile {
        static constexpr std::string_view name = "createNewFile";
        std::string directoryPath;
        std::string templateId;
        bool operator==(const CreateNewFile&) const = default;
    };
    // Carries one path and, unlike CreateNewFile, no template.
    struct CreateNewFolder {
        static constexpr std::string_view name = "createNewFolder";
        std::string directoryPath;
        bool operator==(const CreateNewFolder&) const = default;
    };
    struct PermanentDelete {
        static constexpr std::string_view name = "permanentDelete";
        Paths paths;
        bool operator==(const PermanentDelete&) const = default;
    };
    // Carries nothing that says which move is meant, so the choice is left to the code that
    // carries out the command.
    struct UndoLastMove {
        static constexpr std::string_view name = "undoLastMove";
        bool operator==(const UndoLastMove&) const = default;
    };
    struct OpenMainWindow {
        static constexpr std::string_view name = "openMainWindow";
        bool operator==(const OpenMainWindow&) const = default;
    };
    // Takes a list of paths, whereas the other two checksum cases take a single one under the
    // label "path".
    struct InspectChecksum {
        static constexpr std::string_view name = "inspectChecksum";
        Paths paths;
        bool operator==(const InspectChecksum&) const = default;
    };
    // The extension sends "sha256" or "md5"; any text is accepted here.
    struct CopyChecksum {
        static constexpr std::string_view name = "copyChecksum";
        std::string path;
        // A string rather than an enum, so an unknown word passes decoding and has to be dealt
        // with by the code that runs the command.
        std::string algorithm;
        bool operator==(const CopyChecksum&) const = default;
    };
    // Holds the file's path but not the text to compare with, so that text isn't fixed when the
    // command is made.
    struct VerifyChecksumAgainstClipboard {
        static constexpr std::string_view name = "verifyChecksumAgainstClipboard";
        std::string path;
        bool operator==(const VerifyChecksumAgainstClipboard&) const = default;
    };
    // Holds the items to group but no name for the folder.
    struct GroupIntoFolder {
        static constexpr std::string_view name = "groupIntoFolder";
        Paths paths;
        bool operator==(const GroupIntoFolder&) const = default;
    };
    struct FlattenFolder {
        static constexpr std::string_view name = "flattenFolder";
        std::string directoryPath;
        bool operator==(const FlattenFolder&) const = default;
    };
    struct OpenInTerminal {
        static constexpr std::string_view name = "openInTerminal";
        std::string directoryPath;
        bool operator==(const OpenInTerminal&) const = default;
    };
    // The sources come first here and the destination second, the reverse of PasteInto. None of
    // the three members is optional, so decoding reads each of them as required and has no staged
    // session to fall back on.
    struct QuickSend {
        static constexpr std::string_view name = "quickSend";
        Paths sourcePaths;
        std::string destinationDirectoryPath;
        // Applies when the struct is built in code without a mode. It is no fallback for JSON,
        // where "mode" is read as a required value.
        TransferOperationMode mode = TransferOperationMode::cut;
        bool operator==(const QuickSend&) const = default;
    };
    struct ToggleFavoriteDestination {
        static constexpr std::string_view name = "toggleFavoriteDestination";
        std::string path;
        bool operator==(const ToggleFavoriteDestination&) const = default;
    };
    struct AddToDropShelf {
        static constexpr std::string_view name = "addToDropShelf";
        Paths paths;
        bool operator==(const AddToDropShelf&) const = default;
    };
    struct OpenExifCleaner {
        static constexpr std::string_view name = "openExifCleaner";
        Paths paths;
        bool operator==(const OpenExifCleaner&) const = default;
    };
    struct OpenImageConverter {
        static constexpr std::string_view name = "openImageConverter";
        Paths paths;
        bool operator==(const OpenImageConverter&) const = default;
    };
    struct MergeToPDF {
        static constexpr std::string_view name = "mergeToPDF";
        Paths paths;
        bool operator==(const MergeToPDF&) const = default;
    };
    struct OpenBatchRename {
        static constexpr std::string_view name = "openBatchRename";
        Paths paths;
        bool operator==(const OpenBatchRename&) const = default;
    };
    struct OpenFolderOrganizer {
        static constexpr std::string_view name = "openFolderOrganizer";
        std::string directoryPath;
        bool operator==(const OpenFolderOrganizer&) const = default;
    };

    using Case = std::variant<CutItems, CopyItems, AppendCutItems, AppendCopyItems, PasteInto, CancelCut, CreateNewFile,
                              CreateNewFolder, PermanentDelete, UndoLastMove, OpenMainWindow, InspectChecksum,
                              CopyChecksum, VerifyChecksumAgainstClipboard, GroupIntoFolder, FlattenFolder,
                              OpenInTerminal, QuickSend, ToggleFavoriteDestination, AddToDropShelf, OpenExifCleaner,
                              OpenImageConverter, MergeToPDF, OpenBatchRename, OpenFolderOrganizer>;

    // The first alternative is what a default-constructed action holds: CutItems with no paths.
    // The empty PendingFinderCommand relies on this, so the first case must stay
    // default-constructible.
    Case value;

    // In each factory the inner braces build the case and the outer ones the action around it.
    // Lists and strings are taken by value and moved, so a caller passing a temporary pays for no
    // copy.
    static FinderCommandAction cutItems(Paths paths) { return {CutItems{std::move(paths)}}; }
    static FinderCommandAction copyItems(Paths paths) { return {CopyItems{std::move(paths)}}; }
    static FinderCommandAction appendCutItems(Paths paths) { return {AppendCutItems{std::move(paths)}}; }
    static FinderCommandAction appendCopyItems(Paths paths) { return {AppendCopyItems{std::move(paths)}}; }
    // With a destination alone, as in pasteInto("/a"), sources and mode both stay absent and are
    // taken from the staged session.
    static FinderCommandAction pasteInto(std::string destinationDirectoryPath,
                                         std::optional<Paths> sourcePaths = std::nullopt,
                                         std::optional<TransferOperationMode> mode = std::nullopt)
    {
        return {PasteInto{std::move(destinationDirectoryPath), std::move(sourcePaths), mode}};
    }
    static FinderCommandAction cancelCut() { return {CancelCut{}}; }
    static FinderCommandAction createNewFile(std::string directoryPath, std::string templateId)
    {
        return {CreateNewFile{std::move(directoryPath), std::move(templateId)}};
    }
    static FinderCommandAction createNewFolder(std::string directoryPath)
    {
        return {CreateNewFolder{std::move(directoryPath)}};
    }
    static FinderCommandAction permanentDelete(Paths paths) { return {PermanentDelete{std::move(paths)}}; }
    static FinderCommandAction undoLastMove() { return {UndoLastMove{}}; }
    static FinderCommandAction openMainWindow() { return {OpenMainWindow{}}; }
    static FinderCommandAction inspectChecksum(Paths paths) { return {InspectChecksum{std::move(paths)}}; }
    static FinderCommandAction copyChecksum(std::string path, std::string algorithm)
    {
        return {CopyChecksum{std::move(path), std::move(algorithm)}};
    }
    static FinderCommandAction verifyChecksumAgainstClipboard(std::string path)
    {
        return {VerifyChecksumAgainstClipboard{std::move(path)}};
    }
    static FinderCommandAction groupIntoFolder(Paths paths) { return {GroupIntoFolder{std::move(paths)}}; }
    static FinderCommandAction flattenFolder(std::string directoryPath)
    {
        return {FlattenFolder{std::move(directoryPath)}};
    }
    static FinderCommandAction openInTerminal(std::string directoryPath)
    {
        return {OpenInTerminal{std::move(directoryPath)}};
    }
    // The mode has no default here, unlike the member in QuickSend, so each caller has to choose
    // between the modes.
    static FinderCommandAction quickSend(Paths sourcePaths, std::string destinationDirectoryPath,
                                         TransferOperationMode mode)
    {
        return {QuickSend{std::move(sourcePaths), std::move(destinationDirectoryPath), mode}};
    }
    static FinderCommandAction toggleFavoriteDestination(std::string path)
    {
        return {ToggleFavoriteDestination{std::move(path)}};
    }
    static FinderCommandAction addToDropShelf(Paths paths) { return {AddToDropShelf{std::move(paths)}}; }
    static FinderCommandAction openExifCleaner(Paths paths) { return {OpenExifCleaner{std::move(paths)}}; }
    static FinderCommandAction openImageConverter(Paths paths) { return {OpenImageConverter{std::move(paths)}}; }
    static FinderCommandAction mergeToPDF(Paths paths) { return {MergeToPDF{std::move(paths)}}; }
    static FinderCommandAction openBatchRename(Paths paths) { return {OpenBatchRename{std::move(paths)}}; }
    static FinderCommandAction openFolderOrganizer(std::string directoryPath)
    {
        return {OpenFolderOrganizer{std::move(directoryPath)}};
    }

    // The payload when the action is of case T.
    template <typename T>
    [[nodiscard]] const T* as() const
    {
        // Null when another case is held. The pointer leads into this action, so it must not be
        // used after the action is reassigned or destroyed. T has to be one of the variant's
        // types, or the call doesn't compile.
        return std::get_if<T>(&value);
    }
    template <typename T>
    [[nodiscard]] bool is() const
    {
        return std::holds_alternative<T>(value);
    }
    // The case name, as the JSON key.
    [[nodiscard]] std::string_view caseName() const;

    // Equal when both hold the same case with equal members; the order of paths counts.
    bool operator==(const FinderCommandAction&) const = default;
};

// One command in transit; the application skips an id it has executed recently.
struct PendingFinderCommand {
    Uuid id;
    FinderCommandAction action;
    // The braces give an empty command a value-initialised date rather than an indeterminate one.
    Date createdAt{};

    // An empty command, filled by decoding.
    PendingFinderCommand() = default;
    // Explicit, so that an action doesn't turn into a command unnoticed. The default arguments are
    // evaluated at each call, which gives every command its own creation time and random id.
    // Decoding passes by this constructor and keeps the id and time it reads.
    explicit PendingFinderCommand(FinderCommandAction action, Date createdAt = Dates::now(), Uuid id = Uuid::random())
        : id(id), action(std::move(action)), createdAt(createdAt)
    {
    }

    // Compares id and time as well as the action, so the same request made twice gives two unequal
    // commands. Compare the action members to find repeated requests.
    bool operator==(const PendingFinderCommand&) const = default;
};

// The description of the decoding failure of an object with no case name or with several.
inline constexpr std::string_view invalidActionKeysMessage = "Invalid number of keys found, expected one.";

// These functions are found through the argument's type when a value is assigned to or read from
// Json, so they have to stay in the namespace of the types they code.
void to_json(Json& json, const FinderCommandAction& action);
// Keys that name no case are ignored; exactly one case name must be present, its value an object.
void from_json(const Json& json, FinderCommandAction& action);
void to_json(Json& json, const PendingFinderCommand& command);
// The id, action and creation time are all required. On failure the passed command keeps its
// earlier value.
void from_json(const Json& json, PendingFinderCommand& command);

}  // namespace quorvex
