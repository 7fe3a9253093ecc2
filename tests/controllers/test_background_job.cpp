// The one-job worker behind the asynchronous slots, without a bridge.
#include "controllers/background_job.h"
#include "support/test_env.h"

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>

#include <atomic>
#include <chrono>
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

    // Abandoning (what a lock does) never waits for the work: it returns
    // while the work is still blocked, a new job runs meanwhile, and when the
    // abandoned work ends its discard step runs instead of finish.
    void abandon_returns_at_once_and_drops_the_result()
    {
        BackgroundJob job;
        std::binary_semaphore release(0);
        std::atomic<bool> work_done = false;
        bool finished = false, discarded = false, discarded_after_work = false;
        QVERIFY(job.start(
            "slow",
            [&] {
                // Bounded, so that a wrong wait fails the test instead of hanging it.
                (void)release.try_acquire_for(std::chrono::seconds(60));
                work_done = true;
            },
            [&] { finished = true; }, [&] { discarded = true; discarded_after_work = work_done.load(); }));
        QCOMPARE(job.abandon(), QString("slow"));
        QVERIFY(!work_done.load());  // returned while the work is still blocked
        QVERIFY(!job.running());
        QVERIFY(!discarded);
        QCOMPARE(job.abandon(), QString());

        // The next job does not queue behind the abandoned work.
        bool next_finished = false;
        QVERIFY(job.start("next", [] {}, [&] { next_finished = true; }));
        QTRY_VERIFY(next_finished);
        QVERIFY(!work_done.load());

        release.release();
        QTRY_VERIFY(discarded);
        QVERIFY(discarded_after_work);
        QVERIFY(!finished);
    }

    // Work abandoned once it had already returned is discarded at once.
    void abandon_after_the_work_returned()
    {
        BackgroundJob job;
        std::atomic<bool> work_done = false;
        bool finished = false, discarded = false;
        QVERIFY(job.start("quick", [&] { work_done = true; }, [&] { finished = true; }, [&] { discarded = true; }));
        // Waited for without running events, so that the job is not answered yet.
        QDeadlineTimer deadline(60000);
        while (!work_done.load() && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QVERIFY(work_done.load());
        QCOMPARE(job.abandon(), QString("quick"));
        QTRY_VERIFY(discarded);
        QVERIFY(!finished);
    }

    // Destroying the job waits for abandoned work and discards it.
    void destruction_discards_what_is_left()
    {
        std::binary_semaphore release(0);
        bool discarded = false;
        {
            BackgroundJob job;
            QVERIFY(job.start(
                "left", [&] { (void)release.try_acquire_for(std::chrono::seconds(60)); }, [] {},
                [&] { discarded = true; }));
            job.abandon();
            release.release();
        }
        QVERIFY(discarded);
    }
};

KESTRUNE_TEST_MAIN(TestBackgroundJob)
#include "test_background_job.moc"
