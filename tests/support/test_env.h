#pragma once
// Every test process runs against its own temporary HOME, XDG folders and
// vault file, never the checkout's kestrune/database or the user's data.
#include <QApplication>
#include <QString>
#include <QtTest/QtTest>

namespace kestrune::test {

// Creates the process's temporary root (once) and points HOME, XDG_*_HOME,
// KESTRUNE_DB_NAME (absolute, unless the test already set one) and
// QT_QPA_PLATFORM=offscreen at it; logo hosts default to a closed local
// port. Call before any Qt object exists.
void prepare_environment();

// The process's temporary root directory (exists until the process ends).
QString temp_root();

// A fresh, empty directory under temp_root().
QString make_temp_dir(const QString &hint = QStringLiteral("dir"));

// Path of a file in tests/data.
QString data_file(const QString &name);

// Reads a file completely (empty on failure).
QByteArray read_file(const QString &path);

} // namespace kestrune::test

// main() for a QtTest class with the isolated environment and a
// QApplication named "Kestrune".
#define KESTRUNE_TEST_MAIN(TestClass)                                  \
    int main(int argc, char **argv)                                    \
    {                                                                  \
        kestrune::test::prepare_environment();                         \
        QApplication app(argc, argv);                                  \
        QApplication::setApplicationName(QStringLiteral("Kestrune"));  \
        TestClass tc;                                                  \
        return QTest::qExec(&tc, argc, argv);                          \
    }
