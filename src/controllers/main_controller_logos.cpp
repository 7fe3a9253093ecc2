// Logos for the credential rows, from the process-wide resolver.
#include "controllers/main_controller_p.h"

#include "services/logo_manager.h"

namespace kestrune {

QString MainController::resolveLogo(const QString &name, const QString &website)
{
    return run_slot(QString(), [&] {
        touch();
        if (!logos_)
            return QString();
        const LogoAnswer answer = logos_->get_logo_path(name, website);
        if (!answer.available || answer.path.isEmpty())
            return QString();
        // Plain prefixing, not a URL conversion: "/tmp/x.png" gives "file:////tmp/x.png".
        QString path = answer.path;
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QStringLiteral("file:///") + path;
    });
}

} // namespace kestrune
