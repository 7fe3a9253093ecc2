#include "services/logo_domain.h"

#include <stdexcept>

namespace kestrune::logos {

QString cleaned_name(const QString &) { throw std::runtime_error("not implemented"); }

const QList<QPair<QString, QString>> &brand_dictionary()
{
    static const QList<QPair<QString, QString>> dict;
    return dict;
}

QString brand_domain(const QString &) { return {}; }

QString _extract_domain(const QString &) { return {}; }

QString _resolve_domain(const QString &, const QString &) { throw std::runtime_error("not implemented"); }

} // namespace kestrune::logos
