/*
 * Drives an X display as a user would and reads back what shows there. Keys and questions about
 * windows go to display_; pixels and the pointer go to screen_ when there is one, shifted by the
 * place of weston's output window, which is looked up anew for each call. Tree walks all windows
 * and works out which are top-level; finding, closing and describing a window build on its result.
 * Key presses and minimise requests wait in the connection's queue until Drain sorts them into
 * typed_ and minimiseRequests_, so the methods that report them drain first.
 */
#include "x_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace plexo::testing {
namespace {

// A 32-bit property of window, or -1 when it has none.
long CardinalProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  long value = -1;
  // The length of 1 is in 32-bit units, so one item is asked for. Xlib hands a format 32 item over
  // as a long, which is why the data is read as unsigned long and not as a 32-bit integer.
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr && format == 32 && count == 1) {
    value = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data != nullptr) XFree(data);
  return value;
}

// A window that has gone or names no protocols counts as not taking the message.
bool TakesDeleteWindow(Display* display, Window window, Atom deleteWindow) {
  Atom* protocols = nullptr;
  int count = 0;
  bool found = false;
  if (XGetWMProtocols(display, window, &protocols, &count) != 0) {
    for (int i = 0; i < count; ++i) found = found || protocols[i] == deleteWindow;
    XFree(protocols);
  }
  return found;
}

// A property of window as raw bytes and its format, or nothing.
struct Raw {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;  // 32-bit items come as longs, as Xlib hands them
  unsigned long count = 0;
};

std::optional<Raw> RawProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // The limit of 4096 is in 32-bit units: at most 16384 bytes of text or 4096 numbers are read,
  // and a longer property is cut there.
  if (XGetWindowProperty(display, window, property, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<Raw> raw;
  if (type != None && data != nullptr) {
    // With 8-byte longs, 3 items of format 32 take 24 bytes here, though the server stores 12; 5
    // items of format 8 take 5.
    const std::size_t size =
        format == 32 ? count * sizeof(long) : count * static_cast<std::size_t>(format / 8);
    raw = Raw{type, format, std::vector<unsigned char>(data, data + size), count};
  }
  if (data != nullptr) XFree(data);
  return raw;
}

// A missing property, one of another format and one with no items all give an empty list, so
// callers need only test for empty before they take the first value.
std::vector<unsigned long> LongsOf(const std::optional<Raw>& raw) {
  std::vector<unsigned long> values;
  if (!raw || raw->format != 32) return values;
  const auto* items = reinterpret_cast<const unsigned long*>(raw->bytes.data());
  values.assign(items, items + raw->count);
  return values;
}

// False has the server create the atom when nobody has used the name yet, so a lookup with it
// finds no property instead of failing on a None atom.
Atom Intern(Display* display, const char* name) { return XInternAtom(display, name, False); }

// Windows come and go while the tree is read: a request about one that just
// went is no fault of the test (Xlib's default handler would end it).
int IgnoreErrors(Display* /*display*/, XErrorEvent* /*error*/) { return 0; }

}  // namespace

XSession::XSession(const std::string& display, const std::string& screen)
    : display_(XOpenDisplay(display.c_str())) {
  if (display_ == nullptr) throw std::runtime_error("can't open the display " + display);
  // The handler holds for the whole process, so for both connections. A failed request then shows
  // only in what the call returns, and that is what the methods below check.
  XSetErrorHandler(IgnoreErrors);
  if (!screen.empty() && screen != display) {
    screen_ = XOpenDisplay(screen.c_str());
    if (screen_ == nullptr) {
      // The destructor doesn't run when the constructor throws, so the connection already open is
      // closed by hand.
      XCloseDisplay(display_);
      throw std::runtime_error("can't open the display " + screen);
    }
  }
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    throw std::runtime_error("the display has no XTest extension");
  }
}

XSession::~XSession() {
  if (screen_ != nullptr) XCloseDisplay(screen_);
  XCloseDisplay(display_);
}

namespace {

// The area of a window of display's in pixels.
QImage ReadWindow(Display* display, Window window, const QRect& area) {
  // The area has to lie within the window, and the window has to be viewable. Otherwise the server
  // refuses, the error handler stays silent and the null image is turned into the exception below.
  XImage* image = XGetImage(display, window, area.x(), area.y(), static_cast<unsigned>(area.width()),
                            static_cast<unsigned>(area.height()), AllPlanes, ZPixmap);
  if (image == nullptr) throw std::runtime_error("can't read the screen");
  const auto destroy = [](XImage* i) { XDestroyImage(i); };
  const std::unique_ptr<XImage, decltype(destroy)> owned(image, destroy);
  if (image->bits_per_pixel != 32) throw std::runtime_error("the screen is not 32 bits per pixel");
  // The QImage first only points into the XImage's memory; copy gives it pixels of its own before
  // owned destroys the XImage on return.
  return QImage(reinterpret_cast<const uchar*>(image->data), image->width, image->height,
                image->bytes_per_line, QImage::Format_RGB32)
      .copy();
}

QImage ReadRoot(Display* display, const QRect& area) {
  return ReadWindow(display, DefaultRootWindow(display), area);
}

QRect RootArea(Display* display) {
  // Zeroed first, so a failed request gives an empty area and not random numbers.
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
  return {0, 0, attributes.width, attributes.height};
}

// Where weston's output window lies on the root of the display it is shown
// on (its X11 backend's window, class "Weston Compositor"), as measured
// now: nobody promises the origin.
std::optional<QRect> WestonOutput(Display* screen) {
  const Window root = DefaultRootWindow(screen);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(screen, root, &rootReturn, &parent, &children, &count) == 0) return std::nullopt;
  // Copied so that Xlib's list can be freed at once, whichever way the loop below is left.
  const std::vector<Window> kids(children, children + count);
  if (children != nullptr) XFree(children);
  for (const Window child : kids) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(screen, child, &attributes) == 0 || attributes.map_state != IsViewable) continue;
    XClassHint hint{};
    if (XGetClassHint(screen, child, &hint) == 0) continue;
    const bool weston = hint.res_class != nullptr && std::string(hint.res_class) == "Weston Compositor";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    if (!weston) continue;
    int x = 0;
    int y = 0;
    Window ignored = 0;
    // The window's inner origin is asked for in root coordinates, because the position in its
    // attributes would be that of the border's outer corner.
    XTranslateCoordinates(screen, child, root, 0, 0, &x, &y, &ignored);
    return QRect(x, y, attributes.width, attributes.height);
  }
  return std::nullopt;
}

}  // namespace

QImage XSession::Screenshot() const {
  if (screen_ == nullptr) return ReadRoot(display_, RootArea(display_));
  const std::optional<QRect> output = WestonOutput(screen_);
  if (!output) throw std::runtime_error("no output window of weston's on the screen");
  // Pixel for pixel in the display's coordinates only while the output is
  // as large as XWayland's root: one output, at its origin, unscaled.
  if (output->size() != RootArea(display_).size()) {
    throw std::runtime_error("weston's output window is not the size of XWayland's root");
  }
  return ReadRoot(screen_, *output);
}

QImage XSession::Screenshot(const QRect& area) const {
  if (screen_ == nullptr) return ReadRoot(display_, area);
  const std::optional<QRect> output = WestonOutput(screen_);
  if (!output) throw std::runtime_error("no output window of weston's on the screen");
  // The caller's area is in display_'s coordinates: with the output at 100,50 on the screen, an
  // area at 10,20 is read from 110,70.
  return ReadRoot(screen_, area.translated(output->topLeft()));
}

// Read from display_ even when there is a screen_, since the window belongs to that server. A
// window that has gone gives a null image.
QImage XSession::WindowPicture(unsigned long window) const {
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return {};
  return ReadWindow(display_, window, QRect(0, 0, attributes.width, attributes.height));
}

Display* XSession::Pointer() const { return screen_ != nullptr ? screen_ : display_; }

void XSession::MoveTo(int x, int y) {
  // Without a separate screen the coordinates are already the root's. The screen number -1 stands
  // for the screen the pointer is on.
  if (screen_ == nullptr) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
    return;
  }
  const std::optional<QRect> output = WestonOutput(screen_);
  if (!output) throw std::runtime_error("no output window of weston's on the screen");
  const auto move = [&](const QPoint& on) {
    XTestFakeMotionEvent(screen_, -1, output->x() + on.x(), output->y() + on.y(), CurrentTime);
    XSync(screen_, False);
    ::usleep(20 * 1000);
  };
  // Weston's X11 backend moves its own pointer by the distance the X
  // pointer went since the last event it saw (its pointer starts at the
  // output's origin, wherever the X pointer is): once to the far corner and
  // back, and weston's pointer is at the origin, kept within its output;
  // from then on both go the same ways.
  if (!pointerInStep_) {
    // With an output of 1280 by 720 at 100,50 the X pointer goes to 1379,769 and then to 100,50.
    // The second move covers the whole output, so it brings weston's pointer to the origin from
    // wherever it was.
    move({output->width() - 1, output->height() - 1});
    move({0, 0});
    // Done once per session: later moves keep the two pointers together as long as nothing else
    // moves the X pointer.
    pointerInStep_ = true;
  }
  move({x, y});
}

void XSession::Click(int x, int y) {
  MoveTo(x, y);
  // Held for a moment, as a hand clicks: a window manager that freezes the
  // pointer on a press to focus the window (openbox) hands a release that
  // came in the same instant, and the move after it, to Chromium as a drag
  // off the control rather than a click (plain Chromium does the same).
  XTestFakeButtonEvent(Pointer(), 1, True, CurrentTime);
  XSync(Pointer(), False);
  ::usleep(50 * 1000);
  XTestFakeButtonEvent(Pointer(), 1, False, CurrentTime);
  XSync(Pointer(), False);
}

// Presses wherever the pointer is, so MoveTo comes first. The button stays down until Release, and
// moves in between are a drag.
void XSession::Press() {
  XTestFakeButtonEvent(Pointer(), 1, True, CurrentTime);
  XSync(Pointer(), False);
}

void XSession::Release() {
  XTestFakeButtonEvent(Pointer(), 1, False, CurrentTime);
  XSync(Pointer(), False);
}

void XSession::WheelUp() {
  // X reports a wheel notch as a press and release of a button, so both halves are sent and no
  // pause is needed.
  XTestFakeButtonEvent(Pointer(), 4, True, CurrentTime);
  XTestFakeButtonEvent(Pointer(), 4, False, CurrentTime);
  XSync(Pointer(), False);
}

// Keys go to display_ even under weston, unlike the pointer, and reach the window with the input
// focus there. Callers pass on what XKeysymToKeycode gave them, which is 0 for a symbol the
// keyboard lacks.
void XSession::PressKeycode(unsigned keycode, bool shifted) {
  if (keycode == 0) throw std::runtime_error("the keyboard has no such key");
  const unsigned shift = XKeysymToKeycode(display_, XK_Shift_L);
  if (shifted) XTestFakeKeyEvent(display_, shift, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
  XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
  if (shifted) XTestFakeKeyEvent(display_, shift, False, CurrentTime);
  XSync(display_, False);
}

void XSession::Type(const std::string& text) {
  for (const char c : text) {
    // The X name of a letter or digit is the character itself. Punctuation has names such as
    // period, so it has to go through Key.
    const KeySym symbol = XStringToKeysym(std::string(1, c).c_str());
    PressKeycode(XKeysymToKeycode(display_, symbol));
  }
}

void XSession::Key(const std::string& name) {
  PressKeycode(XKeysymToKeycode(display_, XStringToKeysym(name.c_str())));
}

// The walk goes depth first, siblings from the bottom of the stack to the top. Each call asks the
// server anew, one window at a time, so the result can mix moments when windows change meanwhile.
std::vector<WindowFacts> XSession::Tree() const {
  const Window root = DefaultRootWindow(display_);
  const bool managed = ManagerRuns();
  const Atom wmPid = Intern(display_, "_NET_WM_PID");
  const Atom wmState = Intern(display_, "WM_STATE");
  const Atom netName = Intern(display_, "_NET_WM_NAME");
  const Atom windowType = Intern(display_, "_NET_WM_WINDOW_TYPE");
  std::vector<WindowFacts> tree;
  // inClient: an ancestor below the root is a client's window (carries
  // WM_STATE or _NET_WM_PID, or is a child of the root with no manager).
  std::function<void(Window, bool, bool, unsigned long)> visit = [&](Window window, bool parentViewable,
                                                                     bool inClient, unsigned long top) {
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, window, &rootReturn, &parent, &children, &count) == 0) return;
    // Copied so that Xlib's list is freed before the walk goes deeper.
    const std::vector<Window> kids(children, children + count);
    if (children != nullptr) XFree(children);
    for (const Window child : kids) {
      XWindowAttributes attributes{};
      // A window that went since the list was read is left out, and so is what lay inside it.
      if (XGetWindowAttributes(display_, child, &attributes) == 0) continue;
      WindowFacts facts;
      facts.id = child;
      facts.parent = window;
      int x = 0;
      int y = 0;
      Window ignored = 0;
      XTranslateCoordinates(display_, child, root, 0, 0, &x, &y, &ignored);
      facts.geometry = QRect(x, y, attributes.width, attributes.height);
      facts.overrideRedirect = attributes.override_redirect != 0;
      facts.mapped = attributes.map_state != IsUnmapped;
      facts.viewable = parentViewable && attributes.map_state == IsViewable;
      facts.pid = CardinalProperty(display_, child, wmPid);
      const std::vector<unsigned long> state = LongsOf(RawProperty(display_, child, wmState));
      // Only the first number is the state; the property's second one names an icon window.
      if (!state.empty()) facts.wmState = static_cast<long>(state.front());
      XClassHint hint{};
      if (XGetClassHint(display_, child, &hint) != 0) {
        facts.instance = hint.res_name != nullptr ? hint.res_name : "";
        facts.klass = hint.res_class != nullptr ? hint.res_class : "";
        if (hint.res_name != nullptr) XFree(hint.res_name);
        if (hint.res_class != nullptr) XFree(hint.res_class);
      }
      // The newer name wins whenever it is set, even if it is empty; WM_NAME is asked for only
      // when it is missing or not text.
      if (const std::optional<Raw> name = RawProperty(display_, child, netName); name && name->format == 8) {
        facts.title.assign(name->bytes.begin(), name->bytes.end());
      } else if (const std::optional<Raw> old = RawProperty(display_, child, XA_WM_NAME);
                 old && old->format == 8) {
        facts.title.assign(old->bytes.begin(), old->bytes.end());
      }
      facts.hasWindowType = RawProperty(display_, child, windowType).has_value();
      // With a manager, a frame under the root, the client inside it and a button in the client
      // give true, true and false: only the button has a client above it, and its topLevelAncestor
      // is the client. Without a manager just the root's children are top-level.
      facts.topLevel = window == root || (managed && !inClient);
      facts.topLevelAncestor = facts.topLevel ? child : top;
      // Worked out after topLevel and handed down only: being a client doesn't stop a window from
      // being top-level, it stops those inside it.
      const bool client = facts.wmState.has_value() || facts.pid >= 0 || (window == root && !managed);
      tree.push_back(facts);
      visit(child, facts.viewable, inClient || client, facts.topLevelAncestor);
    }
  };
  // The root is where the walk starts but gets no entry of its own. It counts as viewable and as
  // no client.
  visit(root, true, false, 0);
  return tree;
}

std::optional<WindowFacts> XSession::Facts(unsigned long window) const {
  for (const WindowFacts& facts : Tree()) {
    if (facts.id == window) return facts;
  }
  return std::nullopt;
}

// Tree marks a manager's frame as top-level too. A frame without the process's pid or without
// WM_DELETE_WINDOW is passed over here, so the client inside it is found. When several windows
// fit, the first in Tree's order is taken.
unsigned long XSession::TopLevel(pid_t pid, const std::string& title, bool viewable) const {
  const Atom deleteWindow = Intern(display_, "WM_DELETE_WINDOW");
  for (const WindowFacts& facts : Tree()) {
    if (!facts.topLevel || facts.overrideRedirect || facts.pid != pid || (viewable && !facts.viewable) ||
        (!title.empty() && facts.title != title) || !TakesDeleteWindow(display_, facts.id, deleteWindow)) {
      continue;
    }
    return facts.id;
  }
  return 0;
}

bool XSession::Shows(pid_t pid, const std::string& title) const { return TopLevel(pid, title, true) != 0; }

// Doesn't ask for the window to be viewable, so a minimised one is found as well.
unsigned long XSession::WindowOf(pid_t pid, const std::string& title) const {
  return TopLevel(pid, title, false);
}

bool XSession::RequestClose(pid_t pid, const std::string& title) {
  const Window window = TopLevel(pid, title, true);
  return window != 0 && RequestWindowClose(window);
}

bool XSession::RequestWindowClose(unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = Intern(display_, "WM_PROTOCOLS");
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(Intern(display_, "WM_DELETE_WINDOW"));
  event.xclient.data.l[1] = CurrentTime;
  // With no event mask the server delivers the message to the client that created the window. A
  // true result means only that it was sent: the program may still ask the user, or stay open.
  const bool sent = XSendEvent(display_, window, False, NoEventMask, &event) != 0;
  XSync(display_, False);
  return sent;
}

bool XSession::ManagerRuns() const {
  const Window root = DefaultRootWindow(display_);
  const Atom check = Intern(display_, "_NET_SUPPORTING_WM_CHECK");
  // When the check window has gone, reading its property fails quietly and gives an empty list, so
  // the answer is false. The test for empty also has to come first, as front needs an item.
  const std::vector<unsigned long> named = LongsOf(RawProperty(display_, root, check));
  // A manager that went may leave the root's property behind: its window
  // names itself only while it lives.
  return !named.empty() && !LongsOf(RawProperty(display_, named.front(), check)).empty();
}

std::vector<unsigned long> XSession::ClientList() const {
  // Empty when the root has no such list, as on a display where no manager ever ran.
  return LongsOf(RawProperty(display_, DefaultRootWindow(display_), Intern(display_, "_NET_CLIENT_LIST")));
}

void XSession::Activate(unsigned long window) {
  if (ManagerRuns()) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = Intern(display_, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // from a pager: managers honour it without focus-stealing rules
    event.xclient.data.l[1] = CurrentTime;
    // Sent to the root with the redirect mask, because that is where the manager listens; the
    // window meant is named inside the message.
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else {
    XRaiseWindow(display_, window);
    // The server refuses the focus to a window that isn't viewable. That error is ignored, so the
    // focus then stays where it was.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
  }
  XSync(display_, False);
}

// May also be 0 or 1, X's values for no focus and for focus that follows the pointer, and these
// are not windows.
unsigned long XSession::Focus() const {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

unsigned long XSession::OpenWindow(const QRect& geometry, const std::string& title) {
  const Window root = DefaultRootWindow(display_);
  const Window window = XCreateSimpleWindow(
      display_, root, geometry.x(), geometry.y(), static_cast<unsigned>(geometry.width()),
      static_cast<unsigned>(geometry.height()), 0, BlackPixel(display_, DefaultScreen(display_)), 0x808080);
  XStoreName(display_, window, title.c_str());
  // The title is set under both names, so programs that read only WM_NAME and those that prefer
  // the UTF-8 one find the same text.
  XChangeProperty(display_, window, Intern(display_, "_NET_WM_NAME"), Intern(display_, "UTF8_STRING"), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  // A long and not a pid_t, because Xlib reads format 32 data as an array of longs.
  const long pid = ::getpid();
  XChangeProperty(display_, window, Intern(display_, "_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XWMHints hints{};
  hints.flags = InputHint | StateHint;
  hints.input = True;
  hints.initial_state = NormalState;
  XSetWMHints(display_, window, &hints);
  // Placed where the test asks, as a user's saved placement is.
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = geometry.x();
  size.y = geometry.y();
  size.width = geometry.width();
  size.height = geometry.height();
  XSetWMNormalHints(display_, window, &size);
  // Selected before the window is mapped, so that no key or focus event after it appears is
  // missed. Drain relies on the key presses.
  XSelectInput(display_, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  XMapRaised(display_, window);
  XSync(display_, False);
  // The entry is what makes Drain keep the window's keys: a key press for a window not listed here
  // is dropped.
  typed_.emplace_back(window, std::string());
  return window;
}

void XSession::WatchRoot() {
  // Qt sends its requests to the root for StructureNotify, GTK and Xlib's
  // XIconifyWindow for SubstructureNotify (both with SubstructureRedirect,
  // which only the manager may select).
  XSelectInput(display_, DefaultRootWindow(display_), StructureNotifyMask | SubstructureNotifyMask);
  XSync(display_, False);
}

// Takes everything off the queue and keeps just key presses and minimise requests. The sync comes
// first so that events the server has already produced are in the queue before it is read.
void XSession::Drain() {
  const Atom changeState = Intern(display_, "WM_CHANGE_STATE");
  XSync(display_, False);
  while (XPending(display_) > 0) {
    XEvent event{};
    XNextEvent(display_, &event);
    if (event.type == KeyPress) {
      for (auto& [window, text] : typed_) {
        if (window != event.xkey.window) continue;
        char buffer[16] = {};
        KeySym symbol = 0;
        // The lookup applies the modifiers held during the press. Keys such as Shift give no
        // characters and add nothing, while Return adds a carriage return.
        const int length = XLookupString(&event.xkey, buffer, sizeof buffer, &symbol, nullptr);
        text.append(buffer, static_cast<std::size_t>(std::max(length, 0)));
      }
    } else if (event.type == ClientMessage && event.xclient.message_type == changeState &&
               event.xclient.data.l[0] == IconicState) {
      minimiseRequests_.push_back(event.xclient.window);
    }
  }
}

// The text keeps growing over the window's life and is never reset. A window that OpenWindow
// didn't create gives an empty string, the same as one nobody typed into.
std::string XSession::TypedInto(unsigned long window) {
  Drain();
  for (const auto& [own, text] : typed_) {
    if (own == window) return text;
  }
  return {};
}

// Requests are never removed, so the answer stays true once one has come in, even if the window
// was restored since. Without WatchRoot beforehand they don't reach this connection.
bool XSession::AskedToMinimise(unsigned long window) {
  Drain();
  return std::find(minimiseRequests_.begin(), minimiseRequests_.end(), window) != minimiseRequests_.end();
}

}  // namespace plexo::testing

namespace plexo::testing {

std::string XSession::DescribePointer() const {
  std::ostringstream out;
  Window window = DefaultRootWindow(display_);
  // Each round steps from a window to its child under the pointer and ends when there is none; the
  // limit of 16 levels bounds the text.
  for (int depth = 0; depth < 16; ++depth) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(display_, window, &root, &child, &rootX, &rootY, &x, &y, &mask) || child == 0) break;
    char* name = nullptr;
    XFetchName(display_, child, &name);
    // The position is written only in the first round, which gives text like: pointer at 40,30
    // over 0x400001 "Frame" > 0x600002. With no window under the pointer just the part about the
    // grab is left.
    out << (depth == 0 ? "pointer at " + std::to_string(rootX) + "," + std::to_string(rootY) + " over "
                       : " > ")
        << "0x" << std::hex << child << std::dec << (name != nullptr ? " \"" + std::string(name) + "\"" : "");
    if (name != nullptr) XFree(name);
    window = child;
  }
  // X has no request that tells whether the pointer is grabbed, so a grab is tried: AlreadyGrabbed
  // means another client holds one. A grab that succeeds is given up at once, or it would keep the
  // pointer from the programs under test.
  const int grab = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync, GrabModeAsync,
                                None, None, CurrentTime);
  if (grab == GrabSuccess) XUngrabPointer(display_, CurrentTime);
  out << (grab == AlreadyGrabbed ? "; the pointer is grabbed" : "; no grab of the pointer");
  return out.str();
}

}  // namespace plexo::testing
