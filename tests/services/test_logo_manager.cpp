// The resolver's lookup order, caches and workers, with real files in
// temporary directories and downloads from a local HTTPS server.
#include "services/logo_fetch_worker.h"
#include "services/logo_manager.h"
#include "support/https_server.h"
#include "support/test_env.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>

using namespace kestrune;
using kestrune::test::HttpResponse;
using kestrune::test::HttpsServer;

namespace {

// Returns the 8-byte PNG signature followed by 'p' filler up to size bytes. It has the signature
// of a PNG but cannot be decoded as an image, so the size checks on shipped images need real
// files. The default of 700 lies above the 500 bytes that cache_file_size() expects to be refused.
// A size below 8 still gives the 8 signature bytes, because a negative fill count makes an empty
// array.
QByteArray png(qsizetype size = 700)
{
    QByteArray b("\x89PNG\r\n\x1a\n", 8);
    b.append(QByteArray(size - b.size(), 'p'));
    return b;
}

// The checks return from this helper only, so by default a failed write marks the test as failed
// while the calling test runs on. QFile does not create directories: the parent of path must
// already exist, which is why tests that write into cache_dir_ build a manager first.
void write_file(const QString &path, const QByteArray &content)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(content), content.size());
}

// Path and query under which the server sees the first request for a domain, such as
// "/case.example.com?size=128". Tests use it both to register a response and to count requests, so
// it has to match the worker's request exactly.
QByteArray first_source(const QString &domain) { return "/" + domain.toUtf8() + "?size=128"; }

} // namespace

// Each test gets new directories from init() and builds its manager with make_manager(), but all
// of them share one server. Tests that download therefore use domain names of their own, and
// counts are taken per domain or compared with a value read at the start. Besides the answers, the
// tests read the manager's memory_cache_, pending_fetches_, workers_ and failed_domains_ directly,
// to tell apart the ways an answer can come about.
class TestLogoManager : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void creates_owner_only_cache_dir();
    void unusable_cache_dir_throws();
    void builtin_images_data();
    void builtin_images();
    void builtin_by_name_sticks_to_domain();
    void cache_file_size_data();
    void cache_file_size();
    void letter_case_gives_separate_cache_files();
    void download_announced_to_every_name_that_asked();
    void private_hosts_are_never_looked_up();
    void pending_domain_answers_from_finished_file();
    void name_without_letters_is_not_looked_up();
    void failed_domain_answers_empty_until_new_manager();
    void downloads_disabled_starts_nothing();
    void destroying_with_running_worker();
    void process_wide_manager_paths();
    void shipped_builtin_images();

private:
    std::unique_ptr<LogoManager> make_manager();

    // Created once in initTestCase() and kept for the whole run, so routes set by one test are
    // still there in the next.
    std::unique_ptr<HttpsServer> server_;
    // Names a directory that does not exist until a manager is built on it.
    QString cache_dir_;
    QString builtin_dir_;
};

// Runs once before the tests; if the server cannot listen, Qt Test skips every test function.
void TestLogoManager::initTestCase()
{
    HttpsServer::trust_test_ca();
    server_ = std::make_unique<HttpsServer>();
    QVERIFY(server_->listen());
    const QString e = server_->host_entry();
    // The variable takes a comma-separated list. The same server is named three times, so a lookup
    // that moves on to a later entry still ends at this server. It is set before any test builds a
    // manager.
    qputenv("KESTRUNE_LOGO_HOSTS", (e + "," + e + "," + e).toUtf8());
}

// Qt Test calls this before every test function and every data row, so no cached file or built-in
// image carries over between rows.
void TestLogoManager::init()
{
    // Only the temporary directory exists at this point; the two levels below it are left for the
    // manager to create. builtin_dir_ exists at once, so images can be placed there before a
    // manager is built.
    cache_dir_ = kestrune::test::make_temp_dir("data") + "/Kestrune/logo_cache";
    builtin_dir_ = kestrune::test::make_temp_dir("builtin");
}

// A second call within one test gives a manager with empty memory over the same files on disk,
// which is how the tests stand in for a restart.
std::unique_ptr<LogoManager> TestLogoManager::make_manager()
{
    return std::make_unique<LogoManager>(cache_dir_, builtin_dir_);
}

void TestLogoManager::creates_owner_only_cache_dir()
{
    QVERIFY(!QFileInfo::exists(cache_dir_));
    auto m = make_manager();
    const QFileInfo info(cache_dir_);
    QVERIFY(info.isDir());
    // Qt's permission flags use one hex digit per class of user, so 0x0077 covers read, write and
    // execute for the group and for others. All six must be clear.
    QCOMPARE(info.permissions() & 0x0077, QFileDevice::Permissions());

    // An existing directory keeps its files.
    write_file(cache_dir_ + "/keep.png", "x");
    // The new manager is built before the assignment destroys the old one, so for a moment both
    // use the same directory.
    m = make_manager();
    QVERIFY(QFile::exists(cache_dir_ + "/keep.png"));
}

void TestLogoManager::unusable_cache_dir_throws()
{
    // A regular file as the parent makes creating the directory impossible for any user. A
    // directory without write permission would not stop a test run as root.
    const QString blocker = kestrune::test::make_temp_dir("blocked") + "/file";
    write_file(blocker, "not a directory");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, LogoManager(blocker + "/logo_cache", builtin_dir_));
}

void TestLogoManager::builtin_images_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("file");    // answered built-in file
    QTest::addColumn<QString>("domain");  // memory cache key

    QTest::newRow("by domain") << "Anything" << "https://www.example.com/login" << "example.com.png"
                               << "example.com";
    // With no website the domain comes from the name: "My Bank" is cleaned to "mybank" and keyed
    // as "mybank.com". The built-in directory has no mybank.com.png, so the answer is the file
    // named after the cleaned name.
    QTest::newRow("by cleaned name") << "My Bank" << "" << "mybank.png" << "mybank.com";
    // "My-Bank!" also cleans to "mybank". The image is found by name, yet it is remembered under
    // the website's domain.
    QTest::newRow("name when domain has no image") << "My-Bank!" << "https://portal.mybank.example.com"
                                                   << "mybank.png" << "portal.mybank.example.com";
    QTest::newRow("domain before name") << "My Bank" << "example.com" << "example.com.png" << "example.com";
}

// Both images exist in every row, so a row shows which of them is chosen and not merely that one
// was found.
void TestLogoManager::builtin_images()
{
    QFETCH(QString, name);
    QFETCH(QString, website);
    QFETCH(QString, file);
    QFETCH(QString, domain);
    write_file(builtin_dir_ + "/example.com.png", png());
    write_file(builtin_dir_ + "/mybank.png", png());
    auto m = make_manager();

    const LogoAnswer a = m->get_logo_path(name, website);
    QVERIFY(a.available);
    QCOMPARE(a.path, QDir(builtin_dir_).filePath(file));
    QCOMPARE(m->memory_cache_.value(domain), a.path);
    // A single entry means that a match by name is stored under the domain alone, with no second
    // key for the name.
    QCOMPARE(m->memory_cache_.size(), 1);
    QVERIFY(m->workers_.isEmpty());
    QVERIFY(server_->requests().isEmpty() || server_->count(first_source(domain)) == 0);
}

void TestLogoManager::builtin_by_name_sticks_to_domain()
{
    write_file(builtin_dir_ + "/mybank.png", png());
    auto m = make_manager();
    const QString image = QDir(builtin_dir_).filePath("mybank.png");
    QCOMPARE(m->get_logo_path("My Bank", "shared.example.com").path, image);
    // Same domain, another name: the memory cache answers with the same image.
    QFile::remove(image);
    const LogoAnswer again = m->get_logo_path("Someone Else", "https://shared.example.com/");
    QVERIFY(again.available);
    QCOMPARE(again.path, image);
    QVERIFY(m->workers_.isEmpty());
}

// The limit lies between the first two rows: a cached file must be larger than 500 bytes to count
// as a logo.
void TestLogoManager::cache_file_size_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("valid");
    QTest::newRow("500 bytes") << 500 << false;
    QTest::newRow("501 bytes") << 501 << true;
    QTest::newRow("empty") << 0 << false;
}

void TestLogoManager::cache_file_size()
{
    QFETCH(int, size);
    QFETCH(bool, valid);
    auto m = make_manager();
    m->set_downloads_enabled(false);  // this test is about the disk lookup
    // Each row has its own domain, for example size500.example.com, so routes on the shared server
    // do not mix between rows.
    const QString domain = QStringLiteral("size%1.example.com").arg(size);
    const QString path = logo_cache_file_path(cache_dir_, domain);
    // png() cannot go below 8 bytes, so size 0 is made as png(8).left(0). The 500 and 501 byte
    // files both start with the PNG signature, which leaves the length as their only relevant
    // difference.
    write_file(path, png(qMax(size, 8)).left(size));

    const LogoAnswer a = m->get_logo_path("Sized", domain);
    QCOMPARE(a.available, valid);
    QCOMPARE(a.path, valid ? path : QString());
    QCOMPARE(QFile::exists(path), valid);  // an invalid file is deleted at lookup
    QCOMPARE(m->memory_cache_.contains(domain), valid);

    // With downloads on, the invalid file's domain is downloaded again.
    if (!valid) {
        // The same manager is used on purpose: a miss while downloads are off must not be
        // remembered as a failure, or no worker would start here.
        m->set_downloads_enabled(true);
        server_->route(first_source(domain), HttpResponse::ok("image/png", png(900)));
        // The spy has to exist before the lookup that starts the worker, otherwise the signal
        // could be missed.
        QSignalSpy updated(m.get(), &LogoManager::logoUpdated);
        QVERIFY(!m->get_logo_path("Sized", domain).available);
        QCOMPARE(m->workers_.size(), 1);
        QVERIFY(updated.wait(30000));
        QCOMPARE(kestrune::test::read_file(path), png(900));
    }
}

void TestLogoManager::letter_case_gives_separate_cache_files()
{
    auto m = make_manager();
    // With downloads off, the second lookup can be answered only from files or memory, and it
    // leaves no worker behind.
    m->set_downloads_enabled(false);
    const QString lower = logo_cache_file_path(cache_dir_, "case.example.com");
    write_file(lower, png(800));
    QVERIFY(m->get_logo_path("Case", "https://case.example.com").available);
    // "WWW." is not stripped and the case is kept: a different domain, no file.
    QVERIFY(!m->get_logo_path("Case", "https://WWW.Case.example.com").available);
    // Only the hit is remembered; the miss for the other spelling adds no entry.
    QCOMPARE(m->memory_cache_.size(), 1);
    QVERIFY(m->memory_cache_.contains("case.example.com"));
}

void TestLogoManager::download_announced_to_every_name_that_asked()
{
    // Two rows of one domain ask while it downloads: one worker, and each
    // row hears of the logo once (a name that asks twice, once).
    const QString domain = QStringLiteral("shared-download.example.com");
    server_->route(first_source(domain), HttpResponse::ok("image/png", png(1200)));
    auto m = make_manager();
    QSignalSpy updated(m.get(), &LogoManager::logoUpdated);

    QCOMPARE(m->get_logo_path("First Name", domain).available, false);
    QCOMPARE(m->get_logo_path("Second Name", "https://www." + domain + "/x").available, false);
    QCOMPARE(m->get_logo_path("First Name", domain).available, false);
    QCOMPARE(m->workers_.size(), 1);
    QCOMPARE(m->pending_fetches_.keys(), QStringList{domain});

    // Waits for the worker to be gone and not for the first signal, because the checks below need
    // both signals to have arrived. The macro runs the event loop, without which the worker's
    // notifications would not be delivered.
    QTRY_VERIFY_WITH_TIMEOUT(m->workers_.isEmpty(), 30000);
    const QString path = logo_cache_file_path(cache_dir_, domain);
    QCOMPARE(updated.size(), 2);
    // Names are told in the order in which they first asked.
    QCOMPARE(updated.at(0), (QVariantList{QStringLiteral("First Name"), path}));
    QCOMPARE(updated.at(1), (QVariantList{QStringLiteral("Second Name"), path}));
    QVERIFY(m->pending_fetches_.isEmpty());
    QCOMPARE(server_->count(first_source(domain)), 1);

    // The file is there by now, so the answer is immediate and no further signal follows.
    const LogoAnswer a = m->get_logo_path("Third Name", domain);
    QVERIFY(a.available);
    QCOMPARE(a.path, path);
    QCOMPARE(updated.size(), 2);
}

void TestLogoManager::private_hosts_are_never_looked_up()
{
    // Websites on a private network, addresses and host:port values answer
    // from the built-in images and the cache only; no worker, no request.
    write_file(builtin_dir_ + "/nas.png", png());
    auto m = make_manager();
    const qsizetype requests_before = server_->requests().size();
    // One host of each kind: a .local name, a private IPv4 address with a port, a name without a
    // dot, a .corp name with a port, a home.arpa name and an IPv6 address in brackets.
    const QStringList websites = {"https://nas.local/ui", "http://192.168.1.10:5000", "intranet",
                                  "https://wiki.corp:8443/", "printer.home.arpa", "https://[fd00::1]/"};
    for (const QString &website : websites)
        QVERIFY2(!m->get_logo_path("Box", website).available, qPrintable(website));
    QVERIFY(m->get_logo_path("NAS", "https://nas.local/").available);  // the built-in image by name
    QVERIFY(m->workers_.isEmpty());
    QVERIFY(m->pending_fetches_.isEmpty());
    // Being refused a lookup is not the same as having failed one: such hosts are not entered
    // among the failed domains.
    QVERIFY(m->failed_domains_.isEmpty());
    // Gives a request that should not have been sent time to reach the server before the count is
    // compared.
    QTest::qWait(200);
    QCOMPARE(server_->requests().size(), requests_before);
}

void TestLogoManager::pending_domain_answers_from_finished_file()
{
    const QString domain = QStringLiteral("appears.example.com");
    server_->route(first_source(domain), HttpResponse::ok("image/png", png(2048)));
    auto m = make_manager();
    QSignalSpy updated(m.get(), &LogoManager::logoUpdated);
    QVERIFY(!m->get_logo_path("Appears", domain).available);

    // Without running this thread's event loop the worker's notifications
    // stay queued, so the domain is still pending when its file appears.
    const QString path = logo_cache_file_path(cache_dir_, domain);
    QElapsedTimer waited;
    waited.start();
    // A plain sleep loop is needed here. QTRY_VERIFY or qWait would run the event loop, deliver
    // the worker's notifications and end the pending state this test depends on.
    while (!QFile::exists(path) && waited.elapsed() < 30000)
        QThread::msleep(20);
    QVERIFY(QFile::exists(path));
    QVERIFY(m->pending_fetches_.contains(domain));

    const LogoAnswer a = m->get_logo_path("Other", domain);
    QVERIFY(a.available);
    QCOMPARE(a.path, path);
    // The worker is still listed, although its file is written, because its removal also waits for
    // this thread's event loop.
    QCOMPARE(m->workers_.size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(m->workers_.isEmpty(), 30000);
    // "Other" received its path directly and is not added to the waiting names, so only "Appears"
    // is told.
    QCOMPARE(updated.size(), 1);
    QCOMPARE(updated.first().at(0).toString(), QStringLiteral("Appears"));
}

// A name without letters gives the domain ".com", whose empty first label
// does not map as a host name: it is never sent to the services.
void TestLogoManager::name_without_letters_is_not_looked_up()
{
    // The route would answer with an image, so a lookup sent by mistake would succeed instead of
    // ending in a 404.
    server_->route(first_source(".com"), HttpResponse::ok("image/png", png()));
    auto m = make_manager();
    QVERIFY(!m->get_logo_path("***", "").available);
    QVERIFY(m->pending_fetches_.isEmpty());
    QVERIFY(m->workers_.isEmpty());
}

void TestLogoManager::failed_domain_answers_empty_until_new_manager()
{
    const QString domain = QStringLiteral("offline.example.com");  // every source 404
    auto m = make_manager();
    QSignalSpy updated(m.get(), &LogoManager::logoUpdated);
    QVERIFY(!m->get_logo_path("Offline", domain).available);
    // A failed download emits no logoUpdated, so the end of the worker is the event to wait for.
    QTRY_VERIFY_WITH_TIMEOUT(m->workers_.isEmpty(), 30000);
    QVERIFY(m->failed_domains_.contains(domain));
    QVERIFY(m->pending_fetches_.isEmpty());
    QCOMPARE(server_->count(first_source(domain)), 1);

    // The network comes back; this process still answers empty and asks nothing.
    server_->route(first_source(domain), HttpResponse::ok("image/png", png()));
    const LogoAnswer again = m->get_logo_path("Offline", domain);
    QVERIFY(!again.available);
    QVERIFY(again.path.isEmpty());
    QVERIFY(m->workers_.isEmpty());
    QCOMPARE(server_->count(first_source(domain)), 1);
    QCOMPARE(updated.size(), 0);

    // A new resolver (a restart) tries again.
    m = make_manager();
    // The first spy was attached to the manager just destroyed, so the new one needs its own.
    QSignalSpy updated2(m.get(), &LogoManager::logoUpdated);
    QVERIFY(!m->get_logo_path("Offline", domain).available);
    QVERIFY(updated2.wait(30000));
    // The server's count runs across both managers: one request from the failed attempt and one
    // from this one.
    QCOMPARE(server_->count(first_source(domain)), 2);
    QVERIFY(m->get_logo_path("Offline", domain).available);
}

void TestLogoManager::downloads_disabled_starts_nothing()
{
    write_file(builtin_dir_ + "/example.com.png", png());
    auto m = make_manager();
    // Written after make_manager(), since building the manager is what creates the cache
    // directory.
    write_file(logo_cache_file_path(cache_dir_, "cached.example.com"), png(900));
    const QString domain = QStringLiteral("private.example.com");
    server_->route(first_source(domain), HttpResponse::ok("image/png", png()));
    m->set_downloads_enabled(false);
    QVERIFY(!m->downloads_enabled());

    QVERIFY(!m->get_logo_path("Private", domain).available);
    QVERIFY(!m->get_logo_path("Private", domain).available);
    QVERIFY(m->workers_.isEmpty());
    QVERIFY(m->pending_fetches_.isEmpty());
    // Asking while downloads are off leaves no trace, neither pending nor failed. The end of this
    // test depends on it: the same manager starts a worker for the same domain as soon as
    // downloads are on again.
    QVERIFY(m->failed_domains_.isEmpty());
    QVERIFY(m->get_logo_path("Builtin", "example.com").available);
    QVERIFY(m->get_logo_path("Cached", "cached.example.com").available);
    QTest::qWait(200);
    QCOMPARE(server_->count(first_source(domain)), 0);

    m->set_downloads_enabled(true);
    QSignalSpy updated(m.get(), &LogoManager::logoUpdated);
    QVERIFY(!m->get_logo_path("Private", domain).available);
    QCOMPARE(m->workers_.size(), 1);
    QVERIFY(updated.wait(30000));
}

void TestLogoManager::destroying_with_running_worker()
{
    // The server never answers; the resolver goes away while its worker waits.
    const QString domain = QStringLiteral("stalled.example.com");
    HttpResponse stall = HttpResponse::ok("image/png", png());
    stall.mode = HttpResponse::Mode::Stall;
    server_->route(first_source(domain), stall);
    // Turns any warning that mentions QThread into a failure for the rest of this test, so a
    // thread handled wrongly at shutdown does not pass unnoticed.
    QTest::failOnWarning(QRegularExpression("QThread"));
    auto m = make_manager();
    QVERIFY(!m->get_logo_path("Stalled", domain).available);
    // Waits until the request has reached the server, so that the worker is really in the middle
    // of a transfer when the manager is destroyed.
    QTRY_COMPARE_WITH_TIMEOUT(server_->count(first_source(domain)), 1, 30000);
    // QPointer becomes null when its object is destroyed, which lets the last check see the
    // deletion without touching freed memory.
    QPointer<LogoFetchWorker> worker = m->workers_.value(0);
    QVERIFY(worker);
    // No event loop runs between this line and the check, so the manager's destructor has to stop
    // and delete the worker before it returns.
    m.reset();
    QVERIFY(!worker);  // stopped and deleted, not left running
}

void TestLogoManager::process_wide_manager_paths()
{
    LogoManager *m = get_logo_manager();
    // Repeated calls return the same object, so its state lasts for the whole process, unlike that
    // of the managers the other tests build.
    QCOMPARE(get_logo_manager(), m);
    const QString expected = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
        + "/Kestrune/logo_cache";
    QCOMPARE(m->cache_dir(), expected);
    // The data location itself ends in "/Kestrune" and the manager appends its own
    // "Kestrune/logo_cache", hence the doubled name. Changing either part would move the cache
    // away from files already stored.
    QVERIFY(expected.endsWith("/Kestrune/Kestrune/logo_cache"));
    QVERIFY(QFileInfo(expected).isDir());
    QVERIFY(m->builtin_dir().endsWith("/assets/logos"));
}

void TestLogoManager::shipped_builtin_images()
{
    // The images in the resource tree are found by both name rules and load.
    LogoManager m(cache_dir_, QStringLiteral(KESTRUNE_SOURCE_ROOT) + "/kestrune/assets/logos");
    // A missing shipped image then shows up as an unavailable answer and cannot be covered by a
    // download.
    m.set_downloads_enabled(false);
    const LogoAnswer by_domain = m.get_logo_path("Example", "https://www.example.com/");
    const LogoAnswer by_name = m.get_logo_path("My Bank", "");
    QVERIFY(by_domain.available);
    QVERIFY(by_name.available);
    QVERIFY(by_name.path.endsWith("/mybank.png"));
    // Loading through QImage proves that the file decodes; an unreadable file would give a null
    // image of size 0 x 0.
    QCOMPARE(QImage(by_domain.path).size(), QSize(128, 128));
    QCOMPARE(QImage(by_name.path).size(), QSize(128, 128));
}

KESTRUNE_TEST_MAIN(TestLogoManager)
#include "test_logo_manager.moc"
