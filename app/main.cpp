#include <QCoreApplication>

#include "source/log_handler.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ovra::log::setup_logging();
    ovra::log::get("ovra.app")->info("Application startup");
    return 0;
}
