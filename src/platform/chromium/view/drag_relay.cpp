/*
 * Copies what one drag event carries into plain strings, so the resulting step no longer depends
 * on Qt's mime data.
 */
#include "platform/chromium/view/drag_relay.h"

#include <QMimeData>
#include <QUrl>

namespace plexo::chromium::view {

DragStep DescribeDrag(DragStep::Kind kind, QPointF position, const QMimeData* data) {
  DragStep step;
  step.kind = kind;
  step.position = position;
  if (data == nullptr) return step;
  if (data->hasText()) step.items.emplace_back("text/plain", data->text().toStdString());
  if (data->hasHtml()) step.items.emplace_back("text/html", data->html().toStdString());
  if (data->hasUrls()) {
    QStringList remote;
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) {
        step.files.push_back(url.toLocalFile().toStdString());
      } else {
        remote.push_back(url.toString());
      }
    }
    // Lines of text/uri-list end in CRLF. Local files go into step.files instead, so a drag of
    // local files alone adds no such item.
    if (!remote.empty()) step.items.emplace_back("text/uri-list", remote.join("\r\n").toStdString());
  }
  return step;
}

}  // namespace plexo::chromium::view
