// Domain rules: which domain keys a credential's logo.
#include "services/logo_domain.h"
#include "support/test_env.h"

using namespace kestrune::logos;

class TestLogoDomain : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void extract_domain_data();
    void extract_domain();
    void resolve_domain_data();
    void resolve_domain();
    void cleaned_name_data();
    void cleaned_name();
    void brand_dictionary_keys_and_aliases();
    void public_host_names_data();
    void public_host_names();
    void ace_hosts_data();
    void ace_hosts();
    void public_addresses_data();
    void public_addresses();
};

void TestLogoDomain::extract_domain_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("domain");

    QTest::newRow("scheme, www and path") << "https://www.example.com/login?x=1" << "example.com";
    QTest::newRow("no scheme") << "www.example.com/login" << "example.com";
    QTest::newRow("bare host") << "example.com" << "example.com";
    QTest::newRow("query ends host") << "example.com?next=/a" << "example.com";
    QTest::newRow("fragment ends host") << "https://example.com#top" << "example.com";
    QTest::newRow("capital WWW kept") << "https://WWW.Example.com" << "WWW.Example.com";
    QTest::newRow("mixed case kept") << "Example.COM" << "Example.COM";
    QTest::newRow("www only once") << "www.www.example.com" << "www.example.com";
    QTest::newRow("port kept") << "https://example.com:8443/x" << "example.com:8443";
    QTest::newRow("port without scheme") << "example.com:8080" << "example.com:8080";
    QTest::newRow("user info dropped") << "https://alice:s3cret@www.example.com/" << "example.com";
    QTest::newRow("last @ counts") << "https://a@b@example.com" << "example.com";
    QTest::newRow("user info without scheme") << "bob@example.com" << "example.com";
    QTest::newRow("other valid scheme") << "ftp+x-1.2://files.example.org" << "files.example.org";
    QTest::newRow("ipv6 literal") << "https://[::1]:8080/" << "[::1]:8080";
    QTest::newRow("surrounding spaces") << "  https://example.com  " << "example.com";

    QTest::newRow("empty") << "" << "";
    QTest::newRow("space in scheme") << "ht tp://example.com" << "";
    QTest::newRow("scheme starts with digit") << "1http://example.com" << "";
    QTest::newRow("scheme colon without slashes") << "mailto:me@example.com://x" << "";
    QTest::newRow("empty scheme") << "://example.com" << "";
    QTest::newRow("empty authority") << "https:///path" << "";
    QTest::newRow("only user info") << "https://user@/x" << "";
    QTest::newRow("only www.") << "https://www./x" << "";
    QTest::newRow("open bracket") << "https://[::1/x" << "";
    QTest::newRow("close bracket") << "https://::1]/x" << "";
    QTest::newRow("open bracket without scheme") << "[example.com" << "";
}

void TestLogoDomain::extract_domain()
{
    QFETCH(QString, url);
    QFETCH(QString, domain);
    QCOMPARE(_extract_domain(url), domain);
}

void TestLogoDomain::resolve_domain_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("domain");

    QTest::newRow("website wins over brand") << "Google" << "https://www.mybank.example/a" << "mybank.example";
    QTest::newRow("Gmail") << "Gmail" << "" << "google.com";
    QTest::newRow("GMAIL") << "GMAIL" << "" << "google.com";
    QTest::newRow("Google") << "Google" << "" << "google.com";
    QTest::newRow("Meta alias") << "Meta" << "" << "facebook.com";
    QTest::newRow("X alias") << "X" << "" << "twitter.com";
    QTest::newRow("brand after cleaning") << " Git-Hub! " << "" << "github.com";
    QTest::newRow("plain name") << "My Bank" << "" << "mybank.com";
    QTest::newRow("no letters or digits") << "!!! ***" << "" << ".com";
    QTest::newRow("empty name") << "" << "" << ".com";
    QTest::newRow("non-ASCII only") << "Ünïcødé" << "" << "ncd.com";
    QTest::newRow("bad website falls back to name") << "Slack" << "ht tp://slack.example" << "slack.com";
    QTest::newRow("bracket error falls back") << "My Bank" << "https://[mybank" << "mybank.com";
}

void TestLogoDomain::resolve_domain()
{
    QFETCH(QString, name);
    QFETCH(QString, website);
    QFETCH(QString, domain);
    QCOMPARE(_resolve_domain(name, website), domain);
}

void TestLogoDomain::cleaned_name_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("spaces and case") << "My Bank 24" << "mybank24";
    QTest::newRow("punctuation") << "a.b-c_d@e" << "abcde";
    QTest::newRow("accented letters vanish") << "Café" << "caf";
    // Unicode lower-casing maps the Kelvin sign to an ASCII "k".
    QTest::newRow("kelvin sign") << QString::fromUtf8("\u212Aey") << "key";
    QTest::newRow("nothing left") << "★ ☆" << "";
}

void TestLogoDomain::cleaned_name()
{
    QFETCH(QString, name);
    QFETCH(QString, cleaned);
    QCOMPARE(kestrune::logos::cleaned_name(name), cleaned);
}

void TestLogoDomain::brand_dictionary_keys_and_aliases()
{
    const QStringList expected_keys = {
        "google", "github", "amazon", "apple", "facebook", "meta", "linkedin", "twitter",
        "x", "netflix", "spotify", "slack", "discord", "dropbox", "microsoft", "outlook",
        "gmail", "adobe", "figma", "notion", "zoom", "reddit", "paypal", "stripe",
        "binance", "coinbase", "openai", "whatsapp", "telegram", "signal"};
    QStringList keys;
    for (const auto &entry : brand_dictionary()) {
        keys.append(entry.first);
        // A bare host: no scheme, no "www.", no path.
        QVERIFY2(!entry.second.contains(QLatin1Char('/')) && !entry.second.startsWith("www.")
                     && entry.second.contains(QLatin1Char('.')),
                 qPrintable(entry.second));
    }
    QCOMPARE(keys, expected_keys);
    QCOMPARE(brand_domain("meta"), brand_domain("facebook"));
    QCOMPARE(brand_domain("x"), brand_domain("twitter"));
    QCOMPARE(brand_domain("gmail"), brand_domain("google"));
    QCOMPARE(brand_domain("google"), QStringLiteral("google.com"));
    QCOMPARE(brand_domain("notabrand"), QString());
}

void TestLogoDomain::public_host_names_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("asked");  // may go to the icon services

    QTest::newRow("public name") << "example.com" << true;
    QTest::newRow("subdomain") << "portal.mybank.co.uk" << true;
    QTest::newRow("capitals") << "GitHub.COM" << true;
    QTest::newRow("trailing dot") << "example.com." << true;
    QTest::newRow("non-ASCII name") << QString::fromUtf8("b\u00fccher.de") << true;
    QTest::newRow("looks like a suffix inside") << "local.example.com" << true;
    QTest::newRow("suffix as part of a label") << "mylan.com" << true;

    QTest::newRow("empty") << "" << false;
    QTest::newRow("ipv4") << "192.168.1.10" << false;
    QTest::newRow("loopback") << "127.0.0.1" << false;
    QTest::newRow("short ipv4 spelling") << "127.1" << false;
    QTest::newRow("ipv4 as one number") << "2130706433" << false;
    QTest::newRow("hex ipv4") << "0x7f.0.0.1" << false;
    QTest::newRow("numeric last label") << "10.20.30" << false;
    QTest::newRow("ipv6 in brackets") << "[::1]" << false;
    QTest::newRow("ipv6 with port") << "[fd00::1]:8443" << false;
    QTest::newRow("name with port") << "example.com:8443" << false;
    QTest::newRow("ipv4 with port") << "192.168.1.10:5000" << false;
    QTest::newRow("single label") << "intranet" << false;
    QTest::newRow("localhost") << "localhost" << false;
    QTest::newRow("single label, trailing dot") << "router." << false;
    const QStringList suffixes{"local", "lan", "home", "internal", "intranet", "corp", "private", "home.arpa",
                               "localhost"};
    for (const QString &suffix : suffixes) {
        QTest::addRow("under .%s", qPrintable(suffix)) << "nas." + suffix << false;
        QTest::addRow(".%s in capitals", qPrintable(suffix)) << "Box." + suffix.toUpper() + "." << false;
    }
    QTest::newRow("home.arpa itself") << "home.arpa" << false;
    // Reserved and common private names.
    for (const char *name : {"nas.localdomain", "fritz.box", "my.fritz.box", "pi.hole", "shop.test",
                             "www.example", "x.invalid", "abcdefghijklmnop.onion"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << false;
    // Spellings that would slip past a check of the text as it stands.
    QTest::newRow("full-width .local") << QString::fromUtf8("nas.\uFF4C\uFF4F\uFF43\uFF41\uFF4C") << false;
    QTest::newRow("ideographic full stop") << QString::fromUtf8("nas\u3002local") << false;
    QTest::newRow("full-width full stop") << QString::fromUtf8("nas\uFF0Elocal") << false;
    QTest::newRow("halfwidth ideographic full stop") << QString::fromUtf8("nas\uFF61local") << false;
    QTest::newRow("soft hyphen") << QString::fromUtf8("nas.lo\u00ADcal") << false;
    QTest::newRow("soft hyphen in a public name") << QString::fromUtf8("exam\u00ADple.com") << false;
    QTest::newRow("zero-width space") << QString::fromUtf8("nas.loc\u200Bal") << false;
    QTest::newRow("right-to-left override") << QString::fromUtf8("example.\u202Emoc") << false;
    QTest::newRow("backslash") << "evil.com\\@nas.local" << false;
    QTest::newRow("trailing dots") << "nas.local.." << false;
    QTest::newRow("public name, two trailing dots") << "example.com.." << false;
    QTest::newRow("empty label") << "example..com" << false;
    QTest::newRow("leading dot") << ".example.com" << false;
    QTest::newRow("space") << "exa mple.com" << false;
    QTest::newRow("full-width public name") << QString::fromUtf8("\uFF45\uFF58\uFF41\uFF4D\uFF50\uFF4C\uFF45.com")
                                            << true;
    QTest::newRow("ideographic stop, public") << QString::fromUtf8("example\u3002com") << true;
}

void TestLogoDomain::ace_hosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("ace");
    QTest::newRow("ascii") << "Example.COM" << "example.com";
    QTest::newRow("umlaut") << QString::fromUtf8("b\u00fccher.de") << "xn--bcher-kva.de";
    QTest::newRow("full-width") << QString::fromUtf8("nas.\uFF4C\uFF4F\uFF43\uFF41\uFF4C") << "nas.local";
    QTest::newRow("ideographic stop") << QString::fromUtf8("nas\u3002local") << "nas.local";
    QTest::newRow("one trailing dot") << "example.com." << "example.com";
    QTest::newRow("soft hyphen") << QString::fromUtf8("nas.lo\u00ADcal") << "";
    QTest::newRow("zero-width joiner") << QString::fromUtf8("a\u200Db.com") << "";
    QTest::newRow("backslash") << "a\\b.com" << "";
    QTest::newRow("two trailing dots") << "a.com.." << "";
}

void TestLogoDomain::ace_hosts()
{
    QFETCH(QString, host);
    QFETCH(QString, ace);
    QCOMPARE(ace_host(host), ace);
}

void TestLogoDomain::public_addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("is_public");
    QTest::newRow("public v4") << "93.184.216.34" << true;
    QTest::newRow("public v6") << "2606:2800:220:1:248:1893:25c8:1946" << true;
    for (const char *a : {"127.0.0.1", "127.8.9.10", "10.1.2.3", "172.16.0.1", "172.31.255.255", "192.168.1.1",
                          "169.254.10.20", "100.64.0.1", "0.0.0.0", "224.0.0.1", "255.255.255.255", "192.0.2.1",
                          "::1", "::", "fe80::1", "fc00::1", "fd12:3456::1", "ff02::1", "::ffff:127.0.0.1",
                          "::ffff:192.168.0.1", "2001:db8::1", "2002:7f00:1::1"})
        QTest::addRow("%s", a) << QString::fromLatin1(a) << false;
    QTest::newRow("just outside 172.16/12") << "172.32.0.1" << true;
}

void TestLogoDomain::public_addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, is_public);
    const QHostAddress a(address);
    QVERIFY(!a.isNull());
    QCOMPARE(is_public_address(a), is_public);
}

void TestLogoDomain::public_host_names()
{
    QFETCH(QString, host);
    QFETCH(bool, asked);
    QCOMPARE(is_public_host_name(host), asked);
}

KESTRUNE_TEST_MAIN(TestLogoDomain)
#include "test_logo_domain.moc"
