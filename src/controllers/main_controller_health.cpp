// Password strength for the views, and the health report: started here, run
// by HealthCheck on a thread of its own, cancelled by locking, logging out
// and wiping (which also drop the last report).
#include "controllers/main_controller_p.h"

#include "controllers/health_check.h"
#include "database/db_manager.h"
#include "services/encryption_service.h"
#include "services/strength.h"

#include <QCryptographicHash>

namespace kestrune {

namespace {
const QString BREACH_LIST_PATH = QStringLiteral("breach_list_path");

// The rows as the report sees them: a new password is a new stored token
// (never opened here), and a move to or from the bin changes is_deleted;
// the texts a finding shows count too. Each part is length-prefixed.
QByteArray rows_fingerprint(const CredentialRows &rows)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    const auto add = [&](QByteArrayView part) {
        hash.addData(QByteArray::number(part.size()) + ':');
        hash.addData(part);
    };
    for (const CredentialRow &r : rows) {
        add(QByteArray::number(r.id));
        add(r.is_deleted ? QByteArrayView("d") : QByteArrayView("-"));
        add(r.password_blob());
        add(r.utf8(CredentialRow::Text::ServiceName));
        add(r.utf8(CredentialRow::Text::Username));
        add(r.utf8(CredentialRow::Text::Website));
        add(r.utf8(CredentialRow::Text::UpdatedAt));
    }
    return hash.result();
}
} // namespace

void MainController::_update_health_outdated()
{
    const bool outdated = !health_report_.isEmpty() && health_check_ == nullptr
                          && rows_fingerprint(listing_.rows()) != health_rows_of_report_;
    if (outdated == health_outdated_)
        return;
    health_outdated_ = outdated;
    Q_EMIT healthReportOutdatedChanged();
}

int MainController::masterPasswordConfirmBelow() const
{
    return strength::CONFIRM_BELOW_SCORE;
}

QVariantMap MainController::passwordStrength(const QString &password, const QVariantList &userInputs)
{
    return run_slot(QVariantMap(), [&] {
        QStringList inputs;
        for (const QVariant &value : userInputs) {
            const QString text = value.toString();
            if (!text.isEmpty())
                inputs.append(text);
        }
        const strength::Estimate estimate = strength::estimate(password, inputs);
        return QVariantMap{
            {QStringLiteral("score"), estimate.score},
            {QStringLiteral("guesses_log10"), estimate.guesses_log10},
            {QStringLiteral("crack_time"), estimate.crack_time},
            {QStringLiteral("crack_text"), estimate.crack_text},
            {QStringLiteral("label"), estimate.label},
            {QStringLiteral("summary"), estimate.summary},
            {QStringLiteral("warning"), estimate.warning},
        };
    });
}

void MainController::startHealthCheck()
{
    run_slot([&] {
        touch();
        const EncryptionService *service = get_encryption_service();
        if (!_is_unlocked() || !service || !service->has_key())
            return;
        const qint64 user_id = *active_user_id_;
        const QString breach_path =
            db_->get_setting(user_id, BREACH_LIST_PATH, QString()).value_or(QString());
        const bool was_running = health_check_ != nullptr;
        if (health_check_)
            health_check_.reset();  // cancels it; its results are dropped
        auto check = std::make_unique<HealthCheck>(*db_, user_id, service->clone(),
                                                   QStringList{userName(), userEmail()}, breach_path);
        connect(check.get(), &HealthCheck::progress, this, &MainController::healthProgress);
        connect(check.get(), &HealthCheck::finished, this, [this](const QVariantMap &report) {
            // The check is over; its object goes once this signal has returned.
            if (health_check_)
                health_check_.release()->deleteLater();
            health_rows_of_report_ = health_rows_at_start_;
            _set_health_report(report);
            Q_EMIT healthCheckRunningChanged();
            Q_EMIT healthReportReady(report);
        });
        health_check_ = std::move(check);
        health_rows_at_start_ = rows_fingerprint(listing_.rows());
        if (!was_running)
            Q_EMIT healthCheckRunningChanged();
    });
}

void MainController::cancelHealthCheck()
{
    run_slot([&] {
        if (!health_check_)
            return;
        health_check_.reset();
        Q_EMIT healthCheckRunningChanged();
    });
}

void MainController::_stop_health_check()
{
    const bool was_running = health_check_ != nullptr;
    health_check_.reset();
    _set_health_report({});
    if (was_running)
        Q_EMIT healthCheckRunningChanged();
}

void MainController::_set_health_report(const QVariantMap &report)
{
    if (report.isEmpty() && health_report_.isEmpty())
        return;
    health_report_ = report;
    Q_EMIT healthReportChanged();
    _update_health_outdated();
}

} // namespace kestrune
