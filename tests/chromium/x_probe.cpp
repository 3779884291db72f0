/*
 * Looks at an X display from outside, over a connection of its own, so that tests can check what
 * is really on screen: pixels, windows, titles and the cursor. Window listings walk the tree down
 * from the root, keep what is viewable, then filter by process or title and describe each match.
 * Each query waits for its reply, and windows may vanish between two of them, so a null reply is
 * taken as nothing found. The free functions at the end print a window in test output, run shell
 * commands and save screenshots through them.
 */
#include "x_probe.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QCryptographicHash>
#include <QProcess>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

namespace plexo::testing {

namespace {

// xcb hands out replies allocated with malloc, and the caller owns them, so they must go back
// through free and not delete.
template <typename Reply>
struct Freed {
  void operator()(Reply* reply) const { std::free(reply); }  // NOLINT(cppcoreguidelines-no-malloc)
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, Freed<Reply>>;

}  // namespace

// The constructor fills in the root and the atoms that Name, Walk and ShownWindowsOf read, so it
// must run before any of them.
struct XProbe::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t pidAtom = 0;
  xcb_atom_t stateAtom = 0;
  xcb_atom_t nameAtom = 0;
  xcb_atom_t utf8 = 0;

  // The 0 asks the server to create the atom if it is unknown, so XCB_ATOM_NONE comes back only
  // when the request itself fails.
  xcb_atom_t Atom(const char* name) const {
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  [[nodiscard]] std::string Name(xcb_window_t window) const {
    // The EWMH name is tried first and the older WM_NAME after it. An empty first property counts
    // as missing and falls through to the second.
    for (const xcb_atom_t property : {nameAtom, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
      // The length is counted in 32-bit units: 256 of them read at most 1024 bytes, and a longer
      // title is cut there.
      ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
          c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
      if (reply && xcb_get_property_value_length(reply.get()) > 0) {
        return {static_cast<const char*>(xcb_get_property_value(reply.get())),
                static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
      }
    }
    return {};
  }

  // The server answers for a missing property too, with type none, so the type decides and not the
  // reply alone. A property that exists but is empty still counts.
  [[nodiscard]] bool Has(xcb_window_t window, xcb_atom_t property) const {
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
    return reply && reply->type != XCB_ATOM_NONE;
  }

  // Whether a window manager runs: the root names a check window that names
  // itself (a manager that went may leave the root's property behind).
  [[nodiscard]] bool ManagerRuns() const {
    const xcb_atom_t check = Atom("_NET_SUPPORTING_WM_CHECK");
    const auto named = [&](xcb_window_t window) -> xcb_window_t {
      ReplyPtr<xcb_get_property_reply_t> reply(
          xcb_get_property_reply(c, xcb_get_property(c, 0, window, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
      // One window id is exactly 4 bytes. A missing property, or one of another type, gives length
      // 0 and so no window.
      if (!reply || xcb_get_property_value_length(reply.get()) != 4) return 0;
      return *static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
    };
    const xcb_window_t window = named(root);
    return window != 0 && named(window) == window;
  }

  // Viewable windows and whether each is one the user meets on its own: a
  // child of the root, or where a manager runs a window inside its frames
  // only, at any depth (KWin nests frame, wrapper, client). Inside a client
  // window (one with WM_STATE or _NET_WM_PID) a window is part of it.
  void Walk(xcb_window_t window, bool managed, bool inClient,
            std::vector<std::pair<xcb_window_t, bool>>& out) const {
    // Null when the window was destroyed after its parent listed it; the walk then just leaves
    // that branch out.
    ReplyPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr));
      // Viewable means mapped with every ancestor mapped, so nothing below a skipped child could
      // be viewable either.
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      // With a manager, root > frame > client > inner gives true, true, false for the three below
      // the root. Without one, only the frame's place, directly under the root, gives true.
      const bool topLevel = window == root || (managed && !inClient);
      const bool client =
          Has(children[i], stateAtom) || Has(children[i], pidAtom) || (window == root && !managed);
      out.emplace_back(children[i], topLevel);
      // Once inside a client the flag stays set all the way down, so deeper windows are never
      // taken for top-level ones.
      Walk(children[i], managed, inClient || client, out);
    }
  }

  [[nodiscard]] ShownWindow Describe(xcb_window_t window, bool topLevel) const {
    ShownWindow shown;
    shown.id = window;
    shown.topLevel = topLevel;
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    // Geometry is relative to the parent, which may be a manager's frame, so the origin is
    // translated to root coordinates.
    ReplyPtr<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr));
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (geometry && at) shown.geometry = QRect(at->dst_x, at->dst_y, geometry->width, geometry->height);
    shown.overrideRedirect = attributes && attributes->override_redirect != 0;
    shown.name = Name(window);
    return shown;
  }
};

XProbe::XProbe() : x_(new Connection) {
  x_->c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(x_->c) != 0) throw std::runtime_error("no X11 display for the test");
  x_->root = xcb_setup_roots_iterator(xcb_get_setup(x_->c)).data->root;
  x_->pidAtom = x_->Atom("_NET_WM_PID");
  x_->stateAtom = x_->Atom("WM_STATE");
  x_->nameAtom = x_->Atom("_NET_WM_NAME");
  // XFixes expects a client to negotiate a version before its other requests; CursorDigest relies
  // on this having been done.
  ReplyPtr<xcb_xfixes_query_version_reply_t> version(
      xcb_xfixes_query_version_reply(x_->c, xcb_xfixes_query_version(x_->c, 4, 0), nullptr));
}

XProbe::~XProbe() {
  xcb_disconnect(x_->c);
  delete x_;
}

QColor XProbe::Pixel(int x, int y) {
  ReplyPtr<xcb_get_image_reply_t> image(xcb_get_image_reply(
      x_->c,
      xcb_get_image(x_->c, XCB_IMAGE_FORMAT_Z_PIXMAP, x_->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), 1, 1, ~0U),
      nullptr));
  // A point off the screen makes the request fail, and the caller gets an invalid QColor.
  if (!image || xcb_get_image_data_length(image.get()) < 4) return {};
  const std::uint8_t* data = xcb_get_image_data(image.get());  // BGRX on a 24-bit screen
  return {data[2], data[1], data[0]};
}

std::optional<QPoint> XProbe::Origin(std::uint32_t window) {
  ReplyPtr<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
      x_->c, xcb_translate_coordinates(x_->c, window, x_->root, 0, 0), nullptr));
  if (!at) return std::nullopt;
  return QPoint(at->dst_x, at->dst_y);
}

std::uint32_t XProbe::TopLevelAt(QPoint at) {
  ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(x_->c, xcb_query_tree(x_->c, x_->root), nullptr));
  if (!tree) return 0;
  // Children come bottom to top.
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // Going from the top down, the first window that contains the point is the one covering the
  // others there.
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(x_->c, xcb_get_window_attributes(x_->c, children[i]), nullptr));
    // Input-only windows draw nothing, so they must not hide the window seen beneath them.
    if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      continue;
    }
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(x_->c, xcb_get_geometry(x_->c, children[i]), nullptr));
    if (geometry && QRect(geometry->x, geometry->y, geometry->width, geometry->height).contains(at)) {
      return children[i];
    }
  }
  return 0;
}

// Climbs parents until the next one is the root. Under a reparenting manager the result is the
// frame, the same kind of id TopLevelAt returns. Given the root itself, it climbs to window 0,
// whose query fails, and returns 0.
std::uint32_t XProbe::TopLevelOf(std::uint32_t window) {
  for (;;) {
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(x_->c, xcb_query_tree(x_->c, window), nullptr));
    if (!tree) return 0;
    if (tree->parent == x_->root) return window;
    window = tree->parent;
  }
}

std::vector<ShownWindow> XProbe::ShownWindowsOf(pid_t pid) {
  std::vector<std::pair<xcb_window_t, bool>> windows;
  x_->Walk(x_->root, x_->ManagerRuns(), false, windows);
  std::vector<ShownWindow> shown;
  for (const auto& [window, topLevel] : windows) {
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        x_->c, xcb_get_property(x_->c, 0, window, x_->pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // Only windows carrying the pid property themselves are kept, so a frame without it is left
    // out while the client inside it is listed.
    if (!reply || xcb_get_property_value_length(reply.get()) != 4) continue;
    if (*static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get())) != std::uint32_t(pid))
      continue;
    shown.push_back(x_->Describe(window, topLevel));
  }
  return shown;
}

// Unlike ShownWindowsOf, this keeps top-level windows only. The text may stand anywhere in the
// title, and an empty text matches every one.
std::vector<ShownWindow> XProbe::ShownWindowsNamed(const std::string& text) {
  std::vector<std::pair<xcb_window_t, bool>> windows;
  x_->Walk(x_->root, x_->ManagerRuns(), false, windows);
  std::vector<ShownWindow> shown;
  for (const auto& [window, topLevel] : windows) {
    if (!topLevel) continue;
    ShownWindow described = x_->Describe(window, topLevel);
    if (described.name.find(text) != std::string::npos) shown.push_back(described);
  }
  return shown;
}

std::string XProbe::CursorDigest() {
  ReplyPtr<xcb_xfixes_get_cursor_image_reply_t> cursor(
      xcb_xfixes_get_cursor_image_reply(x_->c, xcb_xfixes_get_cursor_image(x_->c), nullptr));
  if (!cursor) return {};
  const auto* pixels = reinterpret_cast<const char*>(xcb_xfixes_get_cursor_image_cursor_image(cursor.get()));
  // The length counts 32-bit pixels, hence the times 4 below: a 32x32 cursor has 1024 pixels and
  // 4096 bytes to hash.
  const int count = xcb_xfixes_get_cursor_image_cursor_image_length(cursor.get());
  QCryptographicHash hash(QCryptographicHash::Sha1);
  hash.addData(QByteArrayView(pixels, static_cast<qsizetype>(count) * 4));
  return std::to_string(cursor->width) + "x" + std::to_string(cursor->height) + ":" +
         hash.result().toHex().toStdString();
}

// GoogleTest calls this to show a window in a failed assertion. The switch back to decimal matters
// because hex would otherwise stick for the coordinates.
void PrintTo(const ShownWindow& window, std::ostream* out) {
  *out << "window 0x" << std::hex << window.id << std::dec << " \"" << window.name << "\" at "
       << window.geometry.x() << "," << window.geometry.y() << " " << window.geometry.width() << "x"
       << window.geometry.height() << (window.overrideRedirect ? " override-redirect" : "")
       << (window.topLevel ? " top-level" : "");
}

std::string Shell(const std::string& command) {
  QProcess process;
  process.start("/bin/sh", {"-c", QString::fromStdString(command)});
  // Also false when the shell could not start or ran past 30 seconds. The failure is recorded
  // without stopping the test, and whatever output there was is still returned.
  if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
      process.exitCode() != 0) {
    ADD_FAILURE() << "command failed: " << command << ": " << process.readAllStandardError().toStdString();
  }
  return process.readAllStandardOutput().toStdString();
}

void Screenshot(const std::string& name) {
  const char* directory = std::getenv("PLEXO_TEST_SHOTS");
  // Screenshots are opt-in: without a directory in the environment the call does nothing.
  if (directory == nullptr || *directory == '\0') return;
  // Named by the window manager too: the same step under each side by side.
  const char* manager = std::getenv("PLEXO_TEST_WM");
  const std::string prefix = manager != nullptr && *manager != '\0' ? manager : "none";
  std::filesystem::create_directories(directory);
  // Under a Wayland compositor the screen is the compositor's, not the X
  // server's root (PLEXO_TEST_SCREEN_DISPLAY names the display it shows on).
  const char* screen = std::getenv("PLEXO_TEST_SCREEN_DISPLAY");
  const std::string on = screen != nullptr && *screen != '\0' ? "DISPLAY='" + std::string(screen) + "' " : "";
  // With directory /tmp/shots, no manager named and the name menu, the picture is
  // /tmp/shots/none-menu.png. A failing import fails the test through Shell.
  Shell(on + "import -window root '" + std::string(directory) + "/" + prefix + "-" + name + ".png'");
}

}  // namespace plexo::testing
