import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

// The filter's three parameters, by their frei0r names, which MLT sets as they are. The frame
// rate and the unit of MLT's time are left to the filter, which finds them from the frames.
Item {
    id: panel

    readonly property string startName: 'Timecode Start'
    readonly property string dropFrameName: 'Drop-Frame'
    readonly property string offsetName: 'Playback Time Offset'
    readonly property string defaultStart: '00:00:00:00'
    readonly property string defaultOffset: '-00:00:02:15'

    function setStart(text) {
        startField.text = text;
        filter.set(startName, text);
    }

    function setDropFrame(on) {
        dropFrameBox.checked = on;
        filter.set(dropFrameName, on ? 1 : 0);
    }

    function setOffset(text) {
        offsetField.text = text;
        filter.set(offsetName, text);
    }

    width: 360
    height: 160
    Component.onCompleted: {
        if (filter.isNew) {
            setStart(defaultStart);
            setDropFrame(false);
            setOffset(defaultOffset);
        }
        startField.text = filter.get(startName);
        dropFrameBox.checked = filter.get(dropFrameName) === '1';
        offsetField.text = filter.get(offsetName);
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 3

        Label {
            text: qsTr('Timecode Start')
            Layout.alignment: Qt.AlignRight
        }

        TextField {
            id: startField

            Layout.fillWidth: true
            selectByMouse: true
            onEditingFinished: filter.set(panel.startName, text)
        }

        Shotcut.UndoButton {
            onClicked: panel.setStart(panel.defaultStart)
        }

        Label {
        }

        CheckBox {
            id: dropFrameBox

            text: qsTr('Drop-Frame')
            onClicked: filter.set(panel.dropFrameName, checked ? 1 : 0)
        }

        Shotcut.UndoButton {
            onClicked: panel.setDropFrame(false)
        }

        Label {
            text: qsTr('Playback Time Offset')
            Layout.alignment: Qt.AlignRight
        }

        TextField {
            id: offsetField

            Layout.fillWidth: true
            selectByMouse: true
            onEditingFinished: filter.set(panel.offsetName, text)
        }

        Shotcut.UndoButton {
            onClicked: panel.setOffset(panel.defaultOffset)
        }

        Label {
            text: qsTr('On the Output track the tablet follows the timeline; on a clip, the clip\'s own source position.')
            wrapMode: Text.WordWrap
            Layout.columnSpan: 3
            Layout.fillWidth: true
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
