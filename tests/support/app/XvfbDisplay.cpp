/*
 * Runs a private Xvfb server and looks at its windows through XCB. start() launches the server,
 * polls a file for the display number the server prints, and connects; a failure on the way
 * returns null with a reason. The window queries all go through that one connection, so they need
 * an object that start() returned. Each asks the server afresh and keeps nothing between calls.
 */
#include "tests/support/app/XvfbDisplay.hpp"

#include "tests/support/Eventually.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace quorvex::testing {

std::unique_ptr<XvfbDisplay> XvfbDisplay::start(std::string& whyNot)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0) {
        whyNot = "Xvfb is not installed";
        return nullptr;
    }
    // Plain new, because std::make_unique cannot reach the private constructor.
    std::unique_ptr<XvfbDisplay> display(new XvfbDisplay);
    const auto number = display->folder_ / "display";
    // Xvfb picks a free display itself and writes its number.
    display->server_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"},
        std::map<std::string, std::string>{}, number.string());
    // A busy machine can take many seconds to start a server: the default bound is generous.
    std::string text;
    if (!eventually([&] {
            text = std::filesystem::exists(number) ? readFile(number) : std::string();
            // The newline marks a complete number: without it, a "1" read while "12" is being
            // written would pass for the display.
            return text.find('\n') != std::string::npos;
        })) {
        whyNot = "Xvfb did not give its display number within 60 s";
        return nullptr;
    }
    display->name_ = ":" + text.substr(0, text.find('\n'));
    // xcb_connect returns an object even on failure, and that too must be disconnected, so the
    // owner takes it before the error check.
    display->connection_.reset(xcb_connect(display->name_.c_str(), nullptr));
    if (xcb_connection_has_error(display->connection_.get()) == 0) return display;
    whyNot = "Xvfb took display " + display->name_ + " but refused the connection";
    return nullptr;
}

void XvfbDisplay::Disconnect::operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }

std::vector<std::uint32_t> XvfbDisplay::shownWindows() const
{
    auto* connection = connection_.get();
    const auto root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    std::vector<std::uint32_t> shown;
    auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree == nullptr) return shown;
    const auto* children = xcb_query_tree_children(tree);
    for (int index = 0; index < xcb_query_tree_children_length(tree); ++index) {
        auto* attributes = xcb_get_window_attributes_reply(
            connection, xcb_get_window_attributes(connection, children[index]), nullptr);
        // A window destroyed since the tree was read gives a null reply and is left out; free()
        // accepts that null.
        if (attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE) shown.push_back(children[index]);
        std::free(attributes);
    }
    std::free(tree);
    return shown;
}

QRect XvfbDisplay::geometry(std::uint32_t window) const
{
    auto* reply = xcb_get_geometry_reply(connection_.get(), xcb_get_geometry(connection_.get(), window), nullptr);
    if (reply == nullptr) return {};
    const QRect rectangle(reply->x, reply->y, reply->width, reply->height);
    std::free(reply);
    return rectangle;
}

QImage XvfbDisplay::grab(std::uint32_t window) const
{
    const auto size = geometry(window).size();
    // A failed geometry query also ends here, as a default QRect has an empty size.
    if (size.isEmpty()) return {};
    auto* reply = xcb_get_image_reply(
        connection_.get(),
        xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                      static_cast<std::uint16_t>(size.width()), static_cast<std::uint16_t>(size.height()), ~0U),
        nullptr);
    if (reply == nullptr) return {};
    // A 100x50 window must yield 20000 bytes; another depth or length leaves the image null. The
    // QImage built on the reply only borrows its bytes, so copy() has to come before the free
    // below.
    QImage image;
    // The screen is 24 bits deep, four bytes a pixel (BGRX), as Qt's RGB32 holds them.
    if (reply->depth == 24 && xcb_get_image_data_length(reply) == size.width() * size.height() * 4)
        image = QImage(xcb_get_image_data(reply), size.width(), size.height(), QImage::Format_RGB32).copy();
    std::free(reply);
    return image;
}

}  // namespace quorvex::testing
