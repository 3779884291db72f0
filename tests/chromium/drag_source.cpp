// Another program's window that a file can be dragged from, as from a file
// manager: a press on it starts a drag (Qt's own, over XDND) of the file
// named on the command line, as its URL and as text.
//   plexo_drag_source FILE X Y
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

class Source final : public QWidget {
 public:
  explicit Source(QString file) : file_(std::move(file)) {
    setWindowTitle("Drag source");
    setStyleSheet("background: #00aa00");
  }

 protected:
  void mousePressEvent(QMouseEvent* /*event*/) override {
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(file_)});
    data->setText(file_);
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction);
  }

 private:
  QString file_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 4) return 2;
  Source source(QString::fromLocal8Bit(argv[1]));
  source.setGeometry(QString(argv[2]).toInt(), QString(argv[3]).toInt(), 160, 160);
  source.show();
  return QApplication::exec();
}
