/*
 * Holds the page script as one string, built on the first call and shared by later ones. Inside
 * the page it wraps window.open and handles link clicks that would open a new window.
 */
#include "platform/chromium/view/shell_rules.h"

namespace plexo::chromium::view {

const std::string& ShellRulesScript() {
  // The wrapper turns features "width=300" into "width=300,popup", and none into "popup". The
  // click handler calls the saved original, as its features already say popup. It listens on the
  // window in the bubbling phase, after the link's own handlers, so a click they cancelled is left
  // alone.
  static const std::string script = R"JS((() => {
  const open = window.open;
  const popup = features => (features ? String(features) + ',popup' : 'popup');
  Object.defineProperty(window, 'open', {
    configurable: true, writable: true,
    value: function (url, target, features) { return open.call(this, url, target, popup(features)); },
  });
  const intoNewWindow = event => {
    if (event.defaultPrevented || (event.button !== 0 && event.button !== 1)) return;
    const link = event.composedPath().find(n => n instanceof Element && n.matches('a[href], area[href]'));
    if (!link || link.hasAttribute('download')) return;
    const target = (link.getAttribute('target') || '').toLowerCase();
    const modified = event.button === 1 || event.ctrlKey || event.shiftKey || event.metaKey;
    if (target !== '_blank' && !modified) return;
    event.preventDefault();
    // As for any link into a new window: no opener unless the link asks for one.
    const rel = (link.getAttribute('rel') || '').toLowerCase().split(/\s+/);
    open.call(window, link.href, '_blank', rel.includes('opener') ? 'popup' : 'popup,noopener');
  };
  addEventListener('click', intoNewWindow);
  addEventListener('auxclick', intoNewWindow);
})();)JS";
  return script;
}

}  // namespace plexo::chromium::view
