#include "platform/chromium/view/desktop.h"

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QGuiApplication>
#include <QWidget>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/chromium/view/native_view.h"
#include "platform/chromium/view/shortcuts.h"
#include "platform/chromium/view/window_keeper.h"
#include "platform/chromium/view/xcb_reply.h"

namespace plexo::chromium::view {

namespace {

// How often the desktop is looked at while a target waits for its window.
constexpr int kPollMilliseconds = 10;
// A focus the manager moves to another program's window this soon after the
// shell gave it to a page is the manager's refusal, not the user's doing.
constexpr std::chrono::milliseconds kRefusal{100};

std::uint16_t FindNumLockMask(xcb_connection_t* connection, xcb_key_symbols_t* symbols) {
  ReplyPtr<xcb_keycode_t> numLock(xcb_key_symbols_get_keycode(symbols, XK_Num_Lock));
  ReplyPtr<xcb_get_modifier_mapping_reply_t> mapping(
      xcb_get_modifier_mapping_reply(connection, xcb_get_modifier_mapping(connection), nullptr));
  if (!numLock || !mapping) return 0;
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mapping.get());
  const int perModifier = mapping->keycodes_per_modifier;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      const xcb_keycode_t code = codes[modifier * perModifier + i];
      for (const xcb_keycode_t* n = numLock.get(); code != 0 && *n != 0; ++n) {
        if (*n == code) return static_cast<std::uint16_t>(1U << modifier);
      }
    }
  }
  return 0;
}

}  // namespace

std::unique_ptr<Desktop> Desktop::Open(std::int64_t chromiumPid, std::string runClass, WindowKeeper& keeper) {
  if (qGuiApp == nullptr) return nullptr;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) return nullptr;
  auto desktop =
      std::unique_ptr<Desktop>(new Desktop(x11->connection(), chromiumPid, std::move(runClass), keeper));
  qGuiApp->installNativeEventFilter(desktop.get());
  return desktop;
}

Desktop::Desktop(xcb_connection_t* connection, std::int64_t chromiumPid, std::string runClass,
                 WindowKeeper& keeper)
    : connection_(connection),
      keeper_(keeper),
      keeperEvents_(keeper.fd(), QSocketNotifier::Read),
      pid_(chromiumPid),
      runClass_(std::move(runClass)) {
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  protocolsAtom_ = Atom("WM_PROTOCOLS");
  takeFocusAtom_ = Atom("WM_TAKE_FOCUS");
  connect(&keeperEvents_, &QSocketNotifier::activated, this, [this] {
    keeper_.Drain();
    if (keeper_.Unsettled() && !poll_.isActive()) poll_.start();
  });
  // What Chromium asks of its window manager, done to the shell's windows:
  // from the event loop, never inside the code that drained the keeper.
  const auto later = [this](XWindow page, auto work) {
    QMetaObject::invokeMethod(
        this,
        [this, page, work] {
          if (NativeView* view = ViewOfPage(page)) work(*view);
        },
        Qt::QueuedConnection);
  };
  keeper_.SetHooks({
      .fullScreen = [later](XWindow page,
                            bool on) { later(page, [on](NativeView& v) { v.SetFullScreen(on); }); },
      .activate = [later](XWindow page) { later(page, [](NativeView& v) { v.Activate(); }); },
      .title =
          [later](XWindow page, const std::string& title) {
            later(page, [title](NativeView& v) { v.SetTitle(QString::fromStdString(title)); });
          },
  });
  keeper_.Drain();
  pidAtom_ = Atom("_NET_WM_PID");
  typeAtom_ = Atom("_NET_WM_WINDOW_TYPE");
  normalAtom_ = Atom("_NET_WM_WINDOW_TYPE_NORMAL");
  keySymbols_ = xcb_key_symbols_alloc(connection_);
  numLockMask_ = FindNumLockMask(connection_, keySymbols_);
  poll_.setInterval(kPollMilliseconds);
  connect(&poll_, &QTimer::timeout, this, [this] { Poll(); });
}

Desktop::~Desktop() {
  keeper_.SetHooks({});
  if (qGuiApp != nullptr) qGuiApp->removeNativeEventFilter(this);
  if (keySymbols_ != nullptr) xcb_key_symbols_free(keySymbols_);
}

std::uint32_t Desktop::Atom(const char* name) {
  ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::shared_ptr<Desktop::Search> Desktop::Find(int x, int y, std::function<void(XWindow)> found) {
  auto search = std::make_shared<Search>();
  search->wanted = {pid_, runClass_, x, y, false};
  search->found = std::move(found);
  searches_.push_back(search);
  if (!poll_.isActive()) poll_.start();
  return search;
}

std::vector<WindowFacts> Desktop::Scan() {
  // Chromium's windows wait in the keeper's holding window, taken there as
  // Chromium made them.
  keeper_.Drain();
  std::vector<XWindow> windows;
  ReplyPtr<xcb_query_tree_reply_t> tree(
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, keeper_.holder()), nullptr));
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  windows.assign(children, children + xcb_query_tree_children_length(tree.get()));

  struct Cookies {
    xcb_get_property_cookie_t pid, windowClass, type;
    xcb_translate_coordinates_cookie_t position;
    xcb_get_window_attributes_cookie_t attributes;
  };
  std::vector<Cookies> cookies;
  cookies.reserve(windows.size());
  for (const XWindow window : windows) {
    cookies.push_back({xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1),
                       xcb_get_property(connection_, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                       xcb_get_property(connection_, 0, window, typeAtom_, XCB_ATOM_ATOM, 0, 16),
                       xcb_translate_coordinates(connection_, window, root_, 0, 0),
                       xcb_get_window_attributes(connection_, window)});
  }
  std::vector<WindowFacts> facts;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    WindowFacts window;
    window.id = windows[i];
    ReplyPtr<xcb_get_property_reply_t> pid(xcb_get_property_reply(connection_, cookies[i].pid, nullptr));
    ReplyPtr<xcb_get_property_reply_t> windowClass(
        xcb_get_property_reply(connection_, cookies[i].windowClass, nullptr));
    ReplyPtr<xcb_get_property_reply_t> type(xcb_get_property_reply(connection_, cookies[i].type, nullptr));
    ReplyPtr<xcb_translate_coordinates_reply_t> position(
        xcb_translate_coordinates_reply(connection_, cookies[i].position, nullptr));
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(connection_, cookies[i].attributes, nullptr));
    if (!pid || xcb_get_property_value_length(pid.get()) != 4 || !position || !attributes) continue;
    window.mapped = attributes->map_state != XCB_MAP_STATE_UNMAPPED;
    window.pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
    if (windowClass) {
      const auto* text = static_cast<const char*>(xcb_get_property_value(windowClass.get()));
      const std::string both(text,
                             static_cast<std::size_t>(xcb_get_property_value_length(windowClass.get())));
      const std::size_t split = both.find('\0');
      window.instance = both.substr(0, split);
      if (split != std::string::npos) window.windowClass = std::string(both.c_str() + split + 1);
    }
    if (type) {
      const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(type.get()));
      const int atomCount = xcb_get_property_value_length(type.get()) / 4;
      for (int a = 0; a < atomCount; ++a) window.normal = window.normal || atoms[a] == normalAtom_;
    }
    window.x = position->dst_x;
    window.y = position->dst_y;
    facts.push_back(std::move(window));
  }
  return facts;
}

void Desktop::Poll() {
  // Windows a window manager got hold of are taken back once it is done.
  keeper_.Drain();
  std::erase_if(searches_, [](const auto& search) { return search.expired(); });
  if (searches_.empty()) {
    if (!keeper_.Unsettled()) poll_.stop();
    return;
  }
  const std::vector<WindowFacts> facts = Scan();
  const auto searches = searches_;
  for (const auto& weak : searches) {
    const auto search = weak.lock();
    if (!search) continue;
    const auto live =
        std::count_if(searches_.begin(), searches_.end(), [](const auto& s) { return !s.expired(); });
    const auto window = ChooseWindow(facts, taken_, search->wanted, static_cast<std::size_t>(live));
    if (!window) continue;
    taken_.insert(*window);
    std::erase_if(searches_, [&](const auto& s) { return s.lock() == search; });
    auto found = std::move(search->found);
    if (found) found(*window);
  }
}

void Desktop::Adopt(XWindow page, XWindow parent, XWindow topLevel, int width, int height) {
  // Should the shell's window go first, the page returns to the root rather
  // than being destroyed under Chromium's feet.
  xcb_change_save_set(connection_, XCB_SET_MODE_INSERT, page);
  xcb_flush(connection_);
  keeper_.MakeGloballyActive(topLevel);
  keeper_.Embed(page, parent, topLevel, width, height);
}

void Desktop::Resize(XWindow page, int width, int height) { keeper_.Fit(page, width, height); }

void Desktop::Moved(XWindow page) { keeper_.TellPosition(page); }

void Desktop::Focus(XWindow page) {
  // The manager keeps the focus on the shell's window and the page has it
  // by the shell's word: asking again would only start another round.
  if (stolen_.contains(page) || refused_.contains(page)) return;
  asked_[page] = std::chrono::steady_clock::now();
  xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, page, XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

void Desktop::Withdraw(XWindow page) { keeper_.Withdraw(page); }

void Desktop::Watch(NativeView& view, XWindow container) {
  watched_[container] = &view;
  // Told when the page window gains and loses the focus (beside Chromium,
  // which selects its own events there).
  const std::uint32_t focusChanges = XCB_EVENT_MASK_FOCUS_CHANGE;
  xcb_change_window_attributes(connection_, view.page(), XCB_CW_EVENT_MASK, &focusChanges);
  GrabClicks(container, true);
  // A grab on an ancestor of the focused page window takes the key first.
  for (const Shortcut& shortcut : LeavingShortcuts()) {
    ReplyPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(keySymbols_, shortcut.keysym));
    for (const xcb_keycode_t* code = codes.get(); code != nullptr && *code != 0; ++code) {
      for (const std::uint16_t modifiers : WithLockVariants(shortcut.modifiers, numLockMask_)) {
        xcb_grab_key(connection_, 1, container, modifiers, *code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      }
    }
  }
  xcb_flush(connection_);
}

void Desktop::GrabClicks(XWindow container, bool grab) {
  if (!grab) {
    xcb_ungrab_button(connection_, XCB_BUTTON_INDEX_ANY, container, XCB_MOD_MASK_ANY);
    return;
  }
  // While the page window lacks the focus, a synchronous grab holds a click
  // until the focus is there, then hands it on to Chromium as if nothing had
  // been in between. Keys wait too: typed right after the click, they
  // belong where it lands. With the focus there, clicks pass untouched.
  xcb_grab_button(connection_, 0, container, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_SYNC,
                  XCB_GRAB_MODE_SYNC, XCB_NONE, XCB_NONE, XCB_BUTTON_INDEX_ANY, XCB_MOD_MASK_ANY);
}

void Desktop::Unwatch(XWindow container) { watched_.erase(container); }

bool Desktop::ManagerRunning() { return keeper_.ManagerRunning(); }

void Desktop::ToPage(const QPointer<NativeView>& view, std::uint32_t keysym, std::uint16_t state,
                     bool press) {
  if (view.isNull() || !view->onPageShortcut) return;
  // Handed to the page from the event loop: it reaches Chromium over the pipe.
  QMetaObject::invokeMethod(
      view.data(),
      [view, keysym, state, press] {
        if (view && view->onPageShortcut) view->onPageShortcut(keysym, state, press);
      },
      Qt::QueuedConnection);
}

void Desktop::TellChromiumFocus(XWindow page, bool in) {
  // Sent with no event mask: to the window's maker, Chromium, alone (the
  // manager, which watches the page window too, would take the focus back
  // again).
  xcb_focus_in_event_t focus{};
  focus.response_type = in ? XCB_FOCUS_IN : XCB_FOCUS_OUT;
  focus.detail = XCB_NOTIFY_DETAIL_NONLINEAR;
  focus.event = page;
  focus.mode = XCB_NOTIFY_MODE_NORMAL;
  xcb_send_event(connection_, 0, page, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&focus));
}

void Desktop::PassOn(const xcb_key_press_event_t& key, XWindow page) {
  // As the X server reports a key to the window with the focus.
  ReplyPtr<xcb_translate_coordinates_reply_t> at(xcb_translate_coordinates_reply(
      connection_, xcb_translate_coordinates(connection_, root_, page, key.root_x, key.root_y), nullptr));
  xcb_key_press_event_t copy = key;
  copy.event = page;
  copy.child = XCB_NONE;
  copy.event_x = at ? at->dst_x : std::int16_t{0};
  copy.event_y = at ? at->dst_y : std::int16_t{0};
  copy.same_screen = 1;
  xcb_send_event(connection_, 0, page, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&copy));
  xcb_flush(connection_);
}

NativeView* Desktop::ViewOfTopLevel(XWindow topLevel) const {
  for (const auto& [container, view] : watched_) {
    if (!view.isNull() && view->page() != 0 && view->topLevelId() == topLevel) return view.data();
  }
  return nullptr;
}

NativeView* Desktop::ViewOfPage(XWindow page) const {
  for (const auto& [container, view] : watched_) {
    if (!view.isNull() && view->page() == page) return view.data();
  }
  return nullptr;
}

bool Desktop::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* /*result*/) {
  if (eventType != "xcb_generic_event_t" || message == nullptr) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  const int type = event->response_type & ~0x80;
  if (type == XCB_CLIENT_MESSAGE) {
    // The window manager hands the focus to the shell's window (it takes
    // none itself): it goes to the page inside, not to Qt's window, where
    // Chromium would lose it and close its open list.
    const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (message->type != protocolsAtom_ || message->format != 32 ||
        message->data.data32[0] != takeFocusAtom_) {
      return false;
    }
    for (const auto& [container, view] : watched_) {
      if (view.isNull() || view->page() == 0 || view->topLevelId() != message->window) continue;
      refused_.erase(view->page());
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, view->page(), XCB_CURRENT_TIME);
      xcb_flush(connection_);
      return true;
    }
    return false;
  }
  if (type == XCB_BUTTON_PRESS) {
    const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
    const auto found = watched_.find(press->event);
    if (found == watched_.end()) return false;
    if (!found->second.isNull() && found->second->page() != 0) {
      refused_.erase(found->second->page());
      xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, found->second->page(), XCB_CURRENT_TIME);
    }
    // The server's current time, not the press's: a release carrying the
    // press's own time was left unheeded when the press came through the
    // manager's replay of its own click grab (mutter, right after a popup
    // closed, on a busy machine), and the grab stayed frozen: no pointer or
    // key of the whole display went anywhere. The current time is never
    // before the grab nor after now, so the release always takes; at worst
    // it replays a later press of the same grab a moment early.
    xcb_allow_events(connection_, XCB_ALLOW_REPLAY_POINTER, XCB_CURRENT_TIME);
    xcb_flush(connection_);
    return true;
  }
  if (type == XCB_FOCUS_IN || type == XCB_FOCUS_OUT) {
    const auto* focus = reinterpret_cast<const xcb_focus_in_event_t*>(event);
    const bool grabbing = focus->mode == XCB_NOTIFY_MODE_GRAB || focus->mode == XCB_NOTIFY_MODE_UNGRAB;
    if (NativeView* around = ViewOfTopLevel(focus->event)) {
      // The manager gave the shell's window the focus itself.
      if (type == XCB_FOCUS_IN && !grabbing && focus->detail == XCB_NOTIFY_DETAIL_NONLINEAR) {
        refused_.erase(around->page());
      }
      // The shell's window itself lost the focus (not to the page inside):
      // the page that had it by the shell's word loses it too.
      if (type == XCB_FOCUS_OUT && !grabbing && focus->detail != XCB_NOTIFY_DETAIL_INFERIOR &&
          focus->detail != XCB_NOTIFY_DETAIL_POINTER && stolen_.erase(around->page()) > 0) {
        TellChromiumFocus(around->page(), false);
        GrabClicks(around->own(), true);
        xcb_flush(connection_);
      }
      return false;
    }
    NativeView* view = ViewOfPage(focus->event);
    if (view == nullptr) return false;
    // Focus moving inside Chromium's window is no change here.
    if (focus->detail != XCB_NOTIFY_DETAIL_INFERIOR && !grabbing) {
      if (type == XCB_FOCUS_IN && focus->detail != XCB_NOTIFY_DETAIL_POINTER) stolen_.erase(view->page());
      // From the page to the shell's window around it: no one but a window
      // manager moves it so. Weston's X window manager puts the focus back
      // on the window it activated at every focus change it did not make
      // itself, so the page can never hold it: Chromium is told it has the
      // focus all the same, and gets the keys the shell's window gets.
      const bool stolen = type == XCB_FOCUS_OUT && focus->detail == XCB_NOTIFY_DETAIL_ANCESTOR;
      if (type == XCB_FOCUS_OUT && !stolen && focus->detail != XCB_NOTIFY_DETAIL_POINTER) {
        const auto asked = asked_.find(view->page());
        if (asked != asked_.end() && std::chrono::steady_clock::now() - asked->second < kRefusal) {
          refused_.insert(view->page());
        }
      }
      if (stolen) {
        stolen_.insert(view->page());
        TellChromiumFocus(view->page(), true);
      }
      GrabClicks(view->own(), type == XCB_FOCUS_OUT && !stolen);
      xcb_flush(connection_);
    }
    return true;
  }
  if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
    auto found = watched_.find(key->event);
    // Typed into the shell's window while the page has the focus only by
    // the shell's word (above): the page's key.
    const bool passOn = found == watched_.end();
    if (passOn) {
      found = std::find_if(watched_.begin(), watched_.end(), [&](const auto& each) {
        return !each.second.isNull() && each.second->topLevelId() == key->event &&
               stolen_.contains(each.second->page());
      });
      if (found == watched_.end()) return false;
    }
    const xcb_keysym_t keysym = xcb_key_symbols_get_keysym(keySymbols_, key->detail, 0);
    const bool press = type == XCB_KEY_PRESS;
    // While a grabbed shortcut's key is down the keyboard is the shell's:
    // every key the user lets go meanwhile (Ctrl, often before the letter)
    // comes here, and goes on to the page, which would have had it.
    if (held_ && held_->container == key->event) {
      if (!press && key->detail == held_->code) held_.reset();
      ToPage(found->second, keysym, key->state, press);
      return true;
    }
    const Shortcut* shortcut = MatchShortcut(keysym, key->state, numLockMask_);
    if (shortcut == nullptr) {
      if (!passOn) return false;
      PassOn(*key, found->second->page());
      return true;
    }
    if (shortcut->action == Shortcut::Action::ToPage) {
      if (press) held_ = Held{key->event, key->detail};
      ToPage(found->second, keysym, key->state, press);
    }
    if (press && shortcut->action == Shortcut::Action::CloseWindow && !found->second.isNull()) {
      // Closed from the event loop: the window's close may tear down this view.
      QMetaObject::invokeMethod(
          found->second->window(),
          [window = QPointer<QWidget>(found->second->window())] {
            if (window) window->close();
          },
          Qt::QueuedConnection);
    }
    return true;
  }
  return false;
}

}  // namespace plexo::chromium::view
