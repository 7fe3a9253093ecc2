#include "controllers/credential_list.h"

namespace kestrune::credential_list {

QVariantMap compute_counts(const QVariantList &, const QVariantList &) { return {}; }
QVariantList filter_records(const QVariantList &, const QString &, const QString &) { return {}; }
void sort_records(QVariantList &, bool) {}
QVariantList filter_and_sort(const QVariantList &, const QString &, const QString &, const QString &) { return {}; }
QVariantMap find_by_id(const QVariantList &, const QString &) { return {}; }

} // namespace kestrune::credential_list
