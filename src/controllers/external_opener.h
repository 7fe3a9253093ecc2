#pragma once
// Opens a web link or a local folder with the desktop's handler, and says so
// when nothing could: xdg-open answers with its exit status when no browser
// or file manager is set up, which the desktop services call hides.
#include <QObject>
#include <QString>
#include <QUrl>

class QProcess;

namespace kestrune {

class ExternalOpener : public QObject {
    Q_OBJECT
public:
    // program: the opener run with the URL as its one argument (xdg-open;
    // the tests give another real program).
    explicit ExternalOpener(QString program = QStringLiteral("xdg-open"), QObject *parent = nullptr);

    // Only http, https and file URLs are opened; false at once for any other
    // (nothing is run). A later failure is reported by failed().
    bool open(const QUrl &url);

    // Plain words for the views: what could not be opened.
    static QString failure_text(const QUrl &url);

Q_SIGNALS:
    void failed(const QUrl &url, const QString &message);

private:
    QString program_;
};

} // namespace kestrune
