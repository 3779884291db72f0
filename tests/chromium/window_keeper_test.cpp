// The window keeper against a real X server and, where PLEXO_TEST_WM names
// one, a real window manager. The test's own connection plays Chromium (the
// keeper watches this process's windows): it makes and maps a browser-like
// window either before the keeper has had a chance to look (the manager
// frames it first) or after, and the keeper must end up holding it, hidden,
// where no manager manages it.

#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/chromium/view/window_keeper.h"
#include "platform/chromium/view/xcb_reply.h"

namespace plexo::chromium::view {
namespace {

using namespace std::chrono_literals;

// A client of the display: the stand-in for Chromium, and the test's eyes.
class Client {
 public:
  Client() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_) != 0) throw std::runtime_error("no X display");
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  }
  ~Client() { xcb_disconnect(connection_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  std::uint32_t Atom(const char* name) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : 0;
  }

  // A top-level window as Chromium makes one: a normal window carrying its
  // pid, mapped at once unless told otherwise.
  XWindow MakeBrowserWindow(bool map) {
    const XWindow window = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 10, 10, 400, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    const std::uint32_t normal = Atom("_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &normal);
    if (map) xcb_map_window(connection_, window);
    xcb_flush(connection_);
    return window;
  }

  [[nodiscard]] XWindow root() const { return root_; }
  void Map(XWindow window) {
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
  }

  void Send(XWindow window, std::uint32_t type, std::vector<std::uint32_t> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) message.data.data32[i] = data[i];
    xcb_send_event(connection_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection_);
  }

  void Configure(XWindow window, int width, int height) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    xcb_flush(connection_);
  }

  XWindow Parent(XWindow window) {
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
    return tree ? tree->parent : 0;
  }
  bool Mapped(XWindow window) {
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
  }
  bool Viewable(XWindow window) {
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }
  std::vector<std::uint32_t> Property(XWindow window, const char* name, std::uint32_t type) {
    ReplyPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, Atom(name), type, 0, 64), nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
  }
  // Whether a window manager counts the window among its clients.
  bool Managed(XWindow window) {
    const std::vector<std::uint32_t> clients = Property(root_, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
    return std::ranges::find(clients, window) != clients.end();
  }
  struct Size {
    int width = 0, height = 0;
  };
  Size SizeOf(XWindow window) {
    ReplyPtr<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
    return geometry ? Size{geometry->width, geometry->height} : Size{};
  }
  void Name(XWindow window, const std::string& title) {
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom("_NET_WM_NAME"), Atom("UTF8_STRING"),
                        8, static_cast<std::uint32_t>(title.size()), title.data());
    xcb_flush(connection_);
  }

  // Draws a filled rectangle into the window, as Chromium draws a frame.
  void Fill(XWindow window, std::int16_t x, std::int16_t y, std::uint16_t width, std::uint16_t height) {
    const std::uint32_t gc = xcb_generate_id(connection_);
    const std::uint32_t black = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->black_pixel;
    xcb_create_gc(connection_, gc, window, XCB_GC_FOREGROUND, &black);
    const xcb_rectangle_t rectangle{x, y, width, height};
    xcb_poly_fill_rectangle(connection_, window, gc, 1, &rectangle);
    xcb_free_gc(connection_, gc);
    xcb_flush(connection_);
  }

  // A window of the shell's, mapped, as the frame's native widget would be.
  XWindow MakeContainer() {
    const XWindow window = xcb_generate_id(connection_);
    const std::uint32_t overrideRedirect = 1;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, 0, 0, 640, 480, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT,
                      &overrideRedirect);
    xcb_map_window(connection_, window);
    // Known to the server before the keeper, on a connection of its own,
    // is asked to move a window into it: the server may read that request
    // first otherwise.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    return window;
  }

 private:
  xcb_connection_t* connection_;
  XWindow root_ = 0;
};

// A compositing manager's view of windows: every drawing the X server
// reports, as it comes. While it claims the compositing manager's selection,
// clients know one runs.
class StandInCompositor {
 public:
  StandInCompositor() : connection_(xcb_connect(nullptr, nullptr)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    owner_ = xcb_generate_id(connection_);
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, owner_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char name[] = "_NET_WM_CM_S0";
    const ReplyPtr<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection_, xcb_intern_atom(connection_, 0, sizeof name - 1, name), nullptr));
    selection_ = atom ? atom->atom : 0;
    const ReplyPtr<xcb_damage_query_version_reply_t> version(
        xcb_damage_query_version_reply(connection_, xcb_damage_query_version(connection_, 1, 1), nullptr));
    firstEvent_ = xcb_get_extension_data(connection_, &xcb_damage_id)->first_event;
  }
  ~StandInCompositor() { xcb_disconnect(connection_); }
  StandInCompositor(const StandInCompositor&) = delete;
  StandInCompositor& operator=(const StandInCompositor&) = delete;

  void Claim(bool running) {
    xcb_set_selection_owner(connection_, running ? owner_ : XCB_NONE, selection_, XCB_CURRENT_TIME);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  void Watch(XWindow window) {
    xcb_damage_create(connection_, xcb_generate_id(connection_), window,
                      XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  }
  // The drawings reported since the last call, as "WxH+X+Y".
  std::vector<std::string> Drawn() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const ReplyPtr<xcb_generic_event_t> owned(event);
      if ((event->response_type & ~0x80) != firstEvent_ + XCB_DAMAGE_NOTIFY) continue;
      const xcb_rectangle_t& area = reinterpret_cast<const xcb_damage_notify_event_t*>(event)->area;
      drawn_.push_back(std::to_string(area.width) + "x" + std::to_string(area.height) + "+" +
                       std::to_string(area.x) + "+" + std::to_string(area.y));
    }
    return std::exchange(drawn_, {});
  }

 private:
  xcb_connection_t* connection_;
  XWindow owner_ = 0;
  std::uint32_t selection_ = 0;
  std::uint8_t firstEvent_ = 0;
  std::vector<std::string> drawn_;
};

// A window manager as mutter is in one respect: it looks at a window it was
// asked to map without grabbing the server, and frames it later from
// wherever the window is by then. A client that leaves its frame other than
// by being unmapped is given back to the root, mapped, and managed anew.
// Only where no real manager holds the root.
class SlowManager {
 public:
  SlowManager() : connection_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t events = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    ReplyPtr<xcb_generic_error_t> refused(xcb_request_check(
        connection_, xcb_change_window_attributes_checked(connection_, root_, XCB_CW_EVENT_MASK, &events)));
    if (refused) throw std::runtime_error("another manager holds the root");
  }
  ~SlowManager() { xcb_disconnect(connection_); }
  SlowManager(const SlowManager&) = delete;
  SlowManager& operator=(const SlowManager&) = delete;

  // Waits for the client's map request, and only notes it.
  bool AwaitMapRequest(XWindow window) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const ReplyPtr<xcb_generic_event_t> owned(event);
        if ((event->response_type & ~0x80) == XCB_MAP_REQUEST &&
            reinterpret_cast<const xcb_map_request_event_t*>(event)->window == window) {
          return true;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Frames the window it noted, from wherever it is now, and maps it there
  // unless told to do that later.
  void Frame(XWindow window, bool map = true) {
    client_ = window;
    // Moving a mapped window unmaps it on the way: not its client's doing.
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr));
    ownUnmaps_ = attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED ? 1 : 0;
    frame_ = xcb_generate_id(connection_);
    // Override-redirect only because the keeper takes every window of this
    // process for Chromium's.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, frame_, root_, 0, 0, 420, 330, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_reparent_window(connection_, window, frame_, 0, 30);
    if (map) xcb_map_window(connection_, window);
    xcb_map_window(connection_, frame_);
    List({window});
    xcb_flush(connection_);
    ++framings_;
  }

  void MapClient() {
    xcb_map_window(connection_, client_);
    xcb_flush(connection_);
  }

  // Answers what happened to its client since. An unmap it did not do
  // itself, real or told on the root, withdraws the client: given back to
  // the root as it is, mapped or not.
  void Pump() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      const ReplyPtr<xcb_generic_event_t> owned(event);
      const int type = event->response_type & ~0x80;
      if (type == XCB_UNMAP_NOTIFY) {
        const auto* unmapped = reinterpret_cast<const xcb_unmap_notify_event_t*>(event);
        if (frame_ == 0 || unmapped->window != client_) continue;
        if (ownUnmaps_ > 0 && (event->response_type & 0x80) == 0) {
          --ownUnmaps_;
        } else {
          Unmanage();
        }
      } else if (type == XCB_REPARENT_NOTIFY) {
        const auto* moved = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
        if (frame_ != 0 && moved->window == client_ && moved->parent != frame_) Unmanage();
      } else if (type == XCB_MAP_NOTIFY) {
        const auto* mapped = reinterpret_cast<const xcb_map_notify_event_t*>(event);
        if (mapped->event == root_ && mapped->window == client_ && frame_ == 0 &&
            !mapped->override_redirect) {
          Frame(mapped->window);
        }
      }
    }
    xcb_flush(connection_);
  }

  [[nodiscard]] int framings() const { return framings_; }

 private:
  void Unmanage() {
    ReplyPtr<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, client_), nullptr));
    ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, client_), nullptr));
    if (!tree || !attributes) return;
    const bool withdrawn = tree->parent == frame_ && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
    xcb_reparent_window(connection_, client_, root_, 0, 0);
    if (!withdrawn) xcb_map_window(connection_, client_);
    xcb_destroy_window(connection_, frame_);
    frame_ = 0;
    List({});
  }

  void List(const std::vector<XWindow>& clients) {
    const std::uint32_t list = Atom("_NET_CLIENT_LIST");
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, root_, list, XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(clients.size()), clients.data());
  }

  std::uint32_t Atom(const char* name) {
    ReplyPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr));
    return reply ? reply->atom : 0;
  }

  xcb_connection_t* connection_;
  XWindow root_ = 0;
  XWindow client_ = 0;
  XWindow frame_ = 0;
  int ownUnmaps_ = 0;
  int framings_ = 0;
};

bool ManagerRuns() {
  const char* wm = std::getenv("PLEXO_TEST_WM");
  return wm != nullptr && std::string(wm) != "none" && *wm != '\0';
}

class WindowKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keeper_ = WindowKeeper::Open();
    ASSERT_NE(keeper_, nullptr);
    keeper_->SetChromium(::getpid());
    keeper_->Drain();
  }

  // Drains the keeper until done() holds.
  bool DrainUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      keeper_->Drain();
      if (done()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Drains the keeper for a while, doing `step` (a stand-in manager's work)
  // between.
  void DrainFor(
      std::chrono::milliseconds time, const std::function<void()>& step = [] {}) {
    DrainUntil(
        [&] {
          step();
          return false;
        },
        time);
  }

  std::string Describe(XWindow window) {
    return "parent " + std::to_string(chromium_.Parent(window)) + " (holder " +
           std::to_string(keeper_->holder()) + "), mapped " + std::to_string(chromium_.Mapped(window)) +
           ", managed " + std::to_string(chromium_.Managed(window));
  }

  // A window its maker maps before the keeper hears of it (the keeper is
  // not drained meanwhile): a manager, where one runs, frames it first.
  XWindow MadeAndFramedFirst() {
    const XWindow window = chromium_.MakeBrowserWindow(true);
    if (!ManagerRuns()) return window;
    // A manager on a busy machine (the whole suite at once) may take a while.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (chromium_.Parent(window) == chromium_.root() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(chromium_.Parent(window), chromium_.root()) << "the manager never framed the window";
    return window;
  }

  // Held, unseen, by no manager: inside the holding window and mapped there.
  bool Held(XWindow window) {
    return chromium_.Parent(window) == keeper_->holder() && chromium_.Mapped(window) &&
           !chromium_.Managed(window);
  }

  Client chromium_;
  std::unique_ptr<WindowKeeper> keeper_;
};

TEST_F(WindowKeeperTest, AWindowTakenBeforeItsMakerMapsItNeverMeetsTheManager) {
  const XWindow window = chromium_.MakeBrowserWindow(false);
  ASSERT_TRUE(DrainUntil([&] { return chromium_.Parent(window) == keeper_->holder(); }));
  chromium_.Map(window);
  EXPECT_TRUE(DrainUntil([&] { return Held(window); }));
  DrainFor(300ms);
  EXPECT_TRUE(Held(window));
  EXPECT_FALSE(chromium_.Viewable(window));
}

// The maker maps its window before the keeper hears of it: a manager frames
// it. The keeper must get it back from every manager, however (and however
// late) it lets go.
TEST_F(WindowKeeperTest, AWindowAManagerFramedFirstIsTakenBackAndStaysHidden) {
  const XWindow window = MadeAndFramedFirst();
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(DrainUntil([&] { return Held(window); })) << Describe(window);
  // Managers let go in their own time.
  DrainFor(1500ms);
  EXPECT_TRUE(Held(window)) << Describe(window);
  EXPECT_FALSE(chromium_.Viewable(window));
}

// As for a popup: Chromium maps its window at once, a manager frames it, and
// the shell embeds it as soon as it shows. The manager must let go of it
// before it goes into its container, or it would frame it anew on the root.
TEST_F(WindowKeeperTest, AWindowAManagerFramedFirstAndEmbeddedAtOnceIsNeverFramedAgain) {
  const XWindow window = MadeAndFramedFirst();
  ASSERT_FALSE(HasFailure());
  const XWindow container = chromium_.MakeContainer();
  keeper_->Drain();
  keeper_->Embed(window, container, container, 320, 240);
  // Once out of the manager's frame, never in one again.
  bool released = false;
  std::vector<XWindow> framedAgain;
  const auto watch = [&] {
    const XWindow parent = chromium_.Parent(window);
    const bool framed = parent != chromium_.root() && parent != keeper_->holder() && parent != container;
    if (!framed) released = true;
    if (framed && released) framedAgain.push_back(parent);
  };
  ASSERT_TRUE(DrainUntil([&] {
    watch();
    return chromium_.Parent(window) == container && chromium_.Viewable(window) && !chromium_.Managed(window);
  })) << Describe(window);
  DrainUntil(
      [&] {
        watch();
        return false;
      },
      1500ms);
  EXPECT_TRUE(framedAgain.empty()) << "framed again after the manager let go, in " << framedAgain.size()
                                   << " looks";
  EXPECT_EQ(chromium_.Parent(window), container) << Describe(window);
  EXPECT_TRUE(chromium_.Viewable(window));
  EXPECT_FALSE(chromium_.Managed(window));
}

// A manager that decided to manage the window before the keeper took it
// frames it afterwards, out of the keeper's holder. The keeper must withdraw
// it from that manager rather than take it out of the frame, whether the
// shell embeds it at once or only after the keeper heard of the framing.
// With a slow manager of the test's own, where no other manager holds the
// display.
class UnderASlowManager : public WindowKeeperTest {
 protected:
  void SetUp() override {
    if (ManagerRuns()) GTEST_SKIP() << "the display's own manager holds the root";
    WindowKeeperTest::SetUp();
  }
};

TEST_F(UnderASlowManager, AWindowFramedAfterTheKeeperTookItIsWithdrawnNotTakenOutOfTheFrame) {
  for (const bool embedAtOnce : {true, false}) {
    SCOPED_TRACE(embedAtOnce ? "embedded at once" : "embedded once the keeper heard of the frame");
    SlowManager manager;
    const XWindow window = chromium_.MakeBrowserWindow(true);
    ASSERT_TRUE(manager.AwaitMapRequest(window));
    ASSERT_TRUE(DrainUntil([&] { return chromium_.Parent(window) == keeper_->holder(); }));
    manager.Frame(window);
    const XWindow frame = chromium_.Parent(window);
    ASSERT_NE(frame, keeper_->holder());
    const XWindow container = chromium_.MakeContainer();
    if (!embedAtOnce) DrainUntil([&] { return !chromium_.Mapped(window); }, 2s);
    keeper_->Embed(window, container, container, 320, 240);
    const auto settled = [&] {
      manager.Pump();
      return chromium_.Parent(window) == container && chromium_.Viewable(window) &&
             !chromium_.Managed(window);
    };
    ASSERT_TRUE(DrainUntil(settled)) << Describe(window);
    DrainFor(500ms, [&] { manager.Pump(); });
    EXPECT_EQ(manager.framings(), 1) << "framed again after it left the manager's frame";
    EXPECT_TRUE(settled()) << Describe(window);
  }
}

// A manager that has framed the window but not yet mapped it (it is still
// at the map request) maps it next. Withdrawn before that, the window would
// go back to the root mapped, and be managed anew: the keeper waits for the
// map.
TEST_F(UnderASlowManager, AWindowFramedButNotYetMappedIsWithdrawnOnceTheManagerHasMappedIt) {
  SlowManager manager;
  const XWindow window = chromium_.MakeBrowserWindow(true);
  ASSERT_TRUE(manager.AwaitMapRequest(window));
  manager.Frame(window, false);
  DrainFor(200ms);
  manager.MapClient();
  const auto held = [&] {
    manager.Pump();
    return Held(window);
  };
  ASSERT_TRUE(DrainUntil(held)) << Describe(window);
  DrainFor(500ms, [&] { manager.Pump(); });
  EXPECT_EQ(manager.framings(), 1) << "managed anew after it was withdrawn";
  EXPECT_TRUE(held()) << Describe(window);
}

// Chromium names its window after the page's title; a popup's page may have
// its title before the shell embeds it.
TEST_F(WindowKeeperTest, AnEmbeddedPagesTitleIsToldWhetherItCameBeforeOrAfter) {
  const XWindow window = chromium_.MakeBrowserWindow(true);
  ASSERT_TRUE(DrainUntil([&] { return Held(window); })) << Describe(window);
  chromium_.Name(window, "Second page");
  DrainFor(100ms);
  std::vector<std::string> titles;
  WindowKeeper::Hooks hooks;
  hooks.title = [&](XWindow page, const std::string& title) {
    if (page == window) titles.push_back(title);
  };
  keeper_->SetHooks(std::move(hooks));
  const XWindow container = chromium_.MakeContainer();
  keeper_->Embed(window, container, container, 640, 480);
  EXPECT_TRUE(DrainUntil([&] { return titles == std::vector<std::string>{"Second page"}; }));
  chromium_.Name(window, "Third page");
  EXPECT_TRUE(DrainUntil([&] { return titles.size() == 2; }));
  EXPECT_EQ(titles.back(), "Third page");
}

class UnderAStandInCompositor : public UnderASlowManager {
 protected:
  StandInCompositor compositor_;
};

// Chromium's last drawings of a page may come too close together for a
// compositing manager (mutter) to take the last: what the page drew is
// drawn once more on its own, a moment after, and again later, never more.
TEST_F(UnderAStandInCompositor, AnEmbeddedPagesDrawingIsDrawnOnceMoreAfterItStopsWhileACompositorRuns) {
  const struct {
    bool compositing;
    std::vector<std::string> drawn;
  } cases[] = {
      {true, {"50x20+10+10", "40x30+30+20", "60x40+10+10", "60x40+10+10"}},
      {false, {"50x20+10+10", "40x30+30+20"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.compositing ? "a compositing manager runs" : "no compositing manager");
    compositor_.Claim(c.compositing);
    const XWindow window = chromium_.MakeBrowserWindow(true);
    ASSERT_TRUE(DrainUntil([&] { return Held(window); })) << Describe(window);
    const XWindow container = chromium_.MakeContainer();
    keeper_->Embed(window, container, container, 640, 480);
    ASSERT_TRUE(
        DrainUntil([&] { return chromium_.Parent(window) == container && chromium_.Viewable(window); }));
    compositor_.Watch(window);
    // The mapping's own drawing and whatever follows it, done with.
    DrainFor(1500ms);
    compositor_.Drawn();

    chromium_.Fill(window, 10, 10, 50, 20);
    chromium_.Fill(window, 30, 20, 40, 30);
    std::vector<std::string> drawn;
    DrainUntil([&] {
      for (std::string& area : compositor_.Drawn()) drawn.push_back(std::move(area));
      return drawn.size() >= c.drawn.size();
    });
    // Nothing more once the page draws no more: the keeper's own copies
    // are not taken for the page's drawing.
    DrainFor(1500ms);
    for (std::string& area : compositor_.Drawn()) drawn.push_back(std::move(area));
    EXPECT_EQ(drawn, c.drawn);
    keeper_->Withdraw(window);
  }
}

// Embedded, the window fills its container whatever its maker asks, and the
// full-screen request is answered through the window's own state.
TEST_F(WindowKeeperTest, AnEmbeddedWindowKeepsItsContainersSizeAndGetsItsFullScreenState) {
  const XWindow window = chromium_.MakeBrowserWindow(true);
  ASSERT_TRUE(DrainUntil([&] { return Held(window); })) << Describe(window);
  const XWindow container = chromium_.MakeContainer();
  std::vector<bool> asked;
  WindowKeeper::Hooks hooks;
  hooks.fullScreen = [&](XWindow page, bool on) {
    if (page == window) asked.push_back(on);
  };
  keeper_->SetHooks(std::move(hooks));
  keeper_->Embed(window, container, container, 640, 480);
  ASSERT_TRUE(DrainUntil([&] { return chromium_.Parent(window) == container && chromium_.Viewable(window); }))
      << Describe(window) << ", container " << container;

  chromium_.Configure(window, 100, 50);
  EXPECT_TRUE(DrainUntil([&] {
    const auto size = chromium_.SizeOf(window);
    return size.width == 640 && size.height == 480;
  })) << "the maker resized its embedded window";
  DrainFor(200ms);
  EXPECT_EQ(chromium_.SizeOf(window).width, 640);

  const std::uint32_t state = chromium_.Atom("_NET_WM_STATE");
  const std::uint32_t fullScreen = chromium_.Atom("_NET_WM_STATE_FULLSCREEN");
  chromium_.Send(window, state, {1, fullScreen, 0, 1});
  ASSERT_TRUE(DrainUntil([&] { return asked.size() == 1; }));
  EXPECT_TRUE(asked.back());
  // Read on another connection than the keeper's, which the server may
  // serve first: the state is waited for.
  EXPECT_TRUE(DrainUntil([&] {
    return chromium_.Property(window, "_NET_WM_STATE", XCB_ATOM_ATOM) ==
           std::vector<std::uint32_t>{fullScreen};
  }));
  chromium_.Send(window, state, {0, fullScreen, 0, 1});
  ASSERT_TRUE(DrainUntil([&] { return asked.size() == 2; }));
  EXPECT_FALSE(asked.back());
  EXPECT_TRUE(DrainUntil([&] { return chromium_.Property(window, "_NET_WM_STATE", XCB_ATOM_ATOM).empty(); }));
  EXPECT_FALSE(chromium_.Managed(window));
}

}  // namespace
}  // namespace plexo::chromium::view
