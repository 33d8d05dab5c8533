// commands.h - the program's commands: ids, menu texts and status-bar prompts.
#ifndef VYN_COMMON_COMMANDS_H
#define VYN_COMMON_COMMANDS_H

#include <QString>

namespace vyn {

enum class CommandId : int {
    ApplicationLook = 205,
    SaveSingleImage = 57603,
    SaveDisplayImage = 32816,
    DisplaySetting = 32826,
    ExportXml = 32801,
    Exit = 57665,
    ZoomIn = 32771,
    ZoomOut = 32773,
    ZoomRecover = 32790,
    ToolbarList = 59392,
    Histogram = 32795,
    LookupTable = 32819,
    FlatFieldCorrection = 32805,
    Upgrade = 32798,
    Options = 32830,
    StatusBar = 59393,
    Contents = 32814,
    About = 57664,
    NewDocument = 57600,
    OpenDocument = 57601,
    Print = 57607,
    NextPane = 57680,
    PreviousPane = 57681,
    WindowList = 131,
    SaveCameraSettings = 32871,
    LoadCameraSettings = 32872,
    Reconnect = 33117, // re-open a camera that was lost and answers again
};

// The status-bar prompt of a command (the text before the line break of its string) and
// its tooltip (the text after it, or the prompt when there is none).
QString commandPrompt(CommandId id);
QString commandTooltip(CommandId id);

inline constexpr const char* kIdlePrompt = "Ready";

} // namespace vyn

#endif
