#include "session/form_draft.h"

#include "core/secure_wipe.h"

namespace kestrune {

namespace {

// Wipes the buffer of every text the map holds alone (a text shared with
// another map is left to its other holder).
void wipe_texts(QVariantMap &form)
{
    for (auto it = form.begin(); it != form.end(); ++it) {
        if (it->metaType().id() != QMetaType::QString)
            continue;
        QString *text = static_cast<QString *>(it->data());  // detaches the variant's own copy
        if (text->isDetached())
            secure_wipe(text->data(), std::size_t(text->size()) * sizeof(QChar));
    }
    form.clear();
}

} // namespace

void FormDraft::keep(qint64 account, const QVariantMap &form)
{
    clear();
    if (account == 0 || form.isEmpty())
        return;
    owner_ = account;
    form_ = form;
}

QVariantMap FormDraft::take(qint64 account)
{
    if (!held_for(account)) {
        clear();
        return {};
    }
    QVariantMap out = form_;
    form_.clear();  // the caller's copy now holds the only reference
    owner_ = 0;
    return out;
}

void FormDraft::clear()
{
    wipe_texts(form_);
    owner_ = 0;
}

} // namespace kestrune
