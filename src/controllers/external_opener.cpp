/*
 * Hands a URL to the desktop and reports the outcome in two steps. The return value of open only
 * tells whether the URL was accepted; a handler's failure comes through failed, on Windows before
 * open returns and elsewhere once the started process ends or cannot start.
 */
#include "controllers/external_opener.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QProcess>

namespace kestrune {

ExternalOpener::ExternalOpener(QString program, QObject *parent) : QObject(parent), program_(std::move(program)) {}

QString ExternalOpener::failure_text(const QUrl &url)
{
    if (url.isLocalFile())
        return QCoreApplication::translate("ExternalOpener", "No file manager could open %1.")
            .arg(url.toLocalFile());
    return QCoreApplication::translate("ExternalOpener", "No web browser could open %1. Copy the address instead.")
        .arg(url.toDisplayString());
}

bool ExternalOpener::open(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") && scheme != QLatin1String("file")))
        return false;
#ifdef Q_OS_WIN
    if (!QDesktopServices::openUrl(url))
        Q_EMIT failed(url, failure_text(url));
    return true;
#else
    // The URL is one argument of the program: no shell reads it.
    auto *process = new QProcess(this);
    process->setProgram(program_);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Only a failed start is handled here, since QProcess then emits no finished signal. A crash
    // emits both signals and is left to the finished handler, so one failure is reported once.
    connect(process, &QProcess::errorOccurred, this, [this, process, url](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        // No opener program at all: the desktop services may still know one.
        process->deleteLater();
        if (!QDesktopServices::openUrl(url))
            Q_EMIT failed(url, failure_text(url));
    });
    connect(process, &QProcess::finished, this, [this, process, url](int code, QProcess::ExitStatus status) {
        process->deleteLater();
        if (status != QProcess::NormalExit || code != 0)
            Q_EMIT failed(url, failure_text(url));
    });
    // Both handlers are connected before the start, so that no early failure is missed.
    process->start();
    return true;
#endif
}

} // namespace kestrune
