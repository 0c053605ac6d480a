#pragma once
// Qt's own texts in Korean, for the desktop program and the updater alike.

class QCoreApplication;

namespace ovra::common {

// Installs Qt's own Korean catalogs (from the system's Qt translations) on `app` and makes
// Korean the default locale, so the file, print and message dialogs read Korean; returns how
// many catalogs were found.
int install_qt_translations(QCoreApplication& app);

}  // namespace ovra::common
