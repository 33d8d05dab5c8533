#include "common/commands.h"

namespace vyn {

namespace {

// The command strings: "prompt\ntooltip".
const char* commandString(CommandId id) {
    switch (id) {
    case CommandId::SaveSingleImage:
        return "Save the active image\nSave";
    case CommandId::SaveDisplayImage:
        return "Save the displayed image\nSave Display Image";
    case CommandId::DisplaySetting:
        return "Change how the image is displayed\nDisplay Setting";
    case CommandId::ExportXml:
        return "Write the device description to an XML file\nExport XML";
    case CommandId::Exit:
        return "Quit the application\nExit";
    case CommandId::ZoomIn:
        return "Zoom in the image\nZoom up";
    case CommandId::ZoomOut:
        return "Zoom out the image\nZoom down";
    case CommandId::ZoomRecover:
        return "Show the image at its own size\nZoom Recover";
    case CommandId::Histogram:
        return "Histogram";
    case CommandId::LookupTable:
        return "Edit the camera's lookup table\nLookup Table";
    case CommandId::FlatFieldCorrection:
        return "Transfer flat-field correction data\nFlat Field Correction";
    case CommandId::Upgrade:
        return "Upgrade the camera's firmware or FPGA\nUpgrade";
    case CommandId::Options:
        return "Options\nOptions";
    case CommandId::StatusBar:
        return "Show or hide the status bar\nToggle Status Bar";
    case CommandId::Contents:
        return "Open the user guide\nHelp";
    case CommandId::About:
        return "Display program information\nAbout";
    case CommandId::NewDocument:
        return "Open another view\nNew";
    case CommandId::NextPane:
        return "Switch to the next window pane\nNext Pane";
    case CommandId::SaveCameraSettings:
        return "Save every setting of the camera to a file\nSave Camera Settings";
    case CommandId::LoadCameraSettings:
        return "Apply a camera settings file and list what the camera refused\nLoad Camera "
               "Settings";
    case CommandId::PreviousPane:
        return "Switch back to the previous window pane\nPrevious Pane";
    case CommandId::Reconnect:
        return "Open the lost camera again\nReconnect";
    default:
        return "";
    }
}

} // namespace

QString commandPrompt(CommandId id) {
    return QString::fromLatin1(commandString(id)).section('\n', 0, 0);
}

QString commandTooltip(CommandId id) {
    const QString text = QString::fromLatin1(commandString(id));
    return text.contains('\n') ? text.section('\n', 1, 1) : text;
}

} // namespace vyn
