/*
 * Holds the page-side script that takes over context menus, and fills in the name of its binding.
 * The script keeps the binding's function in its closure, deletes the global name, and does
 * nothing when there is no such function. A trusted contextmenu event is held in pending from the
 * capture phase; decide, reached from the bubble listener or from a microtask after a stopped
 * propagation, clears pending so that one event is reported at most once. Unless the page
 * prevented the default, decide prevents it and posts what describe found along the event's
 * composed path.
 */
#include "platform/chromium/page/page_menu_script.h"

#include <nlohmann/json.hpp>

namespace plexo::chromium {

namespace {

// The page's listeners run between the window's capture phase, where the
// event is first seen, and a listener added then at the window's bubble
// phase, which runs after all of theirs: there the event's defaultPrevented
// says whether the page took it. A page that stops the event on its way is
// looked at right after that listener returns (a microtask, still inside
// the dispatch, when preventing the default still counts).
constexpr const char* kScript = R"JS((() => {
  const channel = %CHANNEL%;
  const post = globalThis[channel];
  if (typeof post !== 'function') return;
  try { delete globalThis[channel]; } catch (e) {}
  const textControl = node =>
    node instanceof HTMLTextAreaElement ||
    (node instanceof HTMLInputElement && /^(text|search|url|tel|email|password|number)$/.test(node.type));
  const inSelection = (selection, event) => {
    if (selection.rangeCount === 0 || selection.isCollapsed || selection.toString() === '') return false;
    if (event.button === -1) return true;  // the menu key: no point to test
    for (let i = 0; i < selection.rangeCount; ++i) {
      for (const r of selection.getRangeAt(i).getClientRects()) {
        if (event.clientX >= r.left && event.clientX <= r.right && event.clientY >= r.top && event.clientY <= r.bottom) return true;
      }
    }
    return false;
  };
  const describe = event => {
    const path = event.composedPath().filter(n => n instanceof Element);
    const link = path.find(n => n.matches('a[href], area[href]'));
    const image = path.find(n => n instanceof HTMLImageElement);
    const control = path.find(textControl);
    const editableRoot = path.find(n => n.isContentEditable);
    const report = {
      button: event.button, x: event.screenX, y: event.screenY,
      link: link ? String(link.href) : '', image: image ? String(image.currentSrc || image.src) : '',
      editable: false, readOnly: false, password: false, empty: true, selection: false,
      undo: false, redo: false,
    };
    if (control) {
      report.editable = true;
      report.readOnly = control.readOnly || control.disabled;
      report.password = control.type === 'password';
      report.empty = control.value === '';
      try {
        report.selection = control.selectionStart !== control.selectionEnd;
      } catch (e) {
        report.selection = inSelection(getSelection(), event);
      }
    } else if (editableRoot) {
      let root = editableRoot;
      while (root.parentElement && root.parentElement.isContentEditable) root = root.parentElement;
      report.editable = true;
      report.empty = root.textContent === '';
      report.selection = inSelection(getSelection(), event);
    } else {
      report.selection = inSelection(getSelection(), event);
    }
    if (report.editable && !report.readOnly) {
      report.undo = document.queryCommandEnabled('undo');
      report.redo = document.queryCommandEnabled('redo');
    }
    return report;
  };
  let pending = null;
  const decide = event => {
    if (pending !== event) return;
    pending = null;
    if (event.defaultPrevented) return;
    event.preventDefault();
    try { post(JSON.stringify(describe(event))); } catch (e) {}
  };
  addEventListener('contextmenu', event => {
    if (!event.isTrusted) return;
    pending = event;
    addEventListener('contextmenu', decide, {once: true});
  }, true);
  for (const name of ['stopPropagation', 'stopImmediatePropagation']) {
    const original = Event.prototype[name];
    Object.defineProperty(Event.prototype, name, {
      configurable: true, writable: true,
      value: function () {
        const result = original.call(this);
        if (this === pending) queueMicrotask(() => decide(this));
        return result;
      },
    });
  }
})();)JS";

}  // namespace

// The report's keys are the ones ParseMenuReport looks up, such as undo and redo for canUndo and
// canRedo. A key renamed on one side alone raises no error: the field just reads as its default
// there.
std::string PageMenuScript(const std::string& channel) {
  std::string script = kScript;
  // The placeholder must stand in the script, since replace throws when find returns npos. Just
  // its first occurrence is filled in, so the script reads the name once, into a constant.
  const std::string placeholder = "%CHANNEL%";
  // dump writes the name as a quoted and escaped JSON string, which is also a JavaScript literal:
  // a channel named menu gives const channel = "menu". A quote inside the name is escaped and
  // can't end the literal early.
  script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(channel).dump());
  return script;
}

}  // namespace plexo::chromium
