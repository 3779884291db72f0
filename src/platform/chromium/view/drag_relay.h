#pragma once

#include <string>
#include <utility>
#include <vector>

#include <QPointF>

class QMimeData;

namespace plexo::chromium::view {

// A drag from another program over a page, as the shell's window received
// it from the desktop (XDND): handed on to Chromium, whose own window lies
// inside the shell's and is not the one the desktop's programs drop onto.
struct DragStep {
  enum class Kind { Enter, Over, Leave, Drop };
  Kind kind = Kind::Enter;
  // In the page's own pixels (the view's logical pixels).
  QPointF position;
  // What is dragged: each offered type with its data, and the local files.
  std::vector<std::pair<std::string, std::string>> items;
  std::vector<std::string> files;
};

// What the drag carries, in the forms a page reads (text, HTML, URLs) and
// the files a file manager's URLs name.
DragStep DescribeDrag(DragStep::Kind kind, QPointF position, const QMimeData* data);

}  // namespace plexo::chromium::view
