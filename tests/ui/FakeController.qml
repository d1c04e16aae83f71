import QtQml

// Stands in for PatchController: the same observable properties and actions, with every action
// recorded instead of performed. By default it changes nothing when called, as a controller
// whose run has not finished yet; set appliesPresets to have applyPresets assign the presets.
QtObject {
    property bool isEnabled: false
    property bool isBusy: false
    property string statusMessage: "已关闭 · Antigravity 保持原版英文界面"
    property bool antigravityRunning: false
    property bool hasFonts: false
    property int dayPreset: 0
    property int nightPreset: 0
    // Absent while null or empty, as the controller's null text.
    property var errorText: null

    readonly property var dayPresetOptions: [
        { value: 0, id: "high-contrast", label: "高对比暖白" },
        { value: 1, id: "claude-desktop", label: "Claude 净白" },
        { value: 2, id: "parchment", label: "复古羊皮纸" }
    ]
    readonly property var nightPresetOptions: [
        { value: 0, id: "onyx", label: "官方碳黑" },
        { value: 1, id: "claude-warm", label: "Claude 暖纸深夜" }
    ]

    property bool appliesPresets: false

    // Every call, in order, as [name, arguments...].
    property var calls: []

    function toggleEnabled(on) {
        calls = calls.concat([["toggleEnabled", on]]);
    }

    function applyPresets(day, night) {
        calls = calls.concat([["applyPresets", day, night]]);
        if (appliesPresets) {
            dayPreset = day;
            nightPreset = night;
        }
    }
}
