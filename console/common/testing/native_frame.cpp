#include "console/common/testing/native_frame.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <cstdlib>
#include <memory>

namespace watchmere::testing {

namespace {

// An xcb reply, freed with free().
template <class Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <class Reply>
ReplyPtr<Reply> Owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// The work area of the first desktop as the window manager announces it on the root window.
std::optional<QRect> WorkArea(xcb_connection_t* connection, xcb_window_t root) {
    static constexpr char kName[] = "_NET_WORKAREA";
    const auto atom = Owned(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof kName - 1, kName), nullptr));
    if (!atom || atom->atom == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const auto property = Owned(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, root, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 16) {
        return std::nullopt;
    }
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    return QRect(static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
                 static_cast<int>(values[3]));
}

}  // namespace

std::optional<NativePlacement> NativePlacementOf(const QWidget* window) {
    // The offscreen platform answers for X11 too, without a connection.
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || connection == nullptr ||
        window->windowHandle() == nullptr) {
        return std::nullopt;
    }
    // Up from the window to the child of the root: the frame a reparenting window manager put around
    // it, or the window itself.
    auto top = static_cast<xcb_window_t>(window->winId());
    xcb_window_t root = XCB_WINDOW_NONE;
    for (;;) {
        const auto tree = Owned(xcb_query_tree_reply(connection, xcb_query_tree(connection, top), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        root = tree->root;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE) {
            break;
        }
        top = tree->parent;
    }
    const auto frame = Owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, top), nullptr));
    const auto screen =
        Owned(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
    if (!frame || !screen) {
        return std::nullopt;
    }
    // A window's position is that of its border's outer corner; its size leaves the border out.
    const int border = 2 * frame->border_width;
    return NativePlacement{QRect(frame->x, frame->y, frame->width + border, frame->height + border),
                           WorkArea(connection, root).value_or(QRect(0, 0, screen->width, screen->height))};
}

}  // namespace watchmere::testing
