/*
 * Joins several backends into one: enumerate() stamps each device with the index of the backend
 * that listed it, and open() hands the device back to that backend by the same index, so a
 * DeviceInfo must come from this chain's enumerate().
 */
#include "backend_chain.h"

namespace rondelia::audio {
namespace {

class BackendChain final : public Backend {
public:
    explicit BackendChain(std::vector<std::unique_ptr<Backend>> links)
        : m_links(std::move(links)) {}

    std::vector<DeviceInfo> enumerate() override { // [gui]
        std::vector<DeviceInfo> devices;
        for (std::size_t link = 0; link < m_links.size(); ++link) {
            for (DeviceInfo& device : m_links[link]->enumerate()) {
                device.group = int(link);
                devices.push_back(std::move(device));
            }
        }
        return devices;
    }

    Result<std::unique_ptr<OutputStream>> open(const DeviceInfo& device, int sampleRate,
                                               RenderTarget& target) override { // [gui]
        // A group of 3 with two links, or a negative one, fails with ErrorDevice.
        if (device.group < 0 || std::size_t(device.group) >= m_links.size()) return ErrorDevice;
        return m_links[std::size_t(device.group)]->open(device, sampleRate, target);
    }

private:
    std::vector<std::unique_ptr<Backend>> m_links;
};

} // namespace

std::unique_ptr<Backend> makeBackendChain(std::vector<std::unique_ptr<Backend>> links) {
    return std::make_unique<BackendChain>(std::move(links));
}

} // namespace rondelia::audio
