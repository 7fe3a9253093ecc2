import QtQuick

// A grid of colours or icons to choose one from (the folder dialog's); its
// cells read it through GridView.view.
GridView {
    property bool icons
    property string chosen     // the chosen colour or icon
    signal picked(int index)   // a cell was clicked
    signal confirmed()         // a cell was double-clicked
}
