import QtQuick

// The list in KComboBox's popup; its rows read the box's state through
// ListView.view.
ListView {
    property real rowWidth
    property int highlightedIndex
    property string textRole
    property bool arrayModel
    property font rowFont
}
