#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/support/uuid.hpp"

namespace quorvel {

// Every long-lived component creates its own serial queue when constructed,
// one per instance, all instances of a type sharing this label. Media and
// input paths run user-interactive; only the one-off start-up of the audio
// process tap runs user-initiated; discovery, pairing and USB at the default
// class.
enum class QueueQualityOfService { defaultClass, userInitiated, userInteractive };

struct ComponentQueue {
    std::string_view label;
    QueueQualityOfService qualityOfService;
    std::string_view component;
};

namespace component_queues {

using QoS = QueueQualityOfService;

inline constexpr ComponentQueue discoveryBrowser{"app.quorvel.discovery.browser", QoS::defaultClass,
                                                 "ReceiverBrowser"};
inline constexpr ComponentQueue discoveryAdvertiser{"app.quorvel.discovery.advertiser",
                                                    QoS::defaultClass, "ReceiverAdvertiser"};
inline constexpr ComponentQueue pairingHost{"app.quorvel.pairing.host", QoS::defaultClass,
                                            "HostPairingSession"};
inline constexpr ComponentQueue pairingReceiver{"app.quorvel.pairing.receiver", QoS::defaultClass,
                                                "ReceiverPairingSession"};
inline constexpr ComponentQueue usbReceiver{"app.quorvel.usb.receiver", QoS::defaultClass,
                                            "USBControlReceiver"};
inline constexpr ComponentQueue usbMuxClient{"app.quorvel.usbmux.client", QoS::defaultClass,
                                             "USBMuxClient"};
inline constexpr ComponentQueue usbMuxBrowser{"app.quorvel.usbmux.browser", QoS::defaultClass,
                                              "USBMuxDeviceBrowser"};

inline constexpr std::array<ComponentQueue, 16> mediaQueues = {{
    {"app.quorvel.cursor.sender", QoS::userInteractive, "CursorDatagramSender"},
    {"app.quorvel.cursor.usb.sender", QoS::userInteractive, "FramedCursorSender"},
    {"app.quorvel.cursor.receiver", QoS::userInteractive, "CursorDatagramReceiver"},
    {"app.quorvel.cursor.usb.receiver", QoS::userInteractive, "FramedCursorReceiver"},
    {"app.quorvel.audio.sender", QoS::userInteractive, "ProgramAudioDatagramSender"},
    {"app.quorvel.audio.usb.sender", QoS::userInteractive, "FramedProgramAudioSender"},
    {"app.quorvel.audio.receiver", QoS::userInteractive, "ProgramAudioDatagramReceiver"},
    {"app.quorvel.audio.usb.receiver", QoS::userInteractive, "FramedProgramAudioReceiver"},
    {"app.quorvel.video.sender", QoS::userInteractive, "VideoDatagramSender"},
    {"app.quorvel.video.usb.sender", QoS::userInteractive, "FramedVideoSender"},
    {"app.quorvel.video.receiver", QoS::userInteractive, "VideoDatagramReceiver"},
    {"app.quorvel.video.usb.receiver", QoS::userInteractive, "FramedVideoReceiver"},
    {"app.quorvel.encoder", QoS::userInteractive, "LowLatencyVideoEncoder"},
    {"app.quorvel.audio.broadcast", QoS::userInteractive, "ProgramAudioBroadcaster"},
    {"app.quorvel.audio.capture", QoS::userInteractive, "SystemAudioCaptureSource"},
    {"app.quorvel.audio.process-tap-startup", QoS::userInitiated, "MacProcessAudioIsolationGuard"},
}};

// Each control connection's queue ends in a UUID of its own.
inline std::string controlConnectionLabel(const Uuid& connection) {
    return "app.quorvel.control." + connection.uuidString();
}
inline constexpr QueueQualityOfService controlConnectionQualityOfService = QoS::userInteractive;

}  // namespace component_queues
}  // namespace quorvel
