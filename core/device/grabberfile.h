// The frame-grabber configuration file of a Camera Link camera: the file in the installation's
// Config folder that sets the grabber up for the camera's model, tap configuration and depth.
#pragma once

namespace tarsel {

class HwDeviceBase;

// Writes the configuration file's path for grabber `kind` (a DeviceKind) into `path` (with its
// terminator). 0; -1012 for a kind that is not a frame grabber's; -1019 for a "ClConfiguration"
// value the rule does not know; -1016 when the path does not fit; -1001 when a feature cannot be
// read. `path` is left untouched unless 0 is returned.
int ChooseGrabberFile(HwDeviceBase* device, int kind, char (&path)[256]);

} // namespace tarsel
