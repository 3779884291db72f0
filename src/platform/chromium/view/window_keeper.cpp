#include "platform/chromium/view/window_keeper.h"
#include "platform/chromium/view/xcb_reply.h"

#include <xcb/res.h>
#include <xcb/xcb.h>
#include <xcb/xcb_icccm.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace plexo::chromium::view {

namespace {

// Where a withdrawn window waits inside the holding window.
constexpr int kAway = -30000;
// How long a contested window must be left alone by everyone before the
// keeper looks at where it ended up: managers act in their own time.
constexpr std::chrono::milliseconds kQuiet{300};
// The second full repaint after a map or resize, for a manager that was
// slow to show the window's new state.
constexpr std::chrono::milliseconds kLateRepaint{1500};
constexpr int kMostWithdrawals = 10;
// Withdrawals a manager is given to let go of a window it keeps unmapped in
// its frame before the keeper takes the window from there.
constexpr int kWithdrawalsBeforeTaking = 2;
constexpr std::size_t kOwnRequestsKept = 256;
// _NET_WM_STATE's actions.
constexpr std::uint32_t kRemove = 0, kAdd = 1;

}  // namespace

std::unique_ptr<WindowKeeper> WindowKeeper::Open() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (connection == nullptr || xcb_connection_has_error(connection) != 0) {
    if (connection != nullptr) xcb_disconnect(connection);
    return nullptr;
  }
  return std::unique_ptr<WindowKeeper>(new WindowKeeper(connection));
}

WindowKeeper::WindowKeeper(xcb_connection_t* connection) : connection_(connection) {
  const xcb_setup_t* setup = xcb_get_setup(connection_);
  xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  root_ = screen->root;
  idMask_ = setup->resource_id_mask;
  echo_ = std::make_unique<RedrawEcho>(connection_);
  holder_ = xcb_generate_id(connection_);
  // Never mapped: whatever lies inside it is never seen, whether mapped or not.
  const std::uint32_t overrideRedirect = 1;
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, holder_, root_, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                    &overrideRedirect);
  // Told of every window made on the root (before its maker can map it) and
  // of the messages clients send their window manager there.
  const std::uint32_t rootEvents = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &rootEvents);
  wmStateAtom_ = Atom("WM_STATE");
  netWmStateAtom_ = Atom("_NET_WM_STATE");
  fullScreenAtom_ = Atom("_NET_WM_STATE_FULLSCREEN");
  activeAtom_ = Atom("_NET_ACTIVE_WINDOW");
  netWmNameAtom_ = Atom("_NET_WM_NAME");
  utf8Atom_ = Atom("UTF8_STRING");
  wmHintsAtom_ = XCB_ATOM_WM_HINTS;
  transientAtom_ = XCB_ATOM_WM_TRANSIENT_FOR;
  typeAtom_ = Atom("_NET_WM_WINDOW_TYPE");
  normalAtom_ = Atom("_NET_WM_WINDOW_TYPE_NORMAL");
  pidAtom_ = Atom("_NET_WM_PID");
  clientListAtom_ = Atom("_NET_CLIENT_LIST");
  leaderAtom_ = Atom("WM_CLIENT_LEADER");
  xcb_flush(connection_);
}

WindowKeeper::~WindowKeeper() {
  echo_.reset();
  // Windows still inside the holder go back to the root (the save-set), not
  // down with it.
  xcb_disconnect(connection_);
}

int WindowKeeper::fd() const { return xcb_get_file_descriptor(connection_); }

std::uint32_t WindowKeeper::Atom(const char* name) {
  ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

void WindowKeeper::SetChromium(pid_t pid) {
  chromium_ = {pid};
  // "NSpid:" lists the process's pid from the outermost namespace inwards.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (!line.starts_with("NSpid:")) continue;
    std::istringstream pids(line.substr(6));
    for (pid_t each = 0; pids >> each;) chromium_.insert(each);
  }
  clients_.clear();
}

bool WindowKeeper::IsChromiums(XWindow window) {
  if (chromium_.empty()) return false;
  const std::uint32_t base = window & ~idMask_;
  if (const auto known = clients_.find(base); known != clients_.end()) return known->second;
  // The window's maker, asked of the server: a window carries its pid only
  // once its maker has set it, often just before mapping it.
  xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  ReplyPtr<xcb_res_query_client_ids_reply_t> reply(
      xcb_res_query_client_ids_reply(connection_, xcb_res_query_client_ids(connection_, 1, &spec), nullptr));
  if (!reply) return false;  // gone already, or a server without X-Resource
  bool chromiums = false;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) == 0 ||
        xcb_res_client_id_value_value_length(it.data) != 1) {
      continue;
    }
    chromiums = chromium_.contains(static_cast<pid_t>(*xcb_res_client_id_value_value(it.data)));
  }
  clients_[base] = chromiums;
  return chromiums;
}

void WindowKeeper::Drain() {
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
    const ReplyPtr<xcb_generic_event_t> owned(event);
    if (echo_->OnEvent(event)) continue;
    switch (event->response_type & ~0x80) {
      case XCB_CREATE_NOTIFY: {
        const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
        if (created->parent != root_ || created->override_redirect != 0) break;
        if (IsChromiums(created->window)) {
          Capture(created->window, created->x, created->y);
        } else if (!chromium_.empty()) {
          // The X server may see Chromium under another pid (its own pid
          // namespace): the pid Chromium sets on its window, before mapping
          // it, tells then.
          Select(created->window, XCB_EVENT_MASK_PROPERTY_CHANGE);
          unsure_.insert(created->window);
          // It may carry the pid already.
          OnProperty(created->window, pidAtom_);
        }
        break;
      }
      case XCB_MAP_NOTIFY: {
        const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (mapped->event == mapped->window && unmapOnMap_.contains(mapped->window)) {
          WithdrawFromManager(mapped->window);
          xcb_flush(connection_);
        }
        if (mapped->event == mapped->window) OnMapped(mapped->window);
        if (captured_.contains(mapped->window) || embedded_.contains(mapped->window))
          shown_.insert(mapped->window);
        if (mapped->event == mapped->window) Repaint(mapped->window);
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        // Heard on the root as well as on the window itself: a manager may
        // frame a window before the keeper's selection on it is in force.
        const auto* moved = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        OnReparented(moved->window, moved->parent);
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        const auto* unmapped = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        // The keeper itself unmaps a window it keeps only to withdraw it
        // from a manager: any other unmap of it is a manager's doing.
        if ((event->response_type & 0x80) == 0 && unmapped->event == unmapped->window &&
            !own_.contains(unmapped->sequence)) {
          disturbed_.insert(unmapped->window);
          Contest(unmapped->window);
        }
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        captured_.erase(gone->window);
        unsure_.erase(gone->window);
        embedded_.erase(gone->window);
        contested_.erase(gone->window);
        shown_.erase(gone->window);
        withdrawals_.erase(gone->window);
        withdrawing_.erase(gone->window);
        unmapOnMap_.erase(gone->window);
        selected_.erase(gone->window);
        disturbed_.erase(gone->window);
        globallyActive_.erase(gone->window);
        repaints_.erase(gone->window);
        echo_->Gone(gone->window);
        break;
      }
      case XCB_CONFIGURE_REQUEST: {
        // Chromium sizing or moving an embedded window: it fills its
        // container whatever it asks, and is told so.
        const auto* request = reinterpret_cast<const xcb_configure_request_event_t*>(event);
        if (const auto found = embedded_.find(request->window); found != embedded_.end()) {
          Place(found->first, found->second);
        }
        break;
      }
      case XCB_MAP_REQUEST: {
        const auto* request = reinterpret_cast<const xcb_map_request_event_t*>(event);
        xcb_map_window(connection_, request->window);
        break;
      }
      case XCB_CLIENT_MESSAGE:
        OnClientMessage(event);
        break;
      case XCB_PROPERTY_NOTIFY: {
        const auto* changed = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        OnProperty(changed->window, changed->atom);
        break;
      }
      default:
        break;
    }
  }
  if (Unsettled()) Settle();
  xcb_flush(connection_);
}

void WindowKeeper::Own(unsigned int sequence) {
  // Events carry the number of the last request of this connection the
  // server had taken: an unmap the keeper's own request caused carries its
  // number. A few hundred are plenty to tell them apart while they come.
  own_.insert(static_cast<std::uint16_t>(sequence));
  ownOrder_.push_back(static_cast<std::uint16_t>(sequence));
  if (ownOrder_.size() > kOwnRequestsKept) {
    own_.erase(ownOrder_.front());
    ownOrder_.pop_front();
  }
}

void WindowKeeper::Select(XWindow window, std::uint32_t events) {
  // The keeper's selections on one window add up: each change replaces the
  // whole mask of this connection.
  std::uint32_t& mask = selected_[window];
  mask |= events;
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, &mask);
}

void WindowKeeper::Capture(XWindow window, int x, int y) {
  Select(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
  captured_.insert(window);
  // Chromium maps some windows (a popup's) right after creating them, and a
  // manager may have framed one before the keeper heard of it. Taken out of
  // the manager's frame, such a window would be put back on the root by the
  // manager, mapped, and managed anew; it is withdrawn from the manager
  // instead (ICCCM 4.1.4) and taken once the manager has let go. The look
  // and the taking are one step to the server (grabbed): no manager acts in
  // between.
  xcb_grab_server(connection_);
  ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
  if (tree && tree->parent != root_) {
    // Mapped already, so it says what it is: a dialog (the file chooser)
    // stays the manager's.
    if (!IsPageWindow(window)) {
      captured_.erase(window);
      xcb_ungrab_server(connection_);
      xcb_flush(connection_);
      return;
    }
    WithdrawFromManager(window);
  } else if (tree) {
    const std::uint32_t on = 1;
    xcb_change_window_attributes(connection_, window, XCB_CW_OVERRIDE_REDIRECT, &on);
    // Where its maker put it: the holder lies at the root's origin, so a
    // window given back to the desktop later keeps its place.
    Own(xcb_reparent_window(connection_, window, holder_, static_cast<std::int16_t>(x),
                            static_cast<std::int16_t>(y))
            .sequence);
    // Should the shell go first, its windows return to the root, not die with it.
    xcb_change_save_set(connection_, XCB_SET_MODE_INSERT, window);
  }
  xcb_ungrab_server(connection_);
  xcb_flush(connection_);
  // Looked at once things are quiet: Chromium may have mapped it already,
  // its map then a request to the window manager that no one carries out.
  Contest(window);
}

void WindowKeeper::WithdrawFromManager(XWindow window) {
  withdrawing_.insert(window);
  if (withdrawals_[window] == 0 && Unmapped(window)) {
    // Framed but not mapped yet: the manager is still at Chromium's map
    // request, and maps it next. Told of the withdrawal now, it would take
    // it back to the root still mapped, where it is on the screen and
    // managed anew (mutter then keeps compositing it apart from the
    // shell's window that shows it: white). So it is withdrawn once mapped;
    // should the manager never map it, once the keeper looks again.
    unmapOnMap_.insert(window);
    return;
  }
  // As a client withdraws its window: unmapped, and the manager told so on
  // the root (for a manager that has not seen the window mapped yet).
  unmapOnMap_.erase(window);
  Own(xcb_unmap_window(connection_, window).sequence);
  TellWithdrawn(window);
}

void WindowKeeper::TellWithdrawn(XWindow window) {
  disturbed_.insert(window);
  xcb_unmap_notify_event_t unmap{};
  unmap.response_type = XCB_UNMAP_NOTIFY;
  unmap.event = root_;
  unmap.window = window;
  xcb_send_event(connection_, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&unmap));
}

void WindowKeeper::Take(XWindow window) {
  // Out of every manager's care: into the shell's window that shows it, or
  // the holder until then.
  xcb_delete_property(connection_, window, wmStateAtom_);
  if (const auto embedded = embedded_.find(window); embedded != embedded_.end()) {
    const Embedded where = embedded->second;
    Embed(window, where.container, where.topLevel, where.width, where.height);
    return;
  }
  const bool shown = shown_.contains(window) || IsPageWindow(window);
  IntoHolder(window);
  xcb_change_save_set(connection_, XCB_SET_MODE_INSERT, window);
  if (shown) xcb_map_window(connection_, window);
}

void WindowKeeper::IntoHolder(XWindow window) {
  const std::uint32_t on = 1;
  xcb_change_window_attributes(connection_, window, XCB_CW_OVERRIDE_REDIRECT, &on);
  Own(xcb_reparent_window(connection_, window, holder_, kAway, kAway).sequence);
}

bool WindowKeeper::IsPageWindow(XWindow window) {
  // A browser window of Chromium's is a normal window of its own; GTK's
  // dialogs (the file chooser) are transient for one, or dialogs.
  // GTK's own helper windows (its client leader) carry a client leader or a
  // command line; a browser window carries neither.
  const auto type = xcb_get_property(connection_, 0, window, typeAtom_, XCB_ATOM_ATOM, 0, 16);
  const auto transient = xcb_get_property(connection_, 0, window, transientAtom_, XCB_ATOM_WINDOW, 0, 1);
  const auto leader = xcb_get_property(connection_, 0, window, leaderAtom_, XCB_ATOM_WINDOW, 0, 1);
  const auto command =
      xcb_get_property(connection_, 0, window, XCB_ATOM_WM_COMMAND, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
  ReplyPtr<xcb_get_property_reply_t> types(xcb_get_property_reply(connection_, type, nullptr));
  ReplyPtr<xcb_get_property_reply_t> owner(xcb_get_property_reply(connection_, transient, nullptr));
  ReplyPtr<xcb_get_property_reply_t> leaders(xcb_get_property_reply(connection_, leader, nullptr));
  ReplyPtr<xcb_get_property_reply_t> commands(xcb_get_property_reply(connection_, command, nullptr));
  const auto has = [](const ReplyPtr<xcb_get_property_reply_t>& reply) {
    return reply && xcb_get_property_value_length(reply.get()) > 0;
  };
  if (has(owner) || has(leaders) || has(commands)) return false;
  if (!types) return false;
  const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(types.get()));
  const int count = xcb_get_property_value_length(types.get()) / 4;
  return std::find(atoms, atoms + count, normalAtom_) != atoms + count;
}

void WindowKeeper::OnMapped(XWindow window) {
  if (!captured_.contains(window) || IsPageWindow(window)) return;
  Release(window);
}

void WindowKeeper::Release(XWindow window) {
  // Not a page: the desktop's window manager takes care of it as of any
  // other application's window.
  captured_.erase(window);
  contested_.erase(window);
  ReplyPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
  Own(xcb_unmap_window(connection_, window).sequence);
  const std::uint32_t off = 0;
  xcb_change_window_attributes(connection_, window, XCB_CW_OVERRIDE_REDIRECT, &off);
  const std::int16_t x = geometry ? geometry->x : std::int16_t{0};
  const std::int16_t y = geometry ? geometry->y : std::int16_t{0};
  Own(xcb_reparent_window(connection_, window, root_, x, y).sequence);
  xcb_change_save_set(connection_, XCB_SET_MODE_DELETE, window);
  xcb_map_window(connection_, window);
  xcb_flush(connection_);
}

void WindowKeeper::OnReparented(XWindow window, XWindow parent) {
  const auto embedded = embedded_.find(window);
  if (!captured_.contains(window) && embedded == embedded_.end()) return;
  if (parent == root_ && withdrawing_.erase(window) > 0) {
    unmapOnMap_.erase(window);
    // The manager let go of the withdrawn window: taken at once, before
    // Chromium maps it again on the root. Looked at again once quiet.
    Take(window);
    xcb_flush(connection_);
    Contest(window);
    return;
  }
  const XWindow wanted = embedded != embedded_.end() ? embedded->second.container : holder_;
  if (parent == wanted) return;
  Contest(window);
  // A manager that began to manage the window before the keeper took it
  // (mutter looks at a new window without a server grab, and frames it
  // later from wherever it is by then): withdrawn from it at once, before
  // the shell embeds it. Taken out of the frame instead, the window would be
  // given back to the root by the manager, mapped, and managed anew.
  if (!withdrawing_.contains(window) && InManagersFrame(window)) {
    WithdrawFromManager(window);
    xcb_flush(connection_);
  }
}

bool WindowKeeper::InManagersFrame(XWindow window) {
  // Where it is now: events may tell of places it has left since.
  ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
  if (!tree || tree->parent == root_ || tree->parent == holder_) return false;
  return std::none_of(embedded_.begin(), embedded_.end(),
                      [&](const auto& each) { return each.second.container == tree->parent; });
}

void WindowKeeper::Contest(XWindow window) {
  if (!captured_.contains(window) && !embedded_.contains(window)) return;
  contested_[window] = std::chrono::steady_clock::now();
}

bool WindowKeeper::Unmapped(XWindow window) {
  ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  return attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
}

bool WindowKeeper::ManagedByOthers(XWindow window) {
  ReplyPtr<xcb_get_property_reply_t> clients(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, root_, clientListAtom_, XCB_ATOM_WINDOW, 0, 4096),
      nullptr));
  if (!clients || clients->format != 32) return false;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
  const int count = xcb_get_property_value_length(clients.get()) / 4;
  return std::find(ids, ids + count, window) != ids + count;
}

bool WindowKeeper::Unsettled() const { return !contested_.empty() || !repaints_.empty() || echo_->Pending(); }

void WindowKeeper::Settle() {
  const auto now = std::chrono::steady_clock::now();
  std::vector<XWindow> due;
  for (const auto& [window, last] : contested_) {
    if (now - last >= kQuiet) due.push_back(window);
  }
  for (const XWindow window : due) Settle(window);
  for (auto page = repaints_.begin(); page != repaints_.end();) {
    auto& times = page->second;
    const auto before = times.size();
    std::erase_if(times, [&](const auto time) { return time <= now; });
    if (times.size() != before) Expose(page->first);
    page = times.empty() ? repaints_.erase(page) : std::next(page);
  }
  echo_->Step(now);
  xcb_flush(connection_);
}

void WindowKeeper::Settle(XWindow window) {
  // Where the window really is now, whatever the events on the way said.
  ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
  if (!tree) {
    contested_.erase(window);
    return;
  }
  const auto embedded = embedded_.find(window);
  const XWindow wanted = embedded != embedded_.end() ? embedded->second.container : holder_;
  const bool framed = tree->parent != root_ && tree->parent != holder_ && tree->parent != wanted;
  if (framed || ManagedByOthers(window)) {
    // A manager still counts it as its own: withdrawn as ICCCM says, so
    // that it lets go; looked at again once things are quiet. A manager
    // that never lets go is left to it after a while.
    if (++withdrawals_[window] > kMostWithdrawals) {
      contested_.erase(window);
      return;
    }
    // Weston's X window manager keeps a withdrawn window in its frame,
    // unmapped, for good: told more than once, and no longer among the
    // clients a manager lists, the window is taken from there.
    const bool keptInFrame = framed && withdrawals_[window] > kWithdrawalsBeforeTaking &&
                             !ManagedByOthers(window) && Unmapped(window);
    if (framed && !keptInFrame) {
      WithdrawFromManager(window);
      contested_[window] = std::chrono::steady_clock::now();
      return;
    }
    if (keptInFrame) {
      // Out of the frame first: what follows takes it as from the holder.
      IntoHolder(window);
    } else {
      // Listed by a manager although not in its frame: told on the root.
      TellWithdrawn(window);
    }
    contested_[window] = std::chrono::steady_clock::now();
  } else {
    contested_.erase(window);
  }
  withdrawing_.erase(window);
  unmapOnMap_.erase(window);
  // Back where it belongs, as Chromium left it: out of every manager's care.
  // A window already there is left as it is (moving it again would unmap
  // it again).
  xcb_delete_property(connection_, window, wmStateAtom_);
  const bool shown = embedded != embedded_.end() || shown_.contains(window) || IsPageWindow(window);
  if (tree->parent == wanted) {
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    // A page window is always mapped by Chromium, but its map may have gone
    // to a manager as a request that the manager then dropped.
    if (!shown || !attributes) return;
    if (attributes->map_state != XCB_MAP_STATE_UNMAPPED && disturbed_.erase(window) > 0) {
      // Chromium stops drawing a window it has heard unmapped (by a manager,
      // or the withdrawal's word on the root) and may not hear of its map
      // again: a real unmap and map make the last word a map.
      Own(xcb_unmap_window(connection_, window).sequence);
    }
    xcb_map_window(connection_, window);
    return;
  }
  Take(window);
}

void WindowKeeper::Embed(XWindow page, XWindow container, XWindow topLevel, int width, int height) {
  captured_.erase(page);
  // A page that loads quickly (a popup's, on a busy machine) has its title
  // before the shell shows it: its later changes alone would never tell it.
  if (!embedded_.contains(page) && hooks_.title) {
    if (std::string title = ReadTitle(page); !title.empty()) hooks_.title(page, title);
  }
  Embedded& where = embedded_[page];
  where.container = container;
  where.topLevel = topLevel;
  where.width = std::max(width, 1);
  where.height = std::max(height, 1);
  // Still a manager's: embedded once the manager has let go of it.
  if (withdrawing_.contains(page)) return;
  if (InManagersFrame(page)) {
    WithdrawFromManager(page);
    xcb_flush(connection_);
    return;
  }
  // Chromium's own requests for its window (size, place, mapping) come to
  // the keeper from now on, as to a window manager.
  Select(container, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT);
  const std::uint32_t off = 0;
  xcb_change_window_attributes(connection_, page, XCB_CW_OVERRIDE_REDIRECT, &off);
  Own(xcb_reparent_window(connection_, page, container, 0, 0).sequence);
  xcb_change_save_set(connection_, XCB_SET_MODE_INSERT, page);
  Place(page, where);
  xcb_map_window(connection_, page);
  echo_->Watch(page);
  // Told when the shell's window moves: Chromium must know where it is.
  Select(topLevel, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
  xcb_flush(connection_);
}

void WindowKeeper::Fit(XWindow page, int width, int height) {
  const auto found = embedded_.find(page);
  if (found == embedded_.end()) return;
  found->second.width = std::max(width, 1);
  found->second.height = std::max(height, 1);
  Place(page, found->second);
  Repaint(page);
  xcb_flush(connection_);
}

void WindowKeeper::TellPosition(XWindow page) {
  const auto found = embedded_.find(page);
  if (found == embedded_.end()) return;
  SendConfigureNotify(page, found->second);
  xcb_flush(connection_);
}

void WindowKeeper::Place(XWindow page, const Embedded& where) {
  const std::uint32_t values[] = {0, 0, static_cast<std::uint32_t>(where.width),
                                  static_cast<std::uint32_t>(where.height), 0};
  xcb_configure_window(connection_, page,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                           XCB_CONFIG_WINDOW_HEIGHT | XCB_CONFIG_WINDOW_BORDER_WIDTH,
                       values);
  SendConfigureNotify(page, where);
}

void WindowKeeper::SendConfigureNotify(XWindow page, const Embedded& where) {
  // As a window manager tells a client it framed (ICCCM 4.1.5): a synthetic
  // ConfigureNotify in root coordinates, where Chromium opens its lists.
  ReplyPtr<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, where.container, root_, 0, 0), nullptr));
  xcb_configure_notify_event_t notify{};
  notify.response_type = XCB_CONFIGURE_NOTIFY;
  notify.event = page;
  notify.window = page;
  notify.above_sibling = XCB_NONE;
  notify.x = position ? position->dst_x : std::int16_t{0};
  notify.y = position ? position->dst_y : std::int16_t{0};
  notify.width = static_cast<std::uint16_t>(where.width);
  notify.height = static_cast<std::uint16_t>(where.height);
  xcb_send_event(connection_, 0, page, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&notify));
}

void WindowKeeper::Repaint(XWindow page) {
  // A compositing manager (mutter) may keep showing what the shell's window
  // held before it was resized or mapped, white, and take only the changes
  // Chromium draws after that (the caret blinking on white) while the page
  // in the window itself is whole. Chromium repaints all of a page it is
  // told was exposed: that whole repaint, once the manager has caught up,
  // puts the page on the screen. Told twice: a busy manager may take longer.
  if (!embedded_.contains(page)) return;
  const auto now = std::chrono::steady_clock::now();
  repaints_[page] = {now + kQuiet, now + kLateRepaint};
}

void WindowKeeper::Expose(XWindow page) {
  const auto found = embedded_.find(page);
  if (found == embedded_.end()) return;
  xcb_expose_event_t expose{};
  expose.response_type = XCB_EXPOSE;
  expose.window = page;
  expose.width = static_cast<std::uint16_t>(found->second.width);
  expose.height = static_cast<std::uint16_t>(found->second.height);
  xcb_send_event(connection_, 0, page, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
}

void WindowKeeper::Withdraw(XWindow page) {
  embedded_.erase(page);
  contested_.erase(page);
  shown_.erase(page);
  repaints_.erase(page);
  echo_->Forget(page);
  Own(xcb_unmap_window(connection_, page).sequence);
  Own(xcb_reparent_window(connection_, page, holder_, kAway, kAway).sequence);
  xcb_flush(connection_);
}

void WindowKeeper::SetFocus(XWindow page, std::uint32_t time) {
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, page, time);
  xcb_flush(connection_);
}

void WindowKeeper::MakeGloballyActive(XWindow topLevel) {
  globallyActive_.insert(topLevel);
  Select(topLevel, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
  OnProperty(topLevel, wmHintsAtom_);
  xcb_flush(connection_);
}

void WindowKeeper::OnClientMessage(const void* message) {
  const auto* event = static_cast<const xcb_client_message_event_t*>(message);
  const auto found = embedded_.find(event->window);
  if (found == embedded_.end() || event->format != 32) return;
  const XWindow page = found->first;
  if (event->type == netWmStateAtom_) {
    const std::uint32_t action = event->data.data32[0];
    if (event->data.data32[1] != fullScreenAtom_ && event->data.data32[2] != fullScreenAtom_) return;
    const bool want = action == kAdd ? true : action == kRemove ? false : !found->second.fullScreen;
    found->second.fullScreen = want;
    // Chromium takes the change as done once its window's state says so.
    std::vector<std::uint32_t> state;
    if (want) state.push_back(fullScreenAtom_);
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, page, netWmStateAtom_, XCB_ATOM_ATOM, 32,
                        static_cast<std::uint32_t>(state.size()), state.data());
    xcb_flush(connection_);
    if (hooks_.fullScreen) hooks_.fullScreen(page, want);
  } else if (event->type == activeAtom_) {
    if (hooks_.activate) hooks_.activate(page);
  }
}

bool WindowKeeper::ManagerRunning() {
  ReplyPtr<xcb_get_property_reply_t> check(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, root_, Atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1),
      nullptr));
  return check && xcb_get_property_value_length(check.get()) == 4;
}

std::string WindowKeeper::ReadTitle(XWindow window) {
  ReplyPtr<xcb_get_property_reply_t> name(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, netWmNameAtom_, utf8Atom_, 0, 1024), nullptr));
  if (!name) return {};
  return {static_cast<const char*>(xcb_get_property_value(name.get())),
          static_cast<std::size_t>(xcb_get_property_value_length(name.get()))};
}

void WindowKeeper::OnProperty(XWindow window, std::uint32_t atom) {
  if (atom == pidAtom_ && unsure_.contains(window)) {
    ReplyPtr<xcb_get_property_reply_t> pid(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!pid || xcb_get_property_value_length(pid.get()) != 4) return;
    unsure_.erase(window);
    const auto value =
        static_cast<pid_t>(*static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get())));
    if (!chromium_.contains(value)) return;
    clients_[window & ~idMask_] = true;
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    Capture(window, geometry ? geometry->x : 0, geometry ? geometry->y : 0);
    return;
  }
  if (atom == netWmNameAtom_ && embedded_.contains(window)) {
    if (hooks_.title) hooks_.title(window, ReadTitle(window));
    return;
  }
  if (atom != wmHintsAtom_ || !globallyActive_.contains(window)) return;
  // The shell's window takes no input focus of its own; the toolkit may
  // write its hints again at any time.
  xcb_icccm_wm_hints_t hints{};
  if (xcb_icccm_get_wm_hints_reply(connection_, xcb_icccm_get_wm_hints(connection_, window), &hints,
                                   nullptr) == 0) {
    hints = {};
  }
  if ((hints.flags & XCB_ICCCM_WM_HINT_INPUT) != 0 && hints.input == 0) return;
  xcb_icccm_wm_hints_set_input(&hints, 0);
  xcb_icccm_set_wm_hints(connection_, window, &hints);
}

}  // namespace plexo::chromium::view
