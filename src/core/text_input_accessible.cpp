#include "core/text_input_accessible.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QMetaObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QString>

namespace kestrune::text_input_accessible {
namespace {

// QQuickTextInput's echo modes (TextInput.Normal, Password, NoEcho,
// PasswordEchoOnEdit): anything but Normal hides what is typed.
constexpr int ECHO_NORMAL = 0;

// The item's QML Accessible attached object: it exists once the item is
// accessible and holds the name, description and flags the views set.
QObject *attached_of(const QObject *item)
{
    const auto children = item->children();
    for (QObject *child : children) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

// The view's own property when the input declares it, else the attached
// object's: Qt Quick answers an empty Accessible.name for an input that hides
// its text, and puts the placeholder into Accessible.description over what the
// view bound.
QString own_or_attached(const QObject *item, const char *own, const QObject *attached, const char *key)
{
    const QVariant value = item->property(own);
    if (value.isValid())
        return value.toString();
    return attached ? attached->property(key).toString() : QString();
}

bool is_accessible(const QObject *item)
{
    const QObject *attached = attached_of(item);
    return attached != nullptr && !attached->property("ignored").toBool();
}

class TextInputAccessible final : public QAccessibleObject,
                                  public QAccessibleTextInterface,
                                  public QAccessibleActionInterface
{
public:
    explicit TextInputAccessible(QQuickItem *item) : QAccessibleObject(item), m_item(item) {}

    QQuickItem *item() const { return m_item.data(); }

    bool isValid() const override { return QAccessibleObject::isValid() && m_item; }

    QWindow *window() const override { return item() ? item()->window() : nullptr; }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface *>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    QAccessible::Role role() const override { return QAccessible::EditableText; }

    // Hidden echo, or marked as a password entry by the view.
    bool is_password() const
    {
        const QObject *attached = attached_of(item());
        return hides_text() || (attached && attached->property("passwordEdit").toBool());
    }
    bool hides_text() const { return item()->property("echoMode").toInt() != ECHO_NORMAL; }

    QAccessible::State state() const override
    {
        QAccessible::State st;
        QQuickItem *it = item();
        if (!it)
            return st;
        const QObject *attached = attached_of(it);
        st.editable = true;
        st.focusable = true;
        st.selectableText = true;
        st.readOnly = it->property("readOnly").toBool();
        st.passwordEdit = is_password();
        if (attached)
            st.searchEdit = attached->property("searchEdit").toBool();
        st.focused = it->hasActiveFocus();
        st.disabled = !it->isEnabled();
        const QRect r = rect();
        if (r.isNull() || !it->window() || !it->window()->isVisible() || !it->isVisible()
            || qFuzzyIsNull(it->opacity()))
            st.invisible = true;
        if (it->window() && !r.isNull()) {
            const QRect view(it->window()->mapToGlobal(QPoint(0, 0)), it->window()->size());
            if (!view.intersects(r))
                st.offscreen = true;
        }
        return st;
    }

    QString text(QAccessible::Text type) const override
    {
        QQuickItem *it = item();
        if (!it)
            return QString();
        const QObject *attached = attached_of(it);
        switch (type) {
        case QAccessible::Name:
            return own_or_attached(it, "accessibleName", attached, "name");
        case QAccessible::Description:
            return own_or_attached(it, "accessibleDescription", attached, "description");
        case QAccessible::Value:
            return shown_text();
        default:
            return QString();
        }
    }

    // What the Text interface and the value give out: the typed text only
    // while the input shows it, one mask character per typed character else.
    QString shown_text() const
    {
        QQuickItem *it = item();
        if (!it)
            return QString();
        if (!hides_text())
            return it->property("text").toString();
        QString mask = it->property("passwordCharacter").toString().left(1);
        if (mask.isEmpty())
            mask = QStringLiteral("\u25CF");
        return mask.repeated(characterCount());
    }

    QRect rect() const override
    {
        QQuickItem *it = item();
        if (!it || !it->window() || !it->isVisible() || qFuzzyIsNull(it->opacity()))
            return QRect();
        const QRectF scene = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
        return QRect(it->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }

    QAccessibleInterface *parent() const override
    {
        QQuickItem *it = item();
        if (!it)
            return nullptr;
        QQuickWindow *win = it->window();
        QQuickItem *content = win ? win->contentItem() : nullptr;
        for (QQuickItem *p = it->parentItem(); p; p = p->parentItem()) {
            if (p == content)
                return QAccessible::queryAccessibleInterface(win);
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(p))
                return iface;
        }
        return nullptr;
    }

    // The accessible items below, skipping the ones that are not (as Qt
    // Quick does): the show/hide button of a password field.
    QList<QQuickItem *> child_items() const
    {
        QList<QQuickItem *> found;
        if (item())
            collect(item(), &found);
        return found;
    }
    static void collect(QQuickItem *under, QList<QQuickItem *> *found)
    {
        const auto kids = under->childItems();
        for (QQuickItem *kid : kids) {
            if (QAccessible::queryAccessibleInterface(kid))
                found->append(kid);
            else
                collect(kid, found);
        }
    }
    int childCount() const override { return int(child_items().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const auto kids = child_items();
        if (index < 0 || index >= kids.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(kids.at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return int(child_items().indexOf(qobject_cast<QQuickItem *>(child->object())));
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        const auto kids = child_items();
        for (int i = int(kids.size()); i-- > 0;) {
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(kids.at(i));
            if (iface && !iface->state().invisible && iface->rect().contains(x, y))
                return iface;
        }
        return nullptr;
    }

    // Text interface.
    void selection(int index, int *start, int *end) const override
    {
        *start = *end = 0;
        if (index == 0 && item()) {
            *start = item()->property("selectionStart").toInt();
            *end = item()->property("selectionEnd").toInt();
        }
    }
    int selectionCount() const override
    {
        int start = 0;
        int end = 0;
        selection(0, &start, &end);
        return start != end ? 1 : 0;
    }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    int cursorPosition() const override { return item() ? item()->property("cursorPosition").toInt() : 0; }
    void setCursorPosition(int position) override
    {
        if (item())
            item()->setProperty("cursorPosition", position);
    }
    QString text(int start, int end) const override
    {
        const QString shown = shown_text();
        if (end < 0 || end > shown.size())
            end = int(shown.size());
        start = qBound(0, start, end);
        return shown.mid(start, end - start);
    }
    // The default boundary search of QAccessibleTextInterface never ends on a
    // text without a word in it (a row of mask characters): these look for
    // the unit around an offset on the shown text, and a masked text is one
    // unit, so no word of what is typed shows through.
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        const QString shown = shown_text();
        const int length = int(shown.size());
        if (offset == -2)
            offset = cursorPosition();
        offset = qBound(0, offset, length);
        *start = 0;
        *end = length;
        if (type == QAccessible::CharBoundary) {
            *start = qMin(offset, qMax(0, length - 1));
            *end = qMin(length, *start + 1);
        } else if (type == QAccessible::WordBoundary && !hides_text()) {
            // A word: the run of non-space characters around the offset.
            int from = offset;
            while (from > 0 && !shown.at(from - 1).isSpace())
                --from;
            int to = offset;
            while (to < length && !shown.at(to).isSpace())
                ++to;
            while (to < length && shown.at(to).isSpace())
                ++to;
            *start = from;
            *end = to;
        }
        return shown.mid(*start, *end - *start);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        textAtOffset(offset, type, start, end);
        if (*start <= 0) {
            *start = *end = 0;
            return QString();
        }
        return textAtOffset(*start - 1, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int *start, int *end) const override
    {
        textAtOffset(offset, type, start, end);
        const int length = characterCount();
        if (*end >= length) {
            *start = *end = length;
            return QString();
        }
        return textAtOffset(*end, type, start, end);
    }
    int characterCount() const override { return item() ? item()->property("length").toInt() : 0; }
    QRect characterRect(int offset) const override
    {
        QQuickItem *it = item();
        if (!it || !it->window())
            return QRect();
        QRectF local;
        if (!QMetaObject::invokeMethod(it, "positionToRectangle", Q_RETURN_ARG(QRectF, local), Q_ARG(int, offset)))
            return QRect();
        const QRectF scene = it->mapRectToScene(local);
        return QRect(it->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size().toSize());
    }
    int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int offset, int *start, int *end) const override
    {
        *start = offset;
        *end = offset;
        return QString();
    }

    // Action interface: a text input can be given the focus.
    QStringList actionNames() const override { return {setFocusAction()}; }
    void doAction(const QString &name) override
    {
        if (name == setFocusAction() && item())
            item()->forceActiveFocus();
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<QQuickItem> m_item;
};

} // namespace

QAccessibleInterface *create(const QString &class_name, QObject *object)
{
    // Reached while QAccessible walks the object's classes from the most
    // derived: before Qt Quick's factory, which answers for QQuickItem.
    if (class_name != QLatin1String("QQuickTextInput") || !object)
        return nullptr;
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item || !is_accessible(item))
        return nullptr;
    return new TextInputAccessible(item);
}

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&create);
}

} // namespace kestrune::text_input_accessible
