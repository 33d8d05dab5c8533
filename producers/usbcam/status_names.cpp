#include "status_names.h"

#include <cstdio>
#include <cstring>

namespace usbcam {

namespace {

struct NamedStatus {
    uint16_t value;
    const char* name;
};

// GenCP statuses, USB3 Vision statuses, then the library's own (0xC001 upwards, consecutive).
constexpr NamedStatus kNames[] = {
    {0x0000, "GENCP_SUCCESS"},
    {0x8001, "GENCP_NOT_IMPLEMENTED"},
    {0x8002, "GENCP_INVALID_PARAMETER"},
    {0x8003, "GENCP_INVALID_ADDRESS"},
    {0x8004, "GENCP_WRITE_PROTECT"},
    {0x8005, "GENCP_BAD_ALIGNMENT"},
    {0x8006, "GENCP_ACCESS_DENIED"},
    {0x8007, "GENCP_BUSY"},
    {0x800B, "GENCP_MSG_TIMEOUT"},
    {0x800E, "GENCP_INVALID_HEADER"},
    {0x800F, "GENCP_WRONG_CONFIG"},
    {0x8FFF, "GENCP_ERROR"},
    {0xA001, "U3V_STATUS_RESEND_NOT_SUPPORTED"},
    {0xA002, "U3V_STATUS_DSI_ENDPOINT_HALTED"},
    {0xA003, "U3V_STATUS_SI_PAYLOAD_SIZE_NOT_ALIGNED"},
    {0xA004, "U3V_STATUS_SI_REGISTERS_INCONSISTENT"},
    {0xA100, "U3V_STATUS_DATA_DISCARDED"},
    {0xC001, "DS_STATUS_ERROR_USB_OPEN"},
    {0xC002, "DS_STATUS_ERROR_CONFIG_DESCRIPTOR"},
    {0xC003, "DS_STATUS_NO_INTERFACES"},
    {0xC004, "DS_STATUS_ERROR_GET_DESCRIPTOR"},
    {0xC005, "DS_STATUS_ERROR_STRING_DESCRIPTOR"},
    {0xC006, "DS_STATUS_ERROR_OPEN_CONTROL_INTERFACE"},
    {0xC007, "DS_STATUS_CONTROL_INTERFACE_NOT_OPEN"},
    {0xC008, "DS_STATUS_WRONG_CONTROL_PREFIX"},
    {0xC009, "DS_STATUS_WRONG_ACK"},
    {0xC00A, "DS_STATUS_WRONG_REQUEST_ID"},
    {0xC00B, "DS_STATUS_XML_SIZE_IS_0"},
    {0xC00C, "DS_STATUS_XML_READ_MEM_ERROR"},
    {0xC00D, "DS_STATUS_ERROR_OPEN_XML_FILE"},
    {0xC00E, "DS_STATUS_XML_WRITE_MEM_ERROR"},
    {0xC00F, "DS_STATUS_WRITE_MANTFEST_TABLE_ERROR"},
    {0xC010, "DS_STATUS_NO_EVENT_INTERFACE_AVAILABLE"},
    {0xC011, "DS_STATUS_ERROR_OPEN_EVENT_INTERFACE"},
    {0xC012, "DS_STATUS_EVENT_INTERFACE_NOT_OPEN"},
    {0xC013, "DS_STATUS_NO_EVENT_SUPPORTED"},
    {0xC014, "DS_STATUS_NO_STREAM_INTERFACE_AVAILABLE"},
    {0xC015, "DS_STATUS_ERROR_OPEN_STREAM_INTERFACE"},
    {0xC016, "DS_STATUS_STREAM_INTERFACE_NOT_OPEN"},
    {0xC017, "DS_STATUS_NO_IMAGE_AVAILABLE"},
    {0xC018, "DS_STATUS_IMAGE_TIMEOUT"},
    {0xC019, "DS_STATUS_IMAGE_MISSING_PACKETS"},
    {0xC01A, "DS_STATUS_INVALID_HANDLE"},
    {0xC01B, "DS_STATUS_ERROR_CALL_FUNCTION"},
    {0xC01C, "DS_STATUS_DEVICE_NOT_FOUND"},
    {0xC01D, "DS_STATUS_XML_UNZIP_ERROR"},
};

constexpr size_t kNameBufferSize = 64; // longer than every name above

} // namespace

void StatusName(uint16_t status, char* out, size_t outSize) {
    const char* name = nullptr;
    for (const NamedStatus& entry : kNames)
        if (entry.value == status) {
            name = entry.name;
            break;
        }
    if (!name) {
        std::printf("error: %X\n", static_cast<unsigned>(status));
        name = "UNKNOWN";
    }
    if (!out || outSize == 0) return;
    std::strncpy(out, name, outSize - 1);
    out[outSize - 1] = '\0';
}

void LogStatus(const char* format, uint16_t status) {
    char name[kNameBufferSize];
    StatusName(status, name, sizeof name);
    std::printf(format, name);
    std::fflush(stdout);
}

void LogMessage(uint32_t level, const char* message) {
    const char* text = message ? message : "";
    switch (level) {
    case 1:
        std::printf("[INFO] - %s\n", text);
        break;
    case 2:
        std::printf("[WARNING] - %s\n", text);
        break;
    case 4:
        std::printf("[ERROR] - %s\n", text);
        break;
    default:
        std::printf("\n");
        break;
    }
    std::fflush(stdout);
}

} // namespace usbcam
