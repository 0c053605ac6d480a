// A stand-in for the desktop's file manager in end-to-end tests: a small window titled
// "drag source" at the screen's top left that, once the mouse is pressed on it, drags the files
// given as arguments (after the first, the report file) as a file manager drags them. The report
// file gets "accepted" once a window under the pointer takes the drag and, when the drag ends,
// "dropped" or "ignored": the test moves the pointer until the target took it, then lets go.
// It runs on until it is ended: the target reads the dropped data from it after the drop.

#include <QApplication>
#include <QDrag>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWidget>

namespace {

class DragSource : public QWidget {
public:
    DragSource(QString report, QList<QUrl> files) : m_report(std::move(report)), m_files(std::move(files)) {
        setWindowTitle(QStringLiteral("drag source"));
        setWindowFlag(Qt::FramelessWindowHint);
        setGeometry(0, 0, 120, 120);
    }

protected:
    void mousePressEvent(QMouseEvent*) override {
        auto* drag = new QDrag(this);
        auto* data = new QMimeData;
        data->setUrls(m_files);
        drag->setMimeData(data);
        connect(drag, &QDrag::actionChanged, this, [this](Qt::DropAction action) {
            if (action != Qt::IgnoreAction)
                tell("accepted");
        });
        const Qt::DropAction done = drag->exec(Qt::CopyAction);
        tell(done == Qt::IgnoreAction ? "ignored" : "dropped");
    }

private:
    void tell(const char* line) const {
        QFile report(m_report);
        if (report.open(QIODevice::Append))
            report.write(QByteArray(line) + '\n');
    }

    QString m_report;
    QList<QUrl> m_files;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList arguments = QApplication::arguments();
    if (arguments.size() < 3)
        return 2;
    QList<QUrl> files;
    for (qsizetype i = 2; i < arguments.size(); ++i)
        files.append(QUrl::fromLocalFile(arguments[i]));
    DragSource source(arguments[1], files);
    source.show();
    return QApplication::exec();
}
