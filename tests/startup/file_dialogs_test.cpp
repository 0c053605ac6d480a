// Qt's own file dialog as the program shows it: dates and kinds in Korean, whatever the
// desktop's language, and the size, kind and date columns wide enough for their texts.

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "app/common/qt_translations.h"
#include "app/startup/app_startup.h"
#include "app/startup/file_dialogs.h"

namespace {

TEST(FileDialogs, QtsOwnDialogShowsKoreanDatesAndKindsInColumnsThatFitThem) {
    ASSERT_EQ(ovra::common::install_qt_translations(*QCoreApplication::instance()), 2);
    ovra::startup::install_file_dialog_fit(*QCoreApplication::instance());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString name = QStringLiteral("박서윤 보장분석 리포트.pdf");
    QFile file(QDir(folder.path()).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3 * 1024 * 1024, 'x'));
    ASSERT_TRUE(file.setFileTime(QDateTime(QDate(2026, 3, 1), QTime(9, 30)), QFileDevice::FileModificationTime));
    file.close();

    QFileDialog dialog(nullptr, QStringLiteral("KB 보장분석 PDF 선택"), folder.path(),
                       QStringLiteral("KB 보장분석 PDF (*.pdf)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setViewMode(QFileDialog::Detail);
    dialog.resize(720, 480);
    dialog.show();
    auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(list, nullptr);
    const auto row = [&]() -> int {
        const QAbstractItemModel* model = list->model();
        for (int i = 0; i < model->rowCount(list->rootIndex()); ++i)
            if (model->index(i, 0, list->rootIndex()).data().toString() == name)
                return i;
        return -1;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return row() >= 0; }, 10000));
    const QAbstractItemModel* model = list->model();
    const auto index = [&](int column) { return model->index(row(), column, list->rootIndex()); };
    EXPECT_EQ(ovra::startup::file_dialog_text(index(1)), QStringLiteral("3.00 MB"));
    EXPECT_EQ(ovra::startup::file_dialog_text(index(2)), QStringLiteral("PDF 문서"));
    EXPECT_EQ(ovra::startup::file_dialog_text(index(3)), QStringLiteral("26. 3. 1. 오전 9:30"));
    // The list draws those texts, each column beside the name wide enough for its text whole.
    QStyleOptionViewItem option;
    option.initFrom(list);
    for (int column = 1; column <= 3; ++column) {
        const int needed = list->itemDelegateForIndex(index(column))->sizeHint(option, index(column)).width();
        EXPECT_GT(needed, list->fontMetrics().horizontalAdvance(ovra::startup::file_dialog_text(index(column))));
        EXPECT_TRUE(QTest::qWaitFor([&] { return list->header()->sectionSize(column) >= needed; }, 5000))
            << column << ": " << list->header()->sectionSize(column) << " < " << needed;
    }
    // Shown again, it keeps what it has.
    QAbstractItemDelegate* dates = list->itemDelegateForColumn(3);
    ASSERT_NE(dates, nullptr);
    dialog.hide();
    dialog.show();
    EXPECT_EQ(list->itemDelegateForColumn(3), dates);
}

// Opened at Qt's own small size, the dialog grows to show long file names whole, as far as the
// screen leaves room.
TEST(FileDialogs, QtsOwnDialogOpensWideEnoughForLongNames) {
    ovra::startup::install_file_dialog_fit(*QCoreApplication::instance());
    QFileDialog dialog(nullptr, QStringLiteral("진료 기록 파일 선택 (CSV / PDF / XLS)"), QDir::tempPath());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    const QSize before = dialog.sizeHint();
    dialog.show();
    const QSize room = dialog.screen()->availableGeometry().size() * 9 / 10;
    EXPECT_EQ(dialog.size(), QSize(960, 600).boundedTo(room).expandedTo(before))
        << before.width() << "x" << before.height();
    EXPECT_GT(dialog.width(), 598);
}

}  // namespace
