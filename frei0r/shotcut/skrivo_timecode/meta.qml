import QtQuick 2.0
import org.shotcut.qml 1.0

// Shotcut offers a filter only with a description of its own: this one names the frei0r
// filter and the panel that sets its three parameters.
Metadata {
    type: Metadata.Filter
    name: qsTr('Skrivo Timecode')
    keywords: qsTr('timecode midi tablet sync') + ' skrivo timecode'
    mlt_service: 'frei0r.skrivo_timecode'
    objectName: 'skrivoTimecode'
    qml: 'ui.qml'
}
