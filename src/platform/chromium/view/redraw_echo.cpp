/*
 * Gathers the drawing reported for each watched window into one bounding box and copies that box
 * onto itself once the window has been still long enough. Watch sets up the reporting, OnEvent
 * grows the box and restarts the wait, and Step sends the copies that are due, with Pending
 * telling whether any are still owed. Without the X server's DAMAGE extension available_ stays
 * false, and Watch and OnEvent do nothing.
 */
#include "platform/chromium/view/redraw_echo.h"

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>

#include "platform/chromium/view/xcb_reply.h"

namespace plexo::chromium::view {
namespace {

// A page that is drawing at all draws a frame every 16 ms or so: one that
// drew none for 60 ms has stopped.
constexpr std::chrono::milliseconds kStill{60};
// Counted from the last drawing, not from the first echo: after a drawing at 0 ms the echoes are
// due at 60 ms and 600 ms.
constexpr std::chrono::milliseconds kLateEcho{600};
constexpr int kEchoes = 2;

}  // namespace

RedrawEcho::RedrawEcho(xcb_connection_t* connection) : connection_(connection) {
  // This reply belongs to the connection's cache and must not be freed, unlike those held in a
  // ReplyPtr.
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection_, &xcb_damage_id);
  if (extension == nullptr || extension->present == 0) return;
  // The extension expects a client to negotiate the version before its other requests.
  const ReplyPtr<xcb_damage_query_version_reply_t> version(xcb_damage_query_version_reply(
      connection_, xcb_damage_query_version(connection_, XCB_DAMAGE_MAJOR_VERSION, XCB_DAMAGE_MINOR_VERSION),
      nullptr));
  if (!version) return;
  firstEvent_ = extension->first_event;
  const char name[] = "_NET_WM_CM_S0";
  // The 0 creates the atom if it doesn't exist yet, so a manager that starts later is found under
  // the same one.
  const ReplyPtr<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr));
  if (!atom) return;
  compositorAtom_ = atom->atom;
  available_ = true;
}

RedrawEcho::~RedrawEcho() {
  // Needs the connection still open, so it must outlive this object.
  for (auto& [window, watched] : watched_) {
    xcb_damage_destroy(connection_, watched.damage);
    xcb_free_gc(connection_, watched.gc);
  }
}

bool RedrawEcho::Compositing() {
  const ReplyPtr<xcb_get_selection_owner_reply_t> owner(xcb_get_selection_owner_reply(
      connection_, xcb_get_selection_owner(connection_, compositorAtom_), nullptr));
  return owner && owner->owner != XCB_NONE;
}

void RedrawEcho::Watch(XWindow window) {
  // Compositing is asked last because it costs a round trip to the server.
  if (!available_ || watched_.contains(window) || !Compositing()) return;
  Watched watched;
  watched.damage = xcb_generate_id(connection_);
  // Every drawing reported as it comes, with its place: nothing to subtract
  // before the next is heard of.
  xcb_damage_create(connection_, watched.damage, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
  watched.gc = xcb_generate_id(connection_);
  // Chromium's pixels only, no expose events for the copies.
  const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_CLIP_BY_CHILDREN, 0};
  xcb_create_gc(connection_, watched.gc, window, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
  watched_.emplace(window, watched);
}

void RedrawEcho::Forget(XWindow window) {
  const auto found = watched_.find(window);
  if (found == watched_.end()) return;
  xcb_damage_destroy(connection_, found->second.damage);
  xcb_free_gc(connection_, found->second.gc);
  watched_.erase(found);
}

void RedrawEcho::Gone(XWindow window) {
  const auto found = watched_.find(window);
  if (found == watched_.end()) return;
  // The damage went with its window, and destroying it again would be an X error; the graphics
  // context outlives the window and still has to be freed.
  xcb_free_gc(connection_, found->second.gc);
  watched_.erase(found);
}

bool RedrawEcho::OnEvent(const void* generic) {
  const auto* event = static_cast<const xcb_generic_event_t*>(generic);
  // The top bit only marks events sent by another client. The extension's event numbers start at a
  // base the server assigns.
  if (!available_ || (event->response_type & ~0x80) != firstEvent_ + XCB_DAMAGE_NOTIFY) return false;
  const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
  const auto found = watched_.find(notify->drawable);
  // A report can still be queued when its window is forgotten: it counts as handled, with nothing
  // to update.
  if (found == watched_.end()) return true;
  Watched& watched = found->second;
  // An echo's own drawing comes in answer to its copy, before the server
  // takes the next request of this connection.
  if (event->full_sequence == watched.echoSequence) return true;
  const Box area{notify->area.x, notify->area.y, notify->area.x + notify->area.width,
                 notify->area.y + notify->area.height};
  // An empty box is replaced, not joined: joining its zeros with an area from 100,50 to 300,80
  // would stretch it to 0,0.
  if (watched.drawn.empty()) {
    watched.drawn = area;
  } else {
    watched.drawn = {std::min(watched.drawn.left, area.left), std::min(watched.drawn.top, area.top),
                     std::max(watched.drawn.right, area.right), std::max(watched.drawn.bottom, area.bottom)};
  }
  // New drawing between the two echoes makes both due again, over the enlarged box.
  watched.echoes = 0;
  watched.last = std::chrono::steady_clock::now();
  return true;
}

void RedrawEcho::Echo(XWindow window, Watched& watched) {
  const Box& box = watched.drawn;
  watched.echoSequence =
      xcb_copy_area(connection_, window, window, watched.gc, static_cast<std::int16_t>(box.left),
                    static_cast<std::int16_t>(box.top), static_cast<std::int16_t>(box.left),
                    static_cast<std::int16_t>(box.top), static_cast<std::uint16_t>(box.right - box.left),
                    static_cast<std::uint16_t>(box.bottom - box.top))
          .sequence;
  // What the server has gathered so far is of no further use.
  xcb_damage_subtract(connection_, watched.damage, XCB_NONE, XCB_NONE);
  ++watched.echoes;
}

void RedrawEcho::Step(std::chrono::steady_clock::time_point now) {
  for (auto& [window, watched] : watched_) {
    if (watched.drawn.empty() || watched.echoes >= kEchoes) continue;
    const auto due = watched.last + (watched.echoes == 0 ? kStill : kLateEcho);
    if (now >= due) Echo(window, watched);
    // The box is kept after the first echo, so the second covers the same area; emptied after the
    // last, it lets the next drawing start afresh.
    if (watched.echoes >= kEchoes) watched.drawn = {};
  }
}

bool RedrawEcho::Pending() const {
  return std::any_of(watched_.begin(), watched_.end(), [](const auto& entry) {
    return !entry.second.drawn.empty() && entry.second.echoes < kEchoes;
  });
}

}  // namespace plexo::chromium::view
