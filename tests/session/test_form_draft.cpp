// An unsaved form kept across a lock: handed back once, to its own account.
#include "session/form_draft.h"
#include "support/test_env.h"

#include <QtTest/QtTest>

using namespace kestrune;

// Keeps a draft under one account id and asks for it under another. The data rows choose the two
// ids, and the checks run held_for(), then take(), then both again.
class TestFormDraft : public QObject {
    Q_OBJECT

private slots:
    void handedBackOnceToItsAccount_data()
    {
        QTest::addColumn<qint64>("kept_for");
        QTest::addColumn<qint64>("asked_by");
        QTest::addColumn<bool>("handed");
        QTest::newRow("the same account") << qint64(7) << qint64(7) << true;
        QTest::newRow("another account") << qint64(7) << qint64(8) << false;
        // Id 0 stands for no account, so equal ids are not enough here: a draft kept under 0 is
        // never handed out.
        QTest::newRow("no account") << qint64(0) << qint64(0) << false;
    }
    void handedBackOnceToItsAccount()
    {
        QFETCH(qint64, kept_for);
        QFETCH(qint64, asked_by);
        QFETCH(bool, handed);
        FormDraft draft;
        draft.keep(kept_for, {{"service_name", QString("Bank")}, {"password", QString("typed secret")}});
        // Asked before take() on purpose: for the right account the question must leave the draft
        // in place, or the password check below would fail.
        QCOMPARE(draft.held_for(asked_by), handed);
        const QVariantMap back = draft.take(asked_by);
        QCOMPARE(back.value("password").toString(), handed ? QString("typed secret") : QString());
        // Once only; another account's draft is gone after the question too.
        QVERIFY(!draft.held_for(kept_for));
        QVERIFY(draft.take(kept_for).isEmpty());
    }

    void clearForgets()
    {
        FormDraft draft;
        draft.keep(3, {{"notes", QString("n")}});
        draft.clear();
        QVERIFY(!draft.held_for(3));
        QVERIFY(draft.take(3).isEmpty());
    }
};

KESTRUNE_TEST_MAIN(TestFormDraft)
#include "test_form_draft.moc"
