// vantrel: the updater the desktop program starts when the user asks for an update.

#include <exception>
#include <iostream>

#include <QApplication>
#include <QStringList>

#include "app/common/errors.h"
#include "app/common/qt_translations.h"
#include "updater/vantrel.h"

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    ovra::updater::Options options;
    try {
        options = ovra::updater::parse_args(arguments);
    } catch (const ovra::ValueError& error) {
        std::cerr << ovra::updater::help_text().toStdString() << "\nvantrel: error: " << error.what() << std::endl;
        return 2;
    }
    if (options.show_help) {
        std::cout << ovra::updater::help_text().toStdString() << std::flush;
        return 0;
    }
    try {
        QApplication app(argc, argv);
        // The message boxes' buttons read Korean, as in the program.
        ovra::common::install_qt_translations(app);
        QApplication::setStyle(QStringLiteral("Fusion"));
        app.setStyleSheet(QStringLiteral("QWidget { background-color: #f0f0f0; color: #000000; }"));
        ovra::updater::Vantrel vantrel(options);
        return vantrel.update_program();
    } catch (const std::exception& error) {
        std::cerr << "vantrel: " << error.what() << std::endl;
        return 1;
    }
}
