/*
 * Answers which window is active on an X11 desktop and types a key chord into it through XTest.
 * Opening checks the session and the extensions, then hands the connection to an implementation
 * object that owns it along with the key symbol table and the atoms looked up at construction.
 * Window questions are blocking property reads whose failures come back as empty values. Sending a
 * chord asks the same active-window question again while the server is grabbed, so the check and
 * the keys form one step.
 */
#include "app/integration/X11Desktop.hpp"

#include "app/integration/X11Connection.hpp"
#include "app/platform/X11Atom.hpp"
#include "platform/KeyCodes.hpp"
#include "platform/Log.hpp"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace quorvex {

namespace {

constexpr auto logCategory = "desktop";
constexpr std::uint32_t controlLKeysym = 0xffe3;
constexpr std::uint32_t altLKeysym = 0xffe9;
constexpr std::uint32_t superLKeysym = 0xffeb;
constexpr std::uint32_t shiftLKeysym = 0xffe1;

}  // namespace

class X11Desktop::Impl {
public:
    // Takes over the connection: the destructor disconnects it. The atoms are looked up once here,
    // so later queries need no name lookups.
    Impl(xcb_connection_t* connection, xcb_window_t root)
        : connection_(connection), root_(root), symbols_(xcb_key_symbols_alloc(connection))
    {
        activeWindowAtom_ = atom("_NET_ACTIVE_WINDOW");
        wmClassAtom_ = atom("WM_CLASS");
        windowTypeAtom_ = atom("_NET_WM_WINDOW_TYPE");
        desktopTypeAtom_ = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        gtkBusNameAtom_ = atom("_GTK_UNIQUE_BUS_NAME");
        gtkObjectPathAtom_ = atom("_GTK_WINDOW_OBJECT_PATH");
        netWmNameAtom_ = atom("_NET_WM_NAME");
        utf8StringAtom_ = atom("UTF8_STRING");
    }

    ~Impl()
    {
        // The symbol table was allocated on the connection, so it goes first.
        xcb_key_symbols_free(symbols_);
        xcb_disconnect(connection_);
    }

    xcb_connection_t* connection() const { return connection_; }

    std::optional<DesktopWindow> activeWindow() const
    {
        xcb_window_t window = XCB_NONE;
        const auto active = property(root_, activeWindowAtom_, XCB_ATOM_WINDOW);
        // The property holds a window id in four bytes; a missing or shorter value leaves XCB_NONE
        // and leads to the focus instead.
        if (active.size() >= 4) std::memcpy(&window, active.data(), 4);
        if (window == XCB_NONE) window = focusedTopLevel();
        // The root stands for the bare screen, not for a window anyone could type into.
        if (window == XCB_NONE || window == root_) return std::nullopt;
        return describe(window);
    }

    // All key codes are looked up before the server is grabbed, so a key missing from the layout
    // returns false with nothing pressed and nothing left grabbed.
    bool sendChordTo(const DesktopWindow& expected, const KeyChord& chord)
    {
        const auto keycode = keycodeFor(chord.keysym);
        if (!keycode) return false;
        std::vector<xcb_keycode_t> modifiers;
        // This is the press order, and releases run backwards: for Control+Shift+V, Control, Shift
        // and V go down, then V, Shift and Control come up.
        const std::pair<std::uint16_t, std::uint32_t> modifierKeys[] = {{KeyCodes::X11Mask::control, controlLKeysym},
                                                                        {KeyCodes::X11Mask::mod1, altLKeysym},
                                                                        {KeyCodes::X11Mask::mod4, superLKeysym},
                                                                        {KeyCodes::X11Mask::shift, shiftLKeysym}};
        for (const auto& [mask, keysym] : modifierKeys) {
            if ((chord.modifiers & mask) == 0) continue;
            const auto code = keycodeFor(keysym);
            if (!code) return false;
            modifiers.push_back(*code);
        }
        // Held, the server lets no window manager move the focus between the check and the keys.
        xcb_grab_server(connection_);
        // Requests on the grabbing connection are still served, so this round trip works while
        // other clients wait.
        const auto active = activeWindow();
        const bool stillThere = active && active->window == expected.window;
        if (stillThere) {
            for (const auto code : modifiers)
                xcb_test_fake_input(connection_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(connection_, XCB_KEY_PRESS, *keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
            for (auto code = modifiers.rbegin(); code != modifiers.rend(); ++code)
                xcb_test_fake_input(connection_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        }
        // Reached whether or not the keys were sent. The flush matters: an ungrab left in the
        // output buffer would keep every other client stopped.
        xcb_ungrab_server(connection_);
        xcb_flush(connection_);
        return stillThere;
    }

private:
    xcb_atom_t atom(const char* name) const { return internAtom(connection_, name); }

    // The raw bytes of a property, or an empty string when the window is gone, the property is
    // missing or its type differs from `type`. The length is counted in four-byte units, so 4096
    // reads at most 16384 bytes and a longer value is cut there.
    std::string property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const
    {
        auto* reply =
            xcb_get_property_reply(connection_, xcb_get_property(connection_, 0, window, name, type, 0, 4096), nullptr);
        std::string value;
        if (reply != nullptr && reply->type != XCB_ATOM_NONE)
            value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
        std::free(reply);
        return value;
    }

    // XCB_NONE for the root itself and when the query fails, which ends the climb in
    // focusedTopLevel.
    xcb_window_t parentOf(xcb_window_t window) const
    {
        auto* reply = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr);
        const xcb_window_t parent = reply != nullptr ? reply->parent : static_cast<xcb_window_t>(XCB_NONE);
        std::free(reply);
        return parent;
    }

    // The first window from the focus up to the root that carries WM_CLASS; else the child of the root.
    xcb_window_t focusedTopLevel() const
    {
        auto* reply = xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
        xcb_window_t window = reply != nullptr ? reply->focus : static_cast<xcb_window_t>(XCB_NONE);
        std::free(reply);
        // The focus may be nothing, or "whatever is under the pointer"; neither names a window.
        if (window == XCB_NONE || window == XCB_INPUT_FOCUS_POINTER_ROOT || window == root_) return XCB_NONE;
        xcb_window_t topLevel = window;
        // The focus often sits on an inner window, so this climbs towards the root, with blocking
        // round trips at each level. `topLevel` trails one step behind `window`, so it still names
        // a real window when the climb reaches the root or a parent query fails. The limit of 64
        // bounds the round trips.
        for (int depth = 0; window != XCB_NONE && window != root_ && depth < 64; ++depth) {
            if (!property(window, wmClassAtom_, XCB_ATOM_STRING).empty()) return window;
            topLevel = window;
            window = parentOf(window);
        }
        return topLevel;
    }

    DesktopWindow describe(xcb_window_t window) const
    {
        DesktopWindow described;
        described.window = window;
        // "instance\0class\0"
        const auto wmClass = property(window, wmClassAtom_, XCB_ATOM_STRING);
        // For "nautilus\0org.gnome.Nautilus\0" the split is at 8, the rest starts at 9 and ends
        // before its own NUL. Without a NUL the class stays empty.
        const auto split = wmClass.find('\0');
        if (split != std::string::npos) {
            const auto rest = wmClass.substr(split + 1);
            described.windowClass = rest.substr(0, rest.find('\0'));
        }
        const auto types = property(window, windowTypeAtom_, XCB_ATOM_ATOM);
        // A window may list several types, four bytes each: 8 bytes are read at offsets 0 and 4,
        // and one match is enough.
        for (std::size_t offset = 0; offset + 4 <= types.size(); offset += 4) {
            xcb_atom_t type = XCB_ATOM_NONE;
            std::memcpy(&type, types.data() + offset, 4);
            if (type == desktopTypeAtom_) described.isDesktop = true;
        }
        described.gtkUniqueBusName = property(window, gtkBusNameAtom_, XCB_GET_PROPERTY_TYPE_ANY);
        described.gtkWindowObjectPath = property(window, gtkObjectPathAtom_, XCB_GET_PROPERTY_TYPE_ANY);
        described.title = property(window, netWmNameAtom_, utf8StringAtom_);
        if (described.title.empty()) described.title = property(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY);
        return described;
    }

    // The lookup lists keys that carry the keysym in any column, but only column 0 is typed
    // without Shift or another level, so other keys are passed over. The list ends with
    // XCB_NO_SYMBOL, may be null, and is ours to free.
    std::optional<xcb_keycode_t> keycodeFor(std::uint32_t keysym) const
    {
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
        std::optional<xcb_keycode_t> found;
        for (const xcb_keycode_t* code = codes; code != nullptr && *code != XCB_NO_SYMBOL; ++code) {
            if (xcb_key_symbols_get_keysym(symbols_, *code, 0) == keysym) {
                found = *code;
                break;
            }
        }
        std::free(codes);
        return found;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_;
    xcb_key_symbols_t* symbols_;
    xcb_atom_t activeWindowAtom_ = XCB_ATOM_NONE;
    xcb_atom_t wmClassAtom_ = XCB_ATOM_NONE;
    xcb_atom_t windowTypeAtom_ = XCB_ATOM_NONE;
    xcb_atom_t desktopTypeAtom_ = XCB_ATOM_NONE;
    xcb_atom_t gtkBusNameAtom_ = XCB_ATOM_NONE;
    xcb_atom_t gtkObjectPathAtom_ = XCB_ATOM_NONE;
    xcb_atom_t netWmNameAtom_ = XCB_ATOM_NONE;
    xcb_atom_t utf8StringAtom_ = XCB_ATOM_NONE;
};

std::unique_ptr<X11Desktop> X11Desktop::open(std::string& whyNot, const std::string& displayName)
{
    const auto opened = openX11Connection(
        whyNot, displayName, "a Wayland session lets no client read the active window or send keys to others");
    if (!opened) return nullptr;
    xcb_connection_t* connection = opened->connection;
    const auto* xtest = xcb_get_extension_data(connection, &xcb_test_id);
    const auto* xfixes = xcb_get_extension_data(connection, &xcb_xfixes_id);
    const bool hasXTest = xtest != nullptr && xtest->present != 0;
    const bool hasXFixes = xfixes != nullptr && xfixes->present != 0;
    // Not a failure: the object is still made, since reading the active window needs neither
    // extension.
    if (!hasXTest || !hasXFixes) Log::info(logCategory, "the X server lacks XTest or XFixes");
    return std::unique_ptr<X11Desktop>(
        new X11Desktop(std::make_unique<Impl>(connection, opened->root), hasXTest, hasXFixes));
}

X11Desktop::X11Desktop(std::unique_ptr<Impl> impl, bool hasXTest, bool hasXFixes)
    : impl_(std::move(impl)), hasXTest_(hasXTest), hasXFixes_(hasXFixes)
{
}

// Defined here because destroying the unique_ptr needs the complete Impl.
X11Desktop::~X11Desktop() = default;

std::optional<DesktopWindow> X11Desktop::activeWindow() const { return impl_->activeWindow(); }

bool X11Desktop::sendChordTo(const DesktopWindow& expected, const KeyChord& chord)
{
    // xcb shuts down the whole connection when a request uses an extension the server lacks, so
    // none may be sent.
    if (!hasXTest_) return false;
    return impl_->sendChordTo(expected, chord);
}

}  // namespace quorvex
