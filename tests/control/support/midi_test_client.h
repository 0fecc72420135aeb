#pragma once
// A MIDI controller for the tests, on a JACK server of the test's own (RtMidi with its JACK
// API to receive, the program's own JACK output to send): it sends to the program's input port and collects what the program's output port
// sends back (the pads' lights). Its ports can also be left unconnected, to stand for a
// device that the program is to find by itself.

#include "jack_midi_output.h"

#include <RtMidi.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rondelia::testing {

using MidiBytes = std::array<std::uint8_t, 3>;

class MidiTestClient {
public:
    // `name`: the JACK client names are name + "-out" (port "out") and name + "-in" (port
    // "in").
    explicit MidiTestClient(const std::string& name = "controller")
        : m_outName(name + "-out"),
          m_in(std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, name + "-in")) {
        m_in->setErrorCallback(&MidiTestClient::onError, this);
        m_in->setCallback(&MidiTestClient::onMessage, this);
    }

    // Connects to the program's ports (waiting, bounded, until they exist). False with a
    // reason in error() when it cannot.
    bool connectToProgram() {
        return openOut() && connectOut("Rondelia MIDI in:Rondelia") &&
               openPort(*m_in, "Rondelia MIDI out:Rondelia", "in");
    }
    // Ports of its own that nobody is connected to, for the program to find.
    void openOwnPorts() {
        openOut();
        m_in->openVirtualPort("in");
    }

    void send(MidiBytes bytes) {
        if (m_out) m_out->send(bytes.data(), bytes.size());
    }
    void note(int channel, int number, int velocity) {
        send({std::uint8_t(0x90 | (channel - 1)), std::uint8_t(number), std::uint8_t(velocity)});
    }
    void noteOff(int channel, int number) {
        send({std::uint8_t(0x80 | (channel - 1)), std::uint8_t(number), 64});
    }
    void controller(int channel, int number, int value) {
        send({std::uint8_t(0xB0 | (channel - 1)), std::uint8_t(number), std::uint8_t(value)});
    }

    std::vector<MidiBytes> received() const {
        const std::lock_guard lock(m_lock);
        return m_received;
    }
    void clearReceived() {
        const std::lock_guard lock(m_lock);
        m_received.clear();
    }
    // Waits (bounded, running the event loop) until `bytes` has been received.
    bool receivedEventually(MidiBytes bytes, int timeoutMs = 5000) const {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (const MidiBytes& got : received())
                if (got == bytes) return true;
            if (clock.elapsed() > timeoutMs) return false;
            QTest::qWait(2);
        }
    }

    const std::string& error() const { return m_error; }

private:
    // The program's own JACK output, which can be closed safely on a loaded machine.
    bool openOut() {
        if (m_out) return true;
        rondelia::control::JackMidiOutput::Failure failure;
        m_out = rondelia::control::JackMidiOutput::open(m_outName, "out", failure);
        if (!m_out) m_error = failure.reason;
        return m_out != nullptr;
    }
    bool connectOut(const std::string& wanted) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            if (m_out->connectTo(wanted)) return true;
            QTest::qWait(20);
        }
        m_error = "no port " + wanted;
        return false;
    }
    bool openPort(RtMidi& port, const std::string& wanted, const char* ownName) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            for (unsigned i = 0; i < port.getPortCount(); ++i) {
                if (port.getPortName(i) != wanted) continue;
                port.openPort(i, ownName);
                if (port.isPortOpen()) return true;
            }
            QTest::qWait(20);
        }
        m_error = "no port " + wanted;
        return false;
    }

    static void onMessage(double, std::vector<unsigned char>* message, void* user) {
        auto* self = static_cast<MidiTestClient*>(user);
        if (message->size() != 3) return;
        const std::lock_guard lock(self->m_lock);
        self->m_received.push_back({(*message)[0], (*message)[1], (*message)[2]});
    }
    static void onError(RtMidiError::Type, const std::string& text, void* user) {
        static_cast<MidiTestClient*>(user)->m_error = text;
    }

    std::string m_outName;
    std::unique_ptr<rondelia::control::JackMidiOutput> m_out;
    std::unique_ptr<RtMidiIn> m_in;
    mutable std::mutex m_lock;
    std::vector<MidiBytes> m_received;
    std::string m_error;
};

} // namespace rondelia::testing
