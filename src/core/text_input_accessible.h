#pragma once

// The accessible interface of the views' single-line text inputs, in place of
// Qt Quick's own. Qt Quick 6.4 gives out a password field's typed text through
// the Text interface and the value to every program on the session's
// accessibility bus; this one gives out the masked text (one mask character per
// typed character) while the input hides what is typed, and the text itself
// only while it is shown. Its name and description are the input's own
// `accessibleName` and `accessibleDescription` properties where it declares
// them (Qt Quick drops a password input's Accessible.name and replaces the
// description by the placeholder), else the Accessible attached ones.
// Everything else answers as Qt Quick's does.

class QString;
class QObject;
class QAccessibleInterface;

namespace kestrune::text_input_accessible {

// Registers the factory with QAccessible; called once, before the first view
// exists. Idempotent.
void install();

// The factory itself (QAccessible::InterfaceFactory): an interface for an
// accessible QQuickTextInput (or a type derived from it), null otherwise.
QAccessibleInterface *create(const QString &class_name, QObject *object);

} // namespace kestrune::text_input_accessible
