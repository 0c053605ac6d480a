#include "app/startup/file_dialogs.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace ovra::startup {

namespace {

constexpr int SIZE_COLUMN = 1;
constexpr int DATE_COLUMN = 3;
constexpr const char* FITTED = "ovraFitted";
// Qt opens its dialog at about 600x400, where a record file's long name is cut in the middle.
constexpr QSize ROOMY(960, 600);

// Draws the texts of file_dialog_text(); the dialog's own model, selection and typed names stay
// as Qt has them.
class KoreanFileTexts : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->text = file_dialog_text(index);
    }
};

class FileDialogFit : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QFileDialog*>(watched))
                fit_file_dialog(dialog);
        return false;
    }
};

}  // namespace

QString file_dialog_text(const QModelIndex& index) {
    const auto* files = qobject_cast<const QFileSystemModel*>(index.model());
    if (!files)
        return index.data().toString();
    const QLocale locale;
    if (index.column() == DATE_COLUMN)
        return locale.toString(files->lastModified(index), QLocale::ShortFormat);
    if (index.column() == SIZE_COLUMN && !files->isDir(index))
        return locale.formattedDataSize(files->size(index), 2, QLocale::DataSizeTraditionalFormat);
    return index.data().toString();
}

void install_file_dialog_fit(QCoreApplication& app) {
    app.installEventFilter(new FileDialogFit(&app));
}

void fit_file_dialog(QFileDialog* dialog) {
    auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!list || list->property(FITTED).toBool())
        return;
    list->setProperty(FITTED, true);
    auto* texts = new KoreanFileTexts(list);
    list->setItemDelegateForColumn(SIZE_COLUMN, texts);
    list->setItemDelegateForColumn(DATE_COLUMN, texts);
    // The name takes what the others leave; each of the others is as wide as its widest text.
    for (int column = SIZE_COLUMN; column <= DATE_COLUMN; ++column)
        list->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    if (const QScreen* screen = dialog->screen())
        dialog->resize(ROOMY.boundedTo(screen->availableGeometry().size() * 9 / 10).expandedTo(dialog->size()));
}

}  // namespace ovra::startup
