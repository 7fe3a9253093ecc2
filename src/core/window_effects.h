#pragma once
// Dark frame, tabbed-window backdrop and capture protection of the main
// window under Windows; does nothing on other systems.
class QObject;

namespace kestrune {

// window: the engine's first root object (expected to be a QWindow);
// controller: the bridge, reached only through its meta-object
// (getSetting, settingsChanged), so this layer never includes the bridge.
void apply_mica_effect(QObject *window, QObject *controller);

} // namespace kestrune
