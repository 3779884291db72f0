#include "platform/system/window_activation.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace plexo::platform {
namespace {

// EWMH source indication: a pager or another tool acting for the user.
constexpr std::uint32_t kOnTheUsersBehalf = 2;
// How long a manager has to make the window the active one.
constexpr std::chrono::milliseconds kAnswerTime{1000};

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }  // NOLINT(cppcoreguidelines-no-malloc): xcb's replies
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
  const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<xcb_window_t> WindowProperty(xcb_connection_t* connection, xcb_window_t window,
                                           xcb_atom_t name) {
  const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, name, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 4) return std::nullopt;
  return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
}

// Whether a window manager runs: the root names its check window, and that
// window names itself (a manager that died leaves the root's property).
bool ManagerRuns(xcb_connection_t* connection, xcb_window_t root) {
  const xcb_atom_t check = Atom(connection, "_NET_SUPPORTING_WM_CHECK");
  const std::optional<xcb_window_t> named = WindowProperty(connection, root, check);
  return named && WindowProperty(connection, *named, check) == named;
}

std::optional<xcb_window_t> RootOf(xcb_connection_t* connection, xcb_window_t window) {
  const Reply<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
  if (!tree) return std::nullopt;
  return tree->root;
}

xcb_connection_t* Connection() {
  auto* x11 = qGuiApp == nullptr ? nullptr : qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 == nullptr ? nullptr : x11->connection();
}

bool Viewable(xcb_connection_t* connection, xcb_window_t window) {
  const Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// Unless the manager made the window the active one meanwhile: withdrawn
// from the manager (ICCCM 4.1.4: unmapped, and told so at the root) and
// mapped again, which a manager takes as a new window, put in front with
// the keyboard.
void MapAnewUnlessActive(xcb_window_t id) {
  xcb_connection_t* connection = Connection();
  if (connection == nullptr) return;
  const std::optional<xcb_window_t> root = RootOf(connection, id);
  if (!root || !ManagerRuns(connection, *root) || !Viewable(connection, id)) return;
  if (WindowProperty(connection, *root, Atom(connection, "_NET_ACTIVE_WINDOW")) == id) return;
  xcb_unmap_window(connection, id);
  xcb_unmap_notify_event_t unmapped{};
  unmapped.response_type = XCB_UNMAP_NOTIFY;
  unmapped.event = *root;
  unmapped.window = id;
  unmapped.from_configure = 0;
  xcb_send_event(connection, 0, *root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&unmapped));
  xcb_map_window(connection, id);
  xcb_flush(connection);
}

}  // namespace

void X11WindowActivation::Activate(std::uintptr_t window) {
  xcb_connection_t* connection = Connection();
  if (connection == nullptr || window == 0) return;
  const auto id = static_cast<xcb_window_t>(window);
  const std::optional<xcb_window_t> root = RootOf(connection, id);
  if (!root) return;  // not (or no longer) a window
  if (ManagerRuns(connection, *root)) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = id;
    message.type = Atom(connection, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = kOnTheUsersBehalf;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = XCB_WINDOW_NONE;  // the active window is not this program's
    xcb_send_event(connection, 0, *root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // A manager may answer no such request: weston's X window manager
    // (XWayland in a Wayland session) ignores it, and a client's raise and
    // focus too, from any X client. It does put a window it is handed anew
    // in front with the keyboard: a request left unanswered for a second
    // ends so.
    QTimer::singleShot(kAnswerTime, qGuiApp, [id] { MapAnewUnlessActive(id); });
  } else {
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  }
  xcb_flush(connection);
}

}  // namespace plexo::platform
