// Names without control characters: C0, DEL and C1 go, everything else
// (direction marks included: the views isolate names) stays.
#include "core/name_text.h"
#include "support/test_env.h"

class TestNameText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void without_controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Bank" << "Bank";
        // The explicit length of 5 keeps the NUL inside the name. Of the escape sequence only the
        // ESC byte is a control character, so the printable [31m stays behind.
        QTest::newRow("NUL, ESC and BEL") << QString::fromUtf8("Ba\0nk", 5) + "\x1b[31m\a" << "Bank[31m";
        // Controls are removed, not replaced by a space, so the two words join.
        QTest::newRow("tab and line breaks") << "Work\tMail\r\n" << "WorkMail";
        QTest::newRow("DEL and C1") << QString("A") + QChar(0x7F) + QChar(0x85) + QChar(0x9B) + "B" << "AB";
        // U+202E is a format character outside the control ranges, so it must come through
        // unchanged.
        QTest::newRow("right-to-left override kept") << QString("Bidi ") + QChar(0x202E) + "gnp.exe"
                                                     << QString("Bidi ") + QChar(0x202E) + "gnp.exe";
        QTest::newRow("non-ASCII kept") << "Ölder ✉ 🔑" << "Ölder ✉ 🔑";
        QTest::newRow("empty") << "" << "";
    }
    void without_controls()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(kestrune::name_text::without_controls(name), expected);
    }
};

KESTRUNE_TEST_MAIN(TestNameText)
#include "test_name_text.moc"
