// The one-job worker behind the asynchronous slots, without a bridge.
#include "controllers/background_job.h"
#include "support/test_env.h"

#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <semaphore>

using namespace kestrune;

class TestBackgroundJob : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void finish_runs_on_the_owners_thread_after_the_work()
    {
        BackgroundJob job;
        QSignalSpy running(&job, &BackgroundJob::runningChanged);
        std::binary_semaphore release(0);
        QThread *work_thread = nullptr;
        QThread *finish_thread = nullptr;
        bool was_running_in_finish = true;
        QVERIFY(job.start(
            "one", [&] { work_thread = QThread::currentThread(); release.acquire(); },
            [&] { finish_thread = QThread::currentThread(); was_running_in_finish = job.running(); }));
        QVERIFY(job.running());
        QCOMPARE(job.name(), QString("one"));
        QVERIFY(!job.start("two", [] {}, [] {}));  // one at a time
        release.release();
        QTRY_VERIFY(!job.running());
        QVERIFY(work_thread != QThread::currentThread());
        QCOMPARE(finish_thread, QThread::currentThread());
        QVERIFY(!was_running_in_finish);  // a finish step may start the next job
        QCOMPARE(running.count(), 2);
    }

    void abandon_waits_and_discards_instead_of_finishing()
    {
        BackgroundJob job;
        std::atomic<bool> work_done = false;
        bool finished = false, discarded = false;
        QVERIFY(job.start(
            "slow", [&] { QThread::msleep(200); work_done = true; }, [&] { finished = true; },
            [&] { discarded = work_done.load(); }));
        QCOMPARE(job.abandon(), QString("slow"));
        QVERIFY(discarded);  // ran after the work had returned
        QVERIFY(!job.running());
        QTest::qWait(50);
        QVERIFY(!finished);
        QCOMPARE(job.abandon(), QString());
        QVERIFY(job.start("next", [] {}, [&] { finished = true; }));
        QTRY_VERIFY(finished);
    }
};

KESTRUNE_TEST_MAIN(TestBackgroundJob)
#include "test_background_job.moc"
