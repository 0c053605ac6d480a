// A plugin that an end-to-end test has the real program load (QT_QPA_GENERIC_PLUGINS) to answer
// its modal dialogs by their objects, never by key presses that a busy display may lose: the
// print dialog prints to the PDF file OVRA_E2E_PRINT_TO, a save dialog takes the name it
// proposes, an open dialog the files listed in the file OVRA_E2E_OPEN_FILES (one path a line,
// read when the dialog shows; none cancels it), a message box its default button. Each dialog
// is written to OVRA_E2E_DIALOG_LOG as one line, "kind|title|text", once it is answered; a
// message box's buttons go on the line before, "buttons|title|text,text".

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QGenericPlugin>
#include <QLineEdit>
#include <QMessageBox>
#include <QMutex>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace {

void record(const QString& kind, const QWidget& dialog, const QString& text) {
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    QFile log(qEnvironmentVariable("OVRA_E2E_DIALOG_LOG"));
    if (log.fileName().isEmpty() || !log.open(QIODevice::Append))
        return;
    QString line = kind + u'|' + dialog.windowTitle() + u'|' + text;
    line.replace(u'\n', QStringLiteral("\\n"));
    log.write((line + u'\n').toUtf8());
}

void answer_print(QPrintDialog& dialog) {
    auto* printers = dialog.findChild<QComboBox*>(QStringLiteral("printers"));
    auto* file_name = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));
    if (printers == nullptr || file_name == nullptr || printers->count() == 0) {
        record(QStringLiteral("print"), dialog, QStringLiteral("no print-to-file choice"));
        dialog.reject();
        return;
    }
    // The dialog offers the PDF file last, after the system's printers.
    printers->setCurrentIndex(printers->count() - 1);
    file_name->setText(qEnvironmentVariable("OVRA_E2E_PRINT_TO"));
    record(QStringLiteral("print"), dialog, printers->currentText() + u'|' + file_name->text());
    dialog.accept();
}

// The files are typed into the dialog's name box as a planner types them, quoted so that one
// line holds several.
void answer_open(QFileDialog& dialog) {
    QFile list(qEnvironmentVariable("OVRA_E2E_OPEN_FILES"));
    QStringList paths;
    if (list.open(QIODevice::ReadOnly))
        paths = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
    auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (paths.isEmpty() || name == nullptr) {
        record(QStringLiteral("open"), dialog, name == nullptr ? QStringLiteral("no name box") : QString());
        dialog.reject();
        return;
    }
    name->setText(u'"' + paths.join(QStringLiteral("\" \"")) + u'"');
    record(QStringLiteral("open"), dialog, paths.join(u';'));
    static_cast<QDialog&>(dialog).accept();
}

void answer_file(QFileDialog& dialog) {
    if (dialog.acceptMode() == QFileDialog::AcceptOpen) {
        answer_open(dialog);
        return;
    }
    const QStringList chosen = dialog.selectedFiles();
    record(QStringLiteral("file"), dialog, chosen.value(0));
    static_cast<QDialog&>(dialog).accept();
}

void answer_box(QMessageBox& box) {
    QStringList buttons;
    for (const QAbstractButton* button : box.buttons())
        buttons << button->text();
    record(QStringLiteral("buttons"), box, buttons.join(u','));
    record(QStringLiteral("box"), box, box.text());
    if (QPushButton* button = box.defaultButton())
        button->click();
    else
        box.accept();
}

class DialogDriver : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Show)
            return false;
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (dialog == nullptr || !dialog->isWindow())
            return false;
        // Answered from the dialog's own event loop: an answer during its show would come
        // before exec() waits for one.
        QTimer::singleShot(0, dialog, [guard = QPointer<QDialog>(dialog)] {
            if (guard.isNull() || !guard->isVisible())
                return;
            if (auto* print = qobject_cast<QPrintDialog*>(guard.data()))
                answer_print(*print);
            else if (auto* file = qobject_cast<QFileDialog*>(guard.data()))
                answer_file(*file);
            else if (auto* box = qobject_cast<QMessageBox*>(guard.data()))
                answer_box(*box);
        });
        return false;
    }
};

}  // namespace

class DialogDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "dialog_driver.json")
public:
    QObject* create(const QString& key, const QString&) override {
        if (key.compare(QStringLiteral("ovradialogdriver"), Qt::CaseInsensitive) != 0)
            return nullptr;
        auto* driver = new DialogDriver();
        QCoreApplication::instance()->installEventFilter(driver);
        return driver;
    }
};

#include "dialog_driver.moc"
