// acquisition_control.h - what the shell and the feature pane need of a running acquisition.
//
// The acquisition pipeline (its stream, buffers and worker) implements this; the pane owns
// the object and stops it before the device is closed.
#ifndef VYN_FEATURES_ACQUISITION_CONTROL_H
#define VYN_FEATURES_ACQUISITION_CONTROL_H

namespace vyn {

class AcquisitionControl {
public:
    virtual ~AcquisitionControl() = default;
    // True while the acquisition worker runs.
    virtual bool isRunning() const = 0;
    // Stops the worker and deletes the stream; returns once nothing uses the device any more.
    virtual void stop() = 0;
};

} // namespace vyn

#endif
