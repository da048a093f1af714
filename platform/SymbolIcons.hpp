/*
 * Holds the fixed mapping from symbol names to theme icons, with two short lists of exceptions
 * that change how a symbol is drawn. A caller asks `drawing` first: `bundled` leads to
 * `bundledImage`, while `theme` and `crossed` lead to `themeIconName`. The arrays are constants
 * built from string literals, so the views handed out stay valid for the whole run and need no
 * lock. A new table entry goes in at its byte order, where "." comes before digits and letters,
 * and the array's count grows with it; a wrong place or a count left too large stops the build.
 */
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

namespace quorvex::SymbolIcons {

// Each symbol name the views and menus use ("scissors", "doc.on.doc") with the icon of the
// freedesktop icon theme that stands for it here. Sorted by symbol name.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 124> table{{
    {"arrow.clockwise", "view-refresh-symbolic"},
    {"arrow.clockwise.circle.fill", "view-refresh-symbolic"},
    {"arrow.counterclockwise", "edit-undo-symbolic"},
    {"arrow.down.circle.fill", "folder-download-symbolic"},
    {"arrow.down.doc.fill", "document-save-symbolic"},
    {"arrow.right", "go-next-symbolic"},
    {"arrow.right.doc.on.clipboard", "edit-paste-symbolic"},
    {"arrow.triangle.2.circlepath", "emblem-synchronizing-symbolic"},
    {"arrow.up.arrow.down.circle.fill", "view-sort-descending-symbolic"},
    {"arrow.up.right", "go-jump-symbolic"},
    {"arrow.up.right.square", "send-to-symbolic"},
    {"arrow.uturn.backward", "edit-undo-symbolic"},
    {"arrow.uturn.backward.circle", "edit-undo-symbolic"},
    {"bolt.fill", "power-profile-performance-symbolic"},
    {"bolt.shield.fill", "security-high-symbolic"},
    {"bubble.left.and.exclamationmark.bubble.right", "chat-message-new-symbolic"},
    {"camera", "camera-photo-symbolic"},
    {"camera.fill", "camera-photo-symbolic"},
    {"camera.viewfinder", "camera-web-symbolic"},
    {"checkmark.circle.fill", "emblem-ok-symbolic"},
    {"checkmark.seal.fill", "emblem-default-symbolic"},
    {"checkmark.shield", "security-high-symbolic"},
    {"checkmark.shield.fill", "security-high-symbolic"},
    {"chevron.down", "pan-down-symbolic"},
    {"chevron.left.forwardslash.chevron.right", "text-x-generic-symbolic"},
    {"chevron.right", "pan-end-symbolic"},
    {"chevron.up", "pan-up-symbolic"},
    {"clock", "document-open-recent-symbolic"},
    {"clock.arrow.circlepath", "document-open-recent-symbolic"},
    {"contextualmenu.and.cursorarrow", "open-menu-symbolic"},
    {"cpu", "system-run-symbolic"},
    {"curlybraces", "text-x-generic-symbolic"},
    {"doc.badge.plus", "document-new-symbolic"},
    {"doc.fill", "text-x-generic-symbolic"},
    {"doc.on.clipboard", "edit-paste-symbolic"},
    {"doc.on.doc", "edit-copy-symbolic"},
    {"doc.on.doc.fill", "edit-copy-symbolic"},
    {"doc.plaintext", "format-text-plaintext-symbolic"},
    {"doc.richtext", "x-office-document-symbolic"},
    {"doc.richtext.fill", "x-office-document-symbolic"},
    {"doc.text", "text-x-generic-symbolic"},
    {"doc.text.fill", "text-x-generic-symbolic"},
    {"doc.text.magnifyingglass", "edit-find-symbolic"},
    {"doc.zipper", "package-x-generic-symbolic"},
    {"equal.circle.fill", "format-justify-fill-symbolic"},
    {"exclamationmark.circle.fill", "dialog-error-symbolic"},
    {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    {"externaldrive.fill", "drive-removable-media-symbolic"},
    {"eye.slash.fill", "view-conceal-symbolic"},
    {"film.fill", "video-x-generic-symbolic"},
    {"folder", "folder-symbolic"},
    {"folder.badge.checkmark", "folder-visiting-symbolic"},
    {"folder.badge.gearshape", "folder-symbolic"},
    {"folder.badge.plus", "folder-new-symbolic"},
    {"folder.badge.questionmark", "folder-symbolic"},
    {"folder.fill", "folder-symbolic"},
    {"forward.fill", "media-seek-forward-symbolic"},
    {"gearshape", "emblem-system-symbolic"},
    {"gearshape.fill", "emblem-system-symbolic"},
    {"globe", "preferences-desktop-locale-symbolic"},
    {"hand.raised.fill", "action-unavailable-symbolic"},
    {"house.fill", "user-home-symbolic"},
    {"icloud", "weather-overcast-symbolic"},
    {"icloud.slash.fill", "network-offline-symbolic"},
    {"info.circle", "dialog-information-symbolic"},
    {"iphone.gen3", "phone-symbolic"},
    {"keyboard", "input-keyboard-symbolic"},
    {"keyboard.badge.ellipsis", "input-keyboard-symbolic"},
    {"link", "insert-link-symbolic"},
    {"list.bullet.rectangle", "view-list-symbolic"},
    {"location.fill", "mark-location-symbolic"},
    {"lock.open.fill", "changes-allow-symbolic"},
    {"magnifyingglass", "edit-find-symbolic"},
    {"map.fill", "find-location-symbolic"},
    {"menubar.dock.rectangle", "user-desktop-symbolic"},
    {"music.note", "audio-x-generic-symbolic"},
    {"number", "format-text-plaintext-symbolic"},
    {"number.square", "format-text-plaintext-symbolic"},
    {"paperplane.fill", "document-send-symbolic"},
    {"pause.fill", "media-playback-pause-symbolic"},
    {"pencil.and.list.clipboard", "document-edit-symbolic"},
    {"person.text.rectangle", "avatar-default-symbolic"},
    {"photo", "image-x-generic-symbolic"},
    {"photo.badge.arrow.down", "image-x-generic-symbolic"},
    {"photo.fill", "image-x-generic-symbolic"},
    {"photo.on.rectangle.angled", "image-x-generic-symbolic"},
    {"pin.fill", "view-pin-symbolic"},
    {"pin.slash", "view-pin-symbolic"},
    {"play.fill", "media-playback-start-symbolic"},
    {"plus", "list-add-symbolic"},
    {"plus.circle", "list-add-symbolic"},
    {"plus.circle.fill", "list-add-symbolic"},
    {"plus.square.on.square", "edit-copy-symbolic"},
    {"puzzlepiece.extension", "application-x-addon-symbolic"},
    {"rectangle.compress.vertical", "view-restore-symbolic"},
    {"scissors", "edit-cut-symbolic"},
    {"scissors.circle.fill", "edit-cut-symbolic"},
    {"shippingbox.fill", "package-x-generic-symbolic"},
    {"slider.horizontal.3", "preferences-system-symbolic"},
    {"sparkle", "edit-clear-all-symbolic"},
    {"sparkles", "edit-clear-all-symbolic"},
    {"sparkles.rectangle.stack", "view-grid-symbolic"},
    {"sparkles.rectangle.stack.fill", "view-sort-ascending-symbolic"},
    {"square.and.arrow.down", "document-open-symbolic"},
    {"square.and.arrow.up", "send-to-symbolic"},
    {"square.grid.2x2.fill", "view-grid-symbolic"},
    {"star", "star-new-symbolic"},
    {"star.circle", "non-starred-symbolic"},
    {"star.fill", "star-new-symbolic"},
    {"star.slash", "non-starred-symbolic"},
    {"tablecells", "x-office-spreadsheet-symbolic"},
    {"tag.fill", "user-bookmarks-symbolic"},
    {"terminal", "utilities-terminal-symbolic"},
    {"textformat", "format-text-bold-symbolic"},
    {"trash.slash", "user-trash-symbolic"},
    {"trash.slash.fill", "user-trash-symbolic"},
    {"tray.and.arrow.down", "document-save-symbolic"},
    {"tray.and.arrow.down.fill", "document-save-symbolic"},
    {"wrench.and.screwdriver", "applications-engineering-symbolic"},
    {"xmark", "window-close-symbolic"},
    {"xmark.bin", "edit-delete-symbolic"},
    {"xmark.circle", "window-close-symbolic"},
    {"xmark.circle.fill", "window-close-symbolic"},
    {"xmark.octagon.fill", "process-stop-symbolic"},
}};

// How the application draws a symbol. Where the theme has no picture of a symbol, the table names
// the nearest theme icon for places that take only a theme name (the file manager's menus), and
// the application draws its own: `bundled` from the bundle's image (Icons/<symbol>.svg), `crossed`
// as the table's icon with a slash through it ("not pinned", "not to the trash").
enum class Drawing { theme, bundled, crossed };
// These names are in the table as well, so `themeIconName` still answers for them: "sparkle" and
// "sparkles" both give "edit-clear-all-symbolic". A name added here needs its own image in the
// Icons folder, since without one `bundledImage` returns the generic picture and reports nothing.
// Names match whole, so "sparkles" does not cover "sparkles.rectangle.stack", which is drawn from
// the theme. Order is free because the search is linear, but the count must match: one too many
// leaves an empty name at the end, and `drawing` would then answer `bundled` for an empty symbol.
inline constexpr std::array<std::string_view, 4> bundledSymbols{"equal.circle.fill", "folder.badge.gearshape",
                                                                "sparkle", "sparkles"};
// The table's icon alone would show the opposite of what these mean: "pin.slash" has the same
// "view-pin-symbolic" as "pin.fill". A "slash" in the name is not enough to belong here.
// "star.slash", "eye.slash.fill" and "icloud.slash.fill" have table icons of their own
// ("non-starred-symbolic" for the first) and are drawn without an added stroke. A name listed here
// must also be in the table, because the slash goes over that icon. Keep it out of
// `bundledSymbols`, which is searched first and would win.
inline constexpr std::array<std::string_view, 3> crossedSymbols{"pin.slash", "trash.slash", "trash.slash.fill"};
// Looks only in the two lists above, never in the table: "sparkle" gives `bundled`, "trash.slash"
// gives `crossed`, "scissors" gives `theme`. An unknown or empty name also gives `theme`, so that
// answer does not promise an icon, and `themeIconName` can still be absent. The other two
// functions do not consult this one: `themeIconName` returns the plain pin for "pin.slash" with no
// hint of the slash, and `bundledImage` looks for a file under whatever name it is given.
[[nodiscard]] Drawing drawing(std::string_view symbol);

// The theme icon of a symbol; absent for a name the table does not hold.
[[nodiscard]] std::optional<std::string_view> themeIconName(std::string_view symbol);

// The bundled image of a symbol the theme may lack: "<resources>/Icons/<symbol>.svg" when the
// bundle has one, else the bundle's generic "fallback-item.svg". A name that could leave the
// folder ("/" or a leading ".") takes the generic image.
[[nodiscard]] std::filesystem::path bundledImage(const std::filesystem::path& resourcesFolder, std::string_view symbol);

}  // namespace quorvex::SymbolIcons
